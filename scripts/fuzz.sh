#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer) into build-fuzz/ and runs each for a bounded
# time on a copy of its seed corpus in fuzz/corpus/. Any crash, leak,
# sanitizer report or input that runs longer than the time-out fails the
# run; the input that did it is kept as build-fuzz/artifacts/<target>-*.
#
#   scripts/fuzz.sh [TARGET...]
#   ZARVO_FUZZ_SECONDS=20 (per target)   ZARVO_FUZZ_TIMEOUT=10 (per input, s)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${ZARVO_FUZZ_SECONDS:-20}
timeout=${ZARVO_FUZZ_TIMEOUT:-10}
jobs=$(nproc)
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)

cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
      -DZARVO_FUZZ=ON -DZARVO_BUILD_TESTS=OFF -DZARVO_BUILD_BENCH=OFF "${launcher[@]}" >/dev/null
cmake --build build-fuzz -j "$jobs" --target zarvo_fuzzers

targets=("$@")
if ((${#targets[@]} == 0)); then
    for d in fuzz/corpus/*/; do targets+=("$(basename "$d")"); done
fi
mkdir -p build-fuzz/artifacts build-fuzz/logs
# Each target is one process on one core: as many run side by side as there
# are cores, and their results are told in the targets' order.
run_target() {
    local t=$1 work=build-fuzz/corpus/$1 log=build-fuzz/logs/$1.log rc=0
    rm -f build-fuzz/logs/"$t".status
    rm -rf "$work" && mkdir -p "$work" && cp fuzz/corpus/"$t"/* "$work"/
    ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
        build-fuzz/fuzz/fuzz_"$t" -max_total_time="$seconds" -timeout="$timeout" \
            -rss_limit_mb=2048 -print_final_stats=1 \
            -artifact_prefix=build-fuzz/artifacts/"$t"- "$work" >"$log" 2>&1 || rc=$?
    echo "$rc" >build-fuzz/logs/"$t".status
}
running=0
for t in "${targets[@]}"; do
    if ((running >= jobs)); then
        wait -n || true
        running=$((running - 1))
    fi
    run_target "$t" &
    running=$((running + 1))
done
wait
failed=()
for t in "${targets[@]}"; do
    log=build-fuzz/logs/$t.log
    if [[ $(cat build-fuzz/logs/"$t".status 2>/dev/null) == 0 ]]; then
        runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
        printf 'fuzz %-10s %10s executions, corpus %s inputs: ok\n' "$t" "${runs:-?}" \
            "$(find build-fuzz/corpus/"$t" -type f | wc -l)"
    else
        echo "fuzz $t FAILED:"
        tail -40 "$log"
        failed+=("$t")
    fi
done
if ((${#failed[@]})); then
    echo "fuzz targets failed: ${failed[*]}" >&2
    exit 1
fi
