#!/usr/bin/env bash
# The demonstration on the board in a real terminal: scripts/board-run.sh
# started in a detached tmux session of 80 x 25, the screen drawn over the
# serial line read back once the tick display shows, Escape typed, and the
# terminal checked afterwards: its modes as before the run, the cursor
# shown, the colours reset, nothing left but the blank screen.
#
# Usage: board_demo_tmux.sh PATH-TO-DEMO.elf
set -euo pipefail

elf=$(realpath "$1")
run=$(realpath "$(dirname "$0")/../../scripts/board-run.sh")
. "$(dirname "$0")/tmux.sh"

# The terminal's modes before and after, compared in the pane itself.
program=$work/run.sh
cat >"$program" <<SH
#!/bin/sh
before=\$(stty -g)
status=0
"$run" "$elf" || status=\$?
[ "\$(stty -g)" = "\$before" ] || echo "terminal modes changed"
exit \$status
SH
chmod +x "$program"

echo "== 80 x 25: the demonstration on the board"
start 80 25
# The tick display's first number comes after the 1 s calibration and the
# first 500-tick delay, at about tick 700.
wait_for 30 'row 4 | grep -Eq "^ +(69[5-9]|70[0-9]|710)$"' || fail "no tick display on row 4"
first=$(row 0 | sed 's/ *$//')
full="MY$(printf 'MMMMMY%.0s' 1 2 3 4 5 6 7 8)M"
case "$full" in
"$first"*) ;;
*) fail "row 0 is '$first', not the start of '$full'" ;;
esac
for r in 1 2 3; do
    [ -z "$(row "$r" | tr -d ' ')" ] || fail "row $r is not blank"
done
[ "$(flags)" = "0 0 0" ] || fail "while it runs: no alternate screen, no cursor; got $(flags)"

t send-keys -t demo Escape
wait_for 10 exited || fail "Escape did not end it"
only_lines "exit status 0" || fail "leftovers on the terminal, changed modes, or a status other than 0"
[ "$(flags)" = "0 1 0" ] || fail "cursor not shown again: got $(flags)"
# What the shell wrote last shows in the terminal's own colours.
t capture-pane -p -e -t demo | sed -E 's/\x1b\[(0|39|49)?m//g' | grep -q '^exit status 0$' ||
    fail "colours not reset"
echo "ok"
