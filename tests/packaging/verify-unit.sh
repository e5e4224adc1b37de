#!/usr/bin/env bash
# The service unit template as the service manager reads it: instance 1 of
# the unit (naming the built program) must load without a single warning.
# Exits 77 (skipped) where systemd's tools are not installed.
set -euo pipefail
unit=$1
if ! command -v systemd-analyze >/dev/null; then
    echo "systemd-analyze is not installed: unit check skipped"
    exit 77
fi
tmp=$(mktemp -d)
trap 'rm -rf -- "$tmp"' EXIT
cp -- "$unit" "$tmp/zarvo@.service"
if ! out=$(systemd-analyze verify --man=no "$tmp/zarvo@1.service" 2>&1) || [[ -n $out ]]; then
    echo "systemd-analyze verify zarvo@1.service:"
    echo "$out"
    exit 1
fi
echo "zarvo@1.service verified"
