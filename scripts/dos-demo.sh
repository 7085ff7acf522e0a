#!/usr/bin/env bash
# Sets up what is missing, builds the DOS program build/dos/DEMO.COM and runs
# it in DOSBox.
#
#   scripts/dos-demo.sh                       in a DOSBox window, on a clear
#                                             screen; Escape ends the program
#                                             and DOSBox with it
#   scripts/dos-demo.sh --headless [SECONDS]  in DOSBox without a window:
#                                             prints the program's text
#                                             screen after SECONDS (5, up to
#                                             300), then types Escape
#
# The window needs an X display. Without one (DISPLAY unset) DOSBox does not
# fail but waits or draws its window as text in the terminal, so this says
# so first and what works instead.
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
    echo "usage: scripts/dos-demo.sh [--headless [SECONDS]]" >&2
    exit 2
}

headless=
seconds=5
case $# in
0) ;;
1 | 2)
    [ "$1" = --headless ] || usage
    headless=1
    if [ $# -eq 2 ]; then
        [[ $2 =~ ^[0-9]+$ ]] && [ "$2" -ge 1 ] && [ "$2" -le 300 ] || usage
        seconds=$2
    fi
    ;;
*) usage ;;
esac

if [ -z "$headless" ] && [ -z "${DISPLAY:-}" ]; then
    cat >&2 <<'EOF'
dos-demo: no display (DISPLAY is not set) for DOSBox's window. What works here:
  scripts/demo.sh                  the same demonstration on the simulated PC, in this terminal
  scripts/dos-demo.sh --headless   DEMO.COM in DOSBox without a window: its screen after 5 s
EOF
    exit 1
fi

scripts/build.sh dos demo runner

if [ -n "$headless" ]; then
    # The DOS tests' runner starts it, copies its screen and types Escape.
    PYTHONDONTWRITEBYTECODE=1 exec python3 - "$seconds" <<'EOF'
import sys
sys.path.insert(0, "tests/dos")
import run_dosbox

seconds = int(sys.argv[1])
ticks = round(seconds * 1193180 / 65536)    # DOS's timer ticks
outcome = run_dosbox.run("build/dos/DEMO.COM", runner="build/dos/tests/dos/RUNNER.COM",
                         snaps=[ticks], keys=[(ticks + 2, "esc")], limit=seconds + 30)
if not outcome["ok"]:
    sys.exit(f"dos-demo: {outcome['error']}\n{outcome['log']}")
print(f"dos-demo: DEMO.COM's text screen after {seconds} s in DOSBox, without a window:")
print("-" * 80)
print("\n".join(row.rstrip() for row in outcome["result"]["snaps"][0]["screen"]["text"]))
print("-" * 80)
print(f"dos-demo: Escape ended it with status {outcome['result']['exit_code']}")
EOF
fi

# "echo off" first, so that no command shows; DOSBox's banner and the
# mount's message cleared before the program starts (it does not clear the
# screen itself). The user's own DOSBox settings still apply. The X window
# only, unless the user chose otherwise: a display that cannot be reached
# is then an error, not DOSBox's window drawn as text in the terminal.
export SDL_VIDEODRIVER=${SDL_VIDEODRIVER:-x11}
exec dosbox -c "@echo off" -c "mount c \"$PWD/build/dos\"" -c "c:" -c "cls" \
    -c "DEMO.COM" -c "exit"
