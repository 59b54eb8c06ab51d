#!/usr/bin/env bash
# Builds and runs the hand-off tests and the account manager's threads under ThreadSanitizer; any reported race
# fails the run.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${1:-$here/build/tsan}"

cmake -S "$here/tests/tsan" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --parallel 3
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:${TSAN_OPTIONS:-}"
"$build/vlp_tsan_tests"
# The account manager's threads: shared refresh, cancelled waits, destruction while requests run; a sync run's job.
"$build/vlp_tsan_account_tests" \
    --gtest_filter='AccountManagerTest.*:SignInTest.Cancelling*:SignInTest.BrowserSignIn*:HttpRequestTest.ARequestOnAPoolJob*:SyncRunThreadsTest.*'

