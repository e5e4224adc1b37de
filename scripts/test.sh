#!/usr/bin/env bash
# Builds everything and runs all tests twice: a normal build, then the tests
# under AddressSanitizer and UndefinedBehaviorSanitizer. Between the two it
# builds the Debian package and checks its contents, and runs every fuzz
# target for a bounded time (ZARVO_FUZZ_SECONDS each, default 20). Exits
# non-zero on any failure. A last round runs the tests whose
# code runs on more than one thread (capture engine, ticks, server, window,
# jobs, shared files) under ThreadSanitizer, with only Qt's and the system
# libraries' own reports suppressed (scripts/tsan.supp). For local use:
# ZARVO_SKIP_SANITIZE=1 skips the ASan+UBSan pass, ZARVO_SKIP_FUZZ=1 the fuzz
# round, ZARVO_SKIP_TSAN=1 the ThreadSanitizer round.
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
  # The soak runs its short form here as in the last round: this round is
  # about memory and undefined behaviour, the first one about endurance.
  (cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
     ZARVO_SOAK_SECONDS=20 ctest --output-on-failure -j "$jobs" --timeout 600)
fi

if [[ "${ZARVO_SKIP_TSAN:-0}" != 1 ]]; then
  # Not here: the programs whose tests start the terminal simulator through
  # QProcess before the server exists (capture_e2e, terminit_e2e,
  # terminit_window). Qt starts a child with a raw clone that the sanitizer
  # does not see, and after it the sanitizer reports the event log's writer
  # holding no lock where it holds two; the same code in the other programs
  # runs clean. Those tests run in the other two rounds.
  tsan_targets=(shell_tests zarvo_program_tests ui_tests radioclock_tests terminit_ui_tests
                records_tests records_ui_tests settings_tests netterm_tests)
  cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZARVO_TSAN=ON \
        -DZARVO_BUILD_BENCH=OFF >/dev/null
  cmake --build build-tsan -j "$jobs" --target "${tsan_targets[@]}"
  # The runtime of this compiler needs a narrower address-space layout than
  # some kernels give (vm.mmap_rnd_bits above 28): then the tests run with
  # address randomisation off for them alone.
  tsan_run=()
  probe=(build-tsan/tests/settings/settings_tests --gtest_list_tests)
  if ! "${probe[@]}" >/dev/null 2>&1; then
    if setarch "$(uname -m)" -R "${probe[@]}" >/dev/null 2>&1; then
      tsan_run=(setarch "$(uname -m)" -R)
    else
      echo "ThreadSanitizer cannot run on this machine:" >&2
      "${probe[@]}" 2>&1 | head -5 >&2
      exit 1
    fi
  fi
  # Tests of the targets not built here are listed as NOT_BUILT; the soak
  # runs its short form, the round is about races, not endurance. The
  # documentation check runs the programs, which this round does not build
  # (it ran in the first round).
  (cd build-tsan && \
     TSAN_OPTIONS="suppressions=$PWD/../scripts/tsan.supp halt_on_error=1 second_deadlock_stack=1" \
     ZARVO_SOAK_SECONDS=20 "${tsan_run[@]}" \
     ctest --output-on-failure -j "$jobs" --timeout 600 -E '_NOT_BUILT$|^service_unit_verify$|^docs_agree_with_help$')
fi
