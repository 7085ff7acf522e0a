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
# Ends with the program's status (scripts/dos-run.sh --help says more). The
# window needs an X display. Without one (DISPLAY unset) DOSBox does not
# fail but waits or draws its window as text in the terminal, so this says
# so first and what works instead.
set -euo pipefail
. "$(dirname "$0")/args.sh"
help_asked "$@"
here=$(dirname "$0")   # as the user named it, for the hints below
cd "$here/.."

run=()
if [ $# -gt 0 ]; then
    [ "$1" = --headless ] || refuse "unknown argument: $1"
    run=(--headless)
    if [ $# -gt 1 ]; then
        whole_number SECONDS "$2" 1 300
        run+=("$2")
    fi
    [ $# -le 2 ] || refuse "unknown argument: $3"
fi

if [ ${#run[@]} -eq 0 ] && [ -z "${DISPLAY:-}" ]; then
    cat >&2 <<EOF_HINT
dos-demo: no display (DISPLAY is not set) for DOSBox's window. What works here:
  $here/demo.sh                  the same demonstration on the simulated PC, in this terminal
  $here/dos-demo.sh --headless   DEMO.COM in DOSBox without a window: its screen after 5 s
EOF_HINT
    exit 1
fi

scripts/build.sh --quiet dos demo
exec scripts/dos-run.sh ${run[@]+"${run[@]}"} build/dos/DEMO.COM
