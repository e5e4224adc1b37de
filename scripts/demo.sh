#!/usr/bin/env bash
# Builds the server and runs it on a demo installation with simulated
# terminals: one zarvo-termsim per terminal on a pty (the pairing terminal
# model), each booking every few seconds. The server opens its window when a display is there and runs
# headless otherwise; Ctrl+C (or closing the window) ends the demo.
#   scripts/demo.sh [INSTALLATION_DIR]   (default ./demo, created when missing)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target zarvo zarvoctl zarvo-termsim

root=$(realpath -m "${1:-$PWD/demo}")
[[ -f "$root/DATA232/KORVALIS.INI" ]] || scripts/make-demo.sh "$root"
mkdir -p "$root/tty" "$root/log"

# The demo keeps its registry hives inside the installation directory.
export XDG_CONFIG_HOME="$root/config" XDG_CONFIG_DIRS="$root/etc"

pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap cleanup EXIT

# Bookings of the demo's persons (badges 1001..1038) and, now and then, of a
# badge nobody has: time bookings on COM1 and COM3, online bookings and info
# requests on COM2, where the terminal greets the person by name.
booker() {  # port
  local port=$1 badge kind
  sleep 15  # capture starts ten seconds after the server
  while true; do
    sleep $((3 + RANDOM % 6))
    badge=$((1001 + RANDOM % 38))
    ((RANDOM % 12)) || badge=4711
    if [[ $port == 2 ]]; then
      kind=$(((RANDOM % 4) ? 1 : 2))   # 1 online booking, 2 info request
      printf 'D2 %09d%d\n' "$badge" "$kind"
    else
      printf 'F2 %09d%d%s\n' "$badge" $((1 + RANDOM % 2)) "$(date +%d%H%M)"
    fi
  done
}

models=(KT-420 KT-440 Vesko)
ports=()
for n in 1 2 3; do
  link="$root/tty/COM$n"
  # Terminals that pair each "OK" with what it answers, as real ones do.
  booker "$n" | build/tools/termsim/zarvo-termsim --link "$link" --model "${models[n - 1]}" \
    --pairing --transcript "$root/log/termsim-COM$n.log" --state "$root/log/termsim-COM$n.state" \
    > "$root/log/termsim-COM$n.out" 2>&1 &
  pids+=($!)
  ports+=(--port "COM$n=$link")
done
for n in 1 2 3; do
  for _ in $(seq 50); do [[ -e "$root/tty/COM$n" ]] && break; sleep 0.1; done
done
echo "Simulierte Terminals: ${models[*]} an $root/tty/COM1..3 (Protokolle in $root/log)"

args=(--root "$root" "${ports[@]}")
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  args+=(--headless)
fi
build/src/ui/zarvo "${args[@]}"
