#!/usr/bin/env bash
# Sets up what is missing, builds the DOS program build/dos/DEMO.COM and runs
# it in DOSBox (scripts/dos-run.sh, which runs any DOS program).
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

scripts/build.sh dos demo
if [ -n "$headless" ]; then
    exec scripts/dos-run.sh --headless "$seconds" build/dos/DEMO.COM
fi
exec scripts/dos-run.sh build/dos/DEMO.COM
