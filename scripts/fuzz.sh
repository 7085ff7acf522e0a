#!/usr/bin/env bash
# Sets up what is missing, builds the kernel fuzzer (the "fuzz" preset:
# clang's libFuzzer under AddressSanitizer and UndefinedBehaviorSanitizer),
# replays every input kept in fuzz/regressions, then fuzzes for a bounded
# time from fuzz/corpus, saying every ten seconds how long is left.
#
#   scripts/fuzz.sh [SECONDS [PRESET]]    (default 60, fuzz)
#
# SECONDS from 1 to 86400. PRESET fuzz-large fuzzes the kernel at the large
# sizes (tests/large). An input that makes a check fail is saved in
# build/PRESET/crashes/; replay it with build/PRESET/fuzz/kernel_fuzz FILE,
# and keep it in fuzz/regressions. Fails when the fuzzer finds a failure.
set -euo pipefail
. "$(dirname "$0")/args.sh"
help_asked "$@"
[ $# -le 2 ] || refuse "unknown argument: $3"
seconds=${1:-60}
preset=${2:-fuzz}
whole_number SECONDS "$seconds" 1 86400
case $preset in fuzz | fuzz-large) ;; *) refuse "PRESET is fuzz or fuzz-large, not '$preset'" ;; esac
cd "$(dirname "$0")/.."

scripts/build.sh "$preset"

fuzzer=build/$preset/fuzz/kernel_fuzz
mkdir -p "build/$preset/corpus" "build/$preset/crashes"
export ASAN_OPTIONS=detect_stack_use_after_return=0:detect_leaks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

echo "== fuzz ($preset): the kept inputs"
"$fuzzer" fuzz/regressions/* 2>&1 | grep -E '^(Running|Executed)|ERROR' || true
"$fuzzer" fuzz/regressions/* >/dev/null 2>&1

# libFuzzer's lines worth reading (the end, the statistics, a failure), and
# meanwhile a line every ten seconds.
report() {   # report SECONDS < the fuzzer's output
    local keep='^#[0-9]+[[:space:]]+DONE|^stat::|ERROR|kernel fuzz|SUMMARY'
    local end=$((SECONDS + $1)) next=$((SECONDS + 10)) line="" part="" status
    while :; do
        status=0
        IFS= read -r -t 1 part || status=$?
        line+=$part
        if [ "$status" -le 128 ]; then
            # A whole line, or the end of the output (above 128: a second
            # went by first, and part is the start of a line).
            if [[ $line =~ $keep ]]; then
                printf '%s\n' "$line"
            fi
            line=""
            [ "$status" -eq 0 ] || break
        fi
        if [ "$SECONDS" -ge "$next" ] && [ "$SECONDS" -lt "$end" ]; then
            echo "   $((end - SECONDS)) s left"
            next=$((next + 10))
        fi
    done
}

echo "== fuzz ($preset): ${seconds} s"
"$fuzzer" -max_total_time="$seconds" -len_control=0 -max_len=32768 -timeout=20 \
    -artifact_prefix="build/$preset/crashes/" -print_final_stats=1 \
    "build/$preset/corpus" fuzz/corpus 2>&1 | report "$seconds"
