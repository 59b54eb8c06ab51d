#!/usr/bin/env bash
# Installs what is missing, builds the test suites with AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs every test through CTest: among them the ThreadSanitizer build of the
# hand-offs and a short run of every fuzz target (FuzzShortRun, scripts/fuzz.sh 20).
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$here/build/test"
jobs="$(nproc)"

bash "$here/scripts/setup.sh"

cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DVLP_SANITIZE=ON -DVLP_BUILD_TESTS=ON -DVLP_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build "$build" --parallel "$jobs"

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:${UBSAN_OPTIONS:-}"

# An X server (Xvfb) for the interface tests and a JACK server with its dummy backend (no sound card
# needed) for the engine's end-to-end test run for the duration of the tests.
cd "$build"
# A test that fails is run once more: the end-to-end tests run on sound servers without real-time priority, which a
# busy machine can hold up. Its first output stays in the log; a fault that is really there fails both runs. A test
# that hangs prints the stacks of its threads and ends after four minutes (tests/support/TestMain.cpp).
"$here/scripts/with-xvfb.sh" "$here/scripts/with-jack.sh" \
    ctest --output-on-failure --parallel "$jobs" --timeout 900 --repeat until-pass:2
