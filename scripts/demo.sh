#!/usr/bin/env bash
# Builds the server and runs it on a demo installation: with its window when
# a display is there, otherwise headless (stop it with Ctrl+C).
#   scripts/demo.sh [INSTALLATION_DIR]   (default ./demo, created when missing)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target zarvo zarvoctl

root=$(realpath -m "${1:-$PWD/demo}")
[[ -f "$root/DATA232/KORVALIS.INI" ]] || scripts/make-demo.sh "$root"

# The demo keeps its registry hives inside the installation directory.
export XDG_CONFIG_HOME="$root/config" XDG_CONFIG_DIRS="$root/etc"
args=(--root "$root")
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  args+=(--headless)
fi
exec build/src/ui/zarvo "${args[@]}"
