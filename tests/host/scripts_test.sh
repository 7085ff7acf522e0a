#!/usr/bin/env bash
# Every script answers --help at once with status 0, and refuses what it
# does not take with its usage and status 2, before it sets up or builds
# anything: each call must end within a few seconds.
#
#   scripts_test.sh SCRIPTS-FOLDER
set -uo pipefail
folder=$1
failures=0
# script, then arguments it must refuse
cases=(
    "build.sh|--bogus|no-such-preset|host --bogus-too"
    "demo.sh|--bogus|abc"
    "dos-demo.sh|--bogus|--headless abc|--headless 0|--headless 5 more"
    "dos-run.sh|--bogus X.COM|--key 1:esc X.COM|--headless|--headless 5 --key 1:nokey X.COM|X.EXE|NINELETTR.COM"
    "fuzz.sh|--bogus|abc|60 no-such-preset|60 fuzz more"
    "lint.sh|--bogus|abc"
    "setup.sh|--bogus|abc"
    "test.sh|--bogus|abc|--quick more"
    "trace.sh|--bogus|abc|0|5 more"
    "demo-picture.sh|--bogus|abc|5 more"
    "board-run.sh|--bogus X.elf|--timeout abc X.elf|--headless|X.elf Y.elf"
    "web.sh|--bogus|--port abc|--port 0|--static|abc"
)
for entry in "${cases[@]}"; do
    IFS='|' read -r -a fields <<<"$entry"
    script=$folder/${fields[0]}
    out=$(timeout 10 "$script" --help 2>&1)
    status=$?
    if [ "$status" -ne 0 ] || ! grep -q "${fields[0]}" <<<"$out"; then
        echo "FAIL: ${fields[0]} --help: status $status, no usage naming it: $out"
        failures=$((failures + 1))
    fi
    for refused in "${fields[@]:1}"; do
        # shellcheck disable=SC2086  # the arguments are words
        out=$(timeout 10 "$script" $refused 2>&1 >/dev/null)
        status=$?
        if [ "$status" -ne 2 ] || ! grep -q "${fields[0]}" <<<"$out"; then
            echo "FAIL: ${fields[0]} $refused: status $status (2 wanted), no usage: $out"
            failures=$((failures + 1))
        fi
    done
done
[ "$failures" -eq 0 ] || exit 1
echo "scripts: every one answers --help and refuses what it does not take"
