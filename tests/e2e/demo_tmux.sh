#!/usr/bin/env bash
# The demonstration in a real terminal: started in a detached tmux session
# of 80 x 25, its screen read back after a few seconds, Escape typed, and the
# terminal checked afterwards. Then the same program in a terminal too small
# for it and in one that cannot place its cursor (headless.sh runs it with no
# terminal).
#
# Usage: demo_tmux.sh PATH-TO-DEMO
set -euo pipefail

demo=$(realpath "$1")
program=$demo
. "$(dirname "$0")/tmux.sh"

echo "== 80 x 25: the demonstration"
start 80 25
[ "$(t display-message -p -t demo '#{pane_width}x#{pane_height}')" = 80x25 ] ||
    fail "the pane is not 80 x 25"
# The tick display's first number, on row 4, comes 3.5 s after the start.
wait_for 30 '[ "$(row 4)" = "  702" ]' || fail "no tick display on row 4"
# Row 0: "M" every half second, "Y" after the first and after every fifth.
full="MY$(printf 'MMMMMY%.0s' 1 2 3 4 5 6 7 8)M"
first=$(row 0 | sed 's/ *$//')
case "$full" in
"$first"*) ;;
*) fail "row 0 is '$first', not the start of '$full'" ;;
esac
[ "${#first}" -ge 8 ] || fail "row 0 has only '$first'"
for r in 1 2 3; do
    [ -z "$(row "$r" | tr -d ' ')" ] || fail "row $r is not blank"
done
check_running

check_escape_ends_it
echo "ok"

echo "== 60 x 20: too small"
start 60 20
wait_for 10 exited || fail "it did not end"
only_lines "demo: needs an 80 x 25 terminal; this one is 60 x 20" "exit status 1" ||
    fail "not one clear line and status 1"
[ "$(flags)" = "0 1 0" ] || fail "the terminal was touched: got $(flags)"
echo "ok"

echo "== TERM=dumb: no cursor addressing"
start 80 25 TERM=dumb
wait_for 10 exited || fail "it did not end"
only_lines "demo: needs a terminal that can place its cursor; TERM=dumb cannot" "exit status 1" ||
    fail "not one clear line and status 1"
[ "$(flags)" = "0 1 0" ] || fail "the terminal was touched: got $(flags)"
echo "ok"
