#!/usr/bin/env bash
# The service units as the service manager reads them, and their restart
# policy against the server's exit statuses:
#
#   tests/packaging/verify-unit.sh UNIT_DIR EXITCODES_H
#
# zarvo.service and instance 1 of zarvo@.service (both naming the built
# program) must load without a single warning, and every non-zero exit
# status in EXITCODES_H must stop the restarts except those a restart can
# mend (listed here, so that a new status needs a decision). Exits 77 (skipped) where systemd's tools are not installed; the
# exit statuses are checked all the same.
set -euo pipefail
units=$1
codes=$2
failed=0
# 5: the station's lock held by another process, perhaps a technician's
# tool that ends.
restartable=(5)

# Non-zero statuses of the server: "kExitName = N," lines.
mapfile -t statuses < <(sed -n 's/^ *kExit[A-Za-z]* = \([1-9][0-9]*\),.*/\1/p' "$codes")
if ((${#statuses[@]} == 0)); then
    echo "no exit statuses found in $codes"
    exit 1
fi
for unit in zarvo.service zarvo@.service; do
    prevent=$(sed -n 's/^RestartPreventExitStatus=//p' "$units/$unit")
    for s in "${statuses[@]}"; do
        if printf '%s\n' "${restartable[@]}" | grep -qx -- "$s"; then
            if grep -qw -- "$s" <<<"$prevent"; then
                echo "$unit: exit status $s can be mended by a restart, but stops it"
                failed=1
            fi
        elif ! grep -qw -- "$s" <<<"$prevent"; then
            echo "$unit: exit status $s is restarted (RestartPreventExitStatus=$prevent)"
            failed=1
        fi
    done
    for s in $prevent; do
        if ! printf '%s\n' "${statuses[@]}" | grep -qx -- "$s"; then
            echo "$unit: RestartPreventExitStatus names $s, which the server never gives"
            failed=1
        fi
    done
done
if ((failed)); then
    exit 1
fi
echo "restart policy: exit statuses ${statuses[*]} checked (restarted: ${restartable[*]})"

if ! command -v systemd-analyze >/dev/null; then
    echo "systemd-analyze is not installed: unit check skipped"
    exit 77
fi
tmp=$(mktemp -d)
trap 'rm -rf -- "$tmp"' EXIT
cp -- "$units/zarvo.service" "$units/zarvo@.service" "$tmp/"
for unit in zarvo.service zarvo@1.service; do
    if ! out=$(systemd-analyze verify --man=no "$tmp/$unit" 2>&1) || [[ -n $out ]]; then
        echo "systemd-analyze verify $unit:"
        echo "$out"
        failed=1
    fi
done
if ((failed)); then
    exit 1
fi
echo "zarvo.service and zarvo@1.service verified"
