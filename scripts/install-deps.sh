#!/usr/bin/env bash
# Installs what building, testing and running Zarvo needs on Debian 12.
# Idempotent: packages already there are left alone.
#   clang, libclang-rt-14-dev   the fuzz targets (libFuzzer with the sanitizers)
#   pandoc                      the man pages from their Markdown sources
#   systemd                     systemd-analyze, to verify the service unit
#   dpkg-dev, file              cpack's Debian package with its dependencies
#   lintian                     checks the Debian package
set -euo pipefail
pkgs=(build-essential cmake ninja-build pkg-config
      qt6-base-dev qt6-base-dev-tools
      libsodium-dev
      libgtest-dev libgmock-dev libbenchmark-dev libboost-stacktrace-dev
      xvfb xauth clang-format
      clang libclang-rt-14-dev pandoc systemd dpkg-dev file lintian)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  SUDO=""; [[ $(id -u) -ne 0 ]] && SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}" >/dev/null
fi
