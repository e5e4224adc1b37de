#!/usr/bin/env bash
# Builds everything and runs all tests twice: a normal build, then the tests
# under AddressSanitizer and UndefinedBehaviorSanitizer. Between the two it
# builds the Debian package and checks its contents, and runs every fuzz
# target for a bounded time (ZARVO_FUZZ_SECONDS each, default 20). Exits
# non-zero on any failure. ZARVO_SKIP_SANITIZE=1 skips the sanitizer pass,
# ZARVO_SKIP_FUZZ=1 the fuzz round (local use).
# ZARVO_TSAN=1 adds a round: the threaded tests (capture engine, ticks,
# server, window) under ThreadSanitizer, with Qt's own code suppressed.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
jobs=$(nproc)

scripts/format-check.sh

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$jobs"
(cd build && ctest --output-on-failure -j "$jobs" --timeout 300)
tests/packaging/check-deb.sh build

if [[ "${ZARVO_SKIP_FUZZ:-0}" != 1 ]]; then
  scripts/fuzz.sh
fi

if [[ "${ZARVO_SKIP_SANITIZE:-0}" != 1 ]]; then
  cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZARVO_SANITIZE=ON \
        -DZARVO_BUILD_BENCH=OFF >/dev/null
  cmake --build build-asan -j "$jobs"
  (cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
     ctest --output-on-failure -j "$jobs" --timeout 600)
fi

if [[ "${ZARVO_TSAN:-0}" == 1 ]]; then
  cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZARVO_TSAN=ON \
        -DZARVO_BUILD_BENCH=OFF >/dev/null
  cmake --build build-tsan -j "$jobs" --target shell_tests ui_tests capture_e2e_tests
  (cd build-tsan && \
     TSAN_OPTIONS="suppressions=$PWD/../scripts/tsan.supp halt_on_error=1 second_deadlock_stack=1" \
     ctest --output-on-failure -j "$jobs" --timeout 600 \
       -R 'Engine|Job|Tick|Server|Capture|Shutdown|MainWindow')
fi
