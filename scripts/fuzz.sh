#!/usr/bin/env bash
# Builds the libFuzzer targets (clang-14, in build/fuzz) and runs each for a bounded time on a copy of its
# checked-in seed corpus. A crash stops the run with the input saved in build/fuzz/findings; turn it into a
# test and add it to the corpus.
#
#   scripts/fuzz.sh [seconds per target, default 60] [target ...]
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${VLP_FUZZ_BUILD:-$here/build/fuzz}"
seconds="${1:-60}"
shift || true
targets=("$@")
((${#targets[@]})) || targets=(share_code preset_import backup_restore params_from_json settings_file wav_layout leftover_name)
[[ $# -gt 0 ]] || targets+=(base64_decode update_manifest flat_json_reader sync_item_data sync_state account_reply
                          account_file update_check_reply update_manifest_file sync_list_reply)

CC=clang-14 CXX=clang++-14 cmake -S "$here/fuzz" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --parallel "$(nproc)" >/dev/null

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:${UBSAN_OPTIONS:-}"

mkdir -p "$build/findings"
for target in "${targets[@]}"; do
    # New inputs go to a working corpus in the build folder; the checked-in seeds stay as they are.
    work="$build/corpus/$target"
    mkdir -p "$work"
    echo "fuzz: $target for ${seconds} s"
    "$build/fuzz_$target" "$work" "$here/fuzz/corpus/$target" \
        -max_total_time="$seconds" -max_len=65536 -timeout=10 -rss_limit_mb=2048 \
        -artifact_prefix="$build/findings/$target-" -print_final_stats=1 2>"$build/$target.log" \
        || { tail -n 60 "$build/$target.log"; echo "fuzz: $target found a crash (see $build/findings)"; exit 1; }
    grep -E "stat::number_of_executed_units|cov:" "$build/$target.log" | tail -n 2 || true
done
echo "fuzz: every target ran clean"
