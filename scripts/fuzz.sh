#!/usr/bin/env bash
# Builds the kernel fuzzer (the "fuzz" preset: clang's libFuzzer under
# AddressSanitizer and UndefinedBehaviorSanitizer), replays every input kept
# in fuzz/regressions, then fuzzes for a bounded time from fuzz/corpus.
#
#   scripts/fuzz.sh [SECONDS]      (default 60)
#
# An input that makes a check fail is saved in build/fuzz/crashes/; replay it
# with build/fuzz/fuzz/kernel_fuzz FILE, and keep it in fuzz/regressions.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)"

fuzzer=build/fuzz/fuzz/kernel_fuzz
mkdir -p build/fuzz/corpus build/fuzz/crashes
export ASAN_OPTIONS=detect_stack_use_after_return=0:detect_leaks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

echo "== fuzz: the kept inputs"
"$fuzzer" fuzz/regressions/* 2>&1 | grep -E '^(Running|Executed)|ERROR' || true
"$fuzzer" fuzz/regressions/* >/dev/null 2>&1

echo "== fuzz: ${seconds} s"
"$fuzzer" -max_total_time="$seconds" -len_control=0 -max_len=32768 -timeout=20 \
    -artifact_prefix=build/fuzz/crashes/ -print_final_stats=1 \
    build/fuzz/corpus fuzz/corpus 2>&1 | grep -E '^#[0-9]+[[:space:]]+DONE|^stat::|ERROR|kernel fuzz|SUMMARY'
