#!/usr/bin/env bash
# An example program in a real terminal (tmux, 80 x 25): its screen read
# back until it shows what example_screens.py's rule for it says, with the
# keys it takes typed on the way, then Escape, which must end it with status
# 0 and leave the terminal as it was.
#
# report ends by itself: its text on standard output must appear once the
# terminal is given back, after its screen is gone.
#
# Usage: examples_tmux.sh queue|mutex|isr|flags|report PATH-TO-PROGRAM
set -euo pipefail

name=$1
program=$(realpath "$2")
screens="$(dirname "$(realpath "$0")")/example_screens.py"
. "$(dirname "$0")/tmux.sh"

# Waits up to $1 seconds for the rule $2 (with its arguments) to hold.
expect() {
    local seconds=$1
    shift
    local rule=("$@")
    wait_for "$seconds" 'screen | python3 "$screens" "${rule[@]}" >"$work/why"' ||
        fail "${rule[*]}, after $seconds s: $(cat "$work/why")"
}

echo "== $name, 80 x 25"
start 80 25
case $name in
queue)
    # A burst of ten readings outruns the six blocks within a second.
    expect 20 queue 15
    ;;
mutex)
    # A round of each kind drawn to its end: 3.2 s.
    expect 30 mutex
    ;;
isr)
    expect 20 isr 20 0
    t send-keys -t demo p
    # The second's pause refuses 19 or 20 posts.
    expect 20 isr 40 15
    ;;
flags)
    expect 10 flags start
    t send-keys -t demo d
    expect 10 flags shut
    # The oven is warm 2.5 s after the start.
    expect 20 flags warm
    t send-keys -t demo s
    expect 10 flags running
    # A cycle lasts 2 s.
    expect 20 flags done
    t send-keys -t demo s
    wait_for 10 'row 8 | grep -q "cycle 2 running"' || fail "cycle 2 did not start"
    t send-keys -t demo d
    expect 10 flags stopped
    ;;
report)
    wait_for 5 'row 2 | grep -q "^rounds done"' || fail "its screen did not show"
    check_running
    wait_for 20 exited || fail "it did not end by itself"
    # Each task's lines in order; how the two interleave may vary on a host
    # that lags.
    screen | sed '/^ *$/d' >"$work/got"
    [ "$(head -1 "$work/got")" = "report: two tasks, at priorities 1 and 2" ] &&
        [ "$(tail -2 "$work/got")" = "$(printf 'report: 9 rounds, all done\nexit status 0')" ] &&
        [ "$(grep -c . "$work/got")" -eq 12 ] &&
        [ "$(grep '^fast ' "$work/got")" = "$(for r in 1 2 3 4 5 6; do echo "fast round $r of 6"; done)" ] &&
        [ "$(grep '^slow ' "$work/got")" = "$(for r in 1 2 3; do echo "slow round $r of 3"; done)" ] ||
        fail "not its text alone, whole, and status 0"
    [ "$(flags)" = "0 1 0" ] || fail "terminal not back to normal: got $(flags)"
    echo "ok"
    exit 0
    ;;
*)
    fail "no example $name"
    ;;
esac
check_running

check_escape_ends_it
echo "ok"
