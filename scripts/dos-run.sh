#!/usr/bin/env bash
# Runs a DOS program, the .COM file of an application, in DOSBox.
#
#   scripts/dos-run.sh PROGRAM.COM                       in a DOSBox window,
#                                                        on a clear screen;
#                                                        DOSBox ends when the
#                                                        program does
#   scripts/dos-run.sh --headless [SECONDS] PROGRAM.COM  in DOSBox without a
#                                                        window: prints the
#                                                        program's text screen
#                                                        after SECONDS (5, up
#                                                        to 300), then types
#                                                        Escape
#
# The window needs an X display. Without one (DISPLAY unset) DOSBox does not
# fail but waits or draws its window as text in the terminal, so this says
# so first. The headless run uses the DOS tests' runner, which it builds.
set -euo pipefail

usage() {
    echo "usage: scripts/dos-run.sh [--headless [SECONDS]] PROGRAM.COM" >&2
    exit 2
}

headless=
seconds=5
if [ $# -ge 2 ] && [ "$1" = --headless ]; then
    headless=1
    shift
    if [ $# -eq 2 ]; then
        [[ $1 =~ ^[0-9]+$ ]] && [ "$1" -ge 1 ] && [ "$1" -le 300 ] || usage
        seconds=$1
        shift
    fi
fi
[ $# -eq 1 ] || usage
[ -f "$1" ] || { echo "dos-run: no program $1" >&2; exit 1; }
program=$(realpath "$1")
name=$(basename "$program")
cd "$(dirname "$0")/.."

if [ -z "$headless" ] && [ -z "${DISPLAY:-}" ]; then
    cat >&2 <<EOF
dos-run: no display (DISPLAY is not set) for DOSBox's window. Without one:
  scripts/dos-run.sh --headless $1   its screen after 5 s, in DOSBox without a window
EOF
    exit 1
fi

scripts/setup.sh
if [ -n "$headless" ]; then
    scripts/build.sh dos runner
    # The DOS tests' runner starts it, copies its screen and types Escape.
    PYTHONDONTWRITEBYTECODE=1 exec python3 - "$seconds" "$program" <<'EOF'
import sys
sys.path.insert(0, "tests/dos")
import run_dosbox

seconds, program = int(sys.argv[1]), sys.argv[2]
name = program.rsplit("/", 1)[-1]
ticks = round(seconds * 1193180 / 65536)    # DOS's timer ticks
outcome = run_dosbox.run(program, runner="build/dos/tests/dos/RUNNER.COM",
                         snaps=[ticks], keys=[(ticks + 2, "esc")], limit=seconds + 30)
if not outcome["ok"]:
    sys.exit(f"dos-run: {outcome['error']}\n{outcome['log']}")
print(f"dos-run: {name}'s text screen after {seconds} s in DOSBox, without a window:")
print("-" * 80)
print("\n".join(row.rstrip() for row in outcome["result"]["snaps"][0]["screen"]["text"]))
print("-" * 80)
print(f"dos-run: Escape ended it with status {outcome['result']['exit_code']}")
EOF
fi

# "echo off" first, so that no command shows; DOSBox's banner and the
# mount's message cleared before the program starts (it does not clear the
# screen itself). The user's own DOSBox settings still apply. The X window
# only, unless the user chose otherwise: a display that cannot be reached
# is then an error, not DOSBox's window drawn as text in the terminal.
export SDL_VIDEODRIVER=${SDL_VIDEODRIVER:-x11}
exec dosbox -c "@echo off" -c "mount c \"$(dirname "$program")\"" -c "c:" -c "cls" \
    -c "$name" -c "exit"
