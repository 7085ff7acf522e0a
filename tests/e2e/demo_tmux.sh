#!/usr/bin/env bash
# The demonstration in a real terminal: started in a detached tmux session
# of 80 x 25, its screen read back after a few seconds, Escape typed, and the
# terminal checked afterwards. Then the same program in a terminal too small
# for it, in one that cannot place its cursor, and with no terminal at all.
#
# Usage: demo_tmux.sh PATH-TO-DEMO
set -euo pipefail

demo=$(realpath "$1")
if ! command -v tmux >/dev/null; then
    echo "FAIL: tmux is not installed (scripts/setup.sh installs it)"
    exit 1
fi

work=$(mktemp -d)
socket="$work/tmux.sock"
cleanup() {
    tmux -S "$socket" kill-server 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# No status line, so that the pane is the whole window.
printf 'set -g status off\n' >"$work/tmux.conf"
t() { tmux -S "$socket" -f "$work/tmux.conf" "$@"; }

screen() { t capture-pane -p -t demo; }
row() { screen | sed -n "$(($1 + 1))p"; }
flags() { t display-message -p -t demo '#{alternate_on} #{cursor_flag} #{keypad_flag}'; }

fail() {
    echo "FAIL: $*"
    echo "--- the terminal:"
    screen 2>/dev/null || true
    exit 1
}

# Waits up to $1 seconds until the command $2 succeeds.
wait_for() {
    local deadline=$((SECONDS + $1))
    until eval "$2"; do
        [ "$SECONDS" -lt "$deadline" ] || return 1
        sleep 0.2
    done
}

# Starts the demonstration in a fresh session of $1 x $2, with the
# environment's NAME=VALUE $3 if given. The shell reports its exit status
# and then keeps the pane open for inspection.
start() {
    t kill-session -t demo 2>/dev/null || true
    t new-session -d -s demo -x "$1" -y "$2" \
        "${3:+env $3 }sh -c '\"\$0\"; echo \"exit status \$?\"; exec sleep 600' '$demo'"
}

exited() { screen | grep -q '^exit status '; }

# Nothing on the screen but the lines given, each once, in this order.
only_lines() {
    local expected
    expected=$(printf '%s\n' "$@")
    [ "$(screen | sed '/^ *$/d')" = "$expected" ]
}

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
[ "$(flags)" = "1 0 1" ] || fail "while it runs: alternate screen, no cursor, keypad on; got $(flags)"

t send-keys -t demo Escape
wait_for 10 exited || fail "Escape did not end it"
only_lines "exit status 0" || fail "leftovers on the terminal, or a status other than 0"
[ "$(flags)" = "0 1 0" ] || fail "terminal not back to normal: got $(flags)"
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

echo "== no terminal"
status=0
"$demo" </dev/null >"$work/out" 2>"$work/err" || status=$?
[ "$status" -ne 0 ] || fail "status 0 without a terminal"
[ ! -s "$work/out" ] || fail "it wrote to its standard output"
[ "$(wc -l <"$work/err")" -eq 1 ] || fail "not one line: $(cat "$work/err")"
grep -q '^demo: needs a terminal' "$work/err" || fail "unclear: $(cat "$work/err")"
echo "ok"
