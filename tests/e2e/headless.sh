#!/usr/bin/env bash
# Host programs started from a script, with no terminal: they run headless,
# their standard output redirected to a file, and end with their own status.
#
# Usage: headless.sh PATH-TO-DEMO PATH-TO-REPORT
set -euo pipefail

demo=$(realpath "$1")
report=$(realpath "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
    echo "FAIL: $*"
    echo "--- its output:"
    cat "$work/out" 2>/dev/null || true
    exit 1
}

# Line $1 (from 1) of the output.
line() { sed -n "$1p" "$work/out"; }

echo "== report > file: the text of both tasks, whole lines, then the screen"
status=0
timeout 60 "$report" --screen=1.1 </dev/null >"$work/out" 2>"$work/err" || status=$?
[ "$status" -eq 0 ] || fail "status $status: $(cat "$work/err")"
[ ! -s "$work/err" ] || fail "it wrote to its standard error: $(cat "$work/err")"
[ "$(line 1)" = "report: two tasks, at priorities 1 and 2" ] || fail "line 1"
for task in "fast 6" "slow 3"; do
    set -- $task
    expected=$(for r in $(seq 1 "$2"); do echo "$1 round $r of $2"; done)
    [ "$(sed -n '2,10p' "$work/out" | grep "^$1 ")" = "$expected" ] ||
        fail "the $1 task's lines are not its $2 rounds in order"
done
[ "$(line 11)" = "report: 9 rounds, all done" ] || fail "line 11"
# Its screen at 1.1 s, half a second after both tasks are through and as
# long before it ends: what it drew and nothing else (the
# port's hooks draw no tick count for its task at priority 2).
screen=$(sed -n '12,36p' "$work/out")
expected="Two tasks report their rounds on standard output.

rounds done   9
all through"
[ "$(echo "$screen" | sed -e :a -e '/^\n*$/{$d;N;ba' -e '}')" = "$expected" ] ||
    fail "the screen is not what it drew"
[ "$(wc -l <"$work/out")" -eq 36 ] || fail "not 11 lines and a screen of 25"
echo "ok"

echo "== demo: headless, Escape given after 5 s, the screen at 4 s"
status=0
timeout 60 "$demo" --screen=4 --keys-after=5 --keys=$'\e' </dev/null >"$work/out" 2>"$work/err" ||
    status=$?
[ "$status" -eq 0 ] || fail "status $status: $(cat "$work/err")"
[ "$(wc -l <"$work/out")" -eq 25 ] || fail "not one screen of 25 lines"
# The tick display's first number, on row 4, comes at 3.5 s.
[ "$(line 5)" = "  702" ] || fail "row 4 is '$(line 5)', not the tick display's first number"
full="MY$(printf 'MMMMMY%.0s' 1 2 3 4 5 6 7 8)M"
case "$full" in
"$(line 1)"*) ;;
*) fail "row 0 is '$(line 1)', not the start of '$full'" ;;
esac
[ "$(line 1 | wc -c)" -gt 8 ] || fail "row 0 has only '$(line 1)'"
echo "ok"

echo "== an argument it does not know"
status=0
"$demo" --colour </dev/null >"$work/out" 2>"$work/err" || status=$?
[ "$status" -eq 2 ] || fail "status $status, not 2"
[ ! -s "$work/out" ] || fail "it wrote to its standard output"
grep -q '^demo: unknown argument --colour' "$work/err" || fail "unclear: $(cat "$work/err")"
echo "ok"
