# A host program's stops in a real terminal, driven through tmux: each gives
# the terminal back (its modes, the shell's screen, the cursor) before it
# prints its message, which is a line of its own.
#   stops_tmux.sh OVERRUN_PROGRAM FORGOTTEN_SWITCH_PROGRAM BAD_WRITE_PROGRAM
set -euo pipefail
program=$1
source "$(dirname "$0")/tmux.sh"

# The program, then its status and the terminal's modes that curses changes.
cat >"$work/run.sh" <<'SCRIPT'
"$1"
echo "exit status $?"
echo "modes" $(stty -a | tr ' ;' '\n\n' | grep -xE -- '-?(onlcr|icanon|echo)')
exec sleep 600
SCRIPT

# A pane wide enough for the longest message on one line.
run() {
    t kill-session -t demo 2>/dev/null || true
    t new-session -d -s demo -x 240 -y 25 "sh $work/run.sh $1"
    wait_for 15 exited || fail "$1 did not stop"
}

run "$1"
only_lines "stack overrun in task 1 (id 0x0000, function Runaway)" "exit status 254" \
    "modes onlcr icanon echo" || fail "an overrun's stop"
[ "$(flags)" = "0 1 0" ] || fail "terminal not back to normal after an overrun: got $(flags)"

run "$2"
name=$(basename "$2")
failure="vector 0x80, the context switch, was never installed: PC_VectSet(PC_VECT_CTX_SW, &OSCtxSw) before OSStart"
only_lines "host cpu: $failure" \
    "$name: the program stopped: exited=0 status=-1 timed_out=0 failure: $failure" "exit status 1" \
    "modes onlcr icanon echo" || fail "a forgotten context switch's stop"
[ "$(flags)" = "0 1 0" ] || fail "terminal not back to normal after a failure: got $(flags)"

# A fault that is no overrun ends the program as the handler before the
# port's decides (the default's, or the sanitizer's with its report), on
# the terminal given back: whatever it prints, nothing of the program's
# screen is left, and the modes are the shell's.
run "$3"
screen | grep -q "a full screen of text" && fail "the program's screen was left on a fault"
[ "$(screen | sed '/^ *$/d' | tail -1)" = "modes onlcr icanon echo" ] || fail "a fault's stop"
screen | grep -qx "exit status 0" && fail "a fault's stop ended with status 0"
[ "$(flags)" = "0 1 0" ] || fail "terminal not back to normal after a fault: got $(flags)"
echo "PASS"
