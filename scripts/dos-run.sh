#!/usr/bin/env bash
# Runs a DOS program, the .COM file of an application, in DOSBox.
#
#   scripts/dos-run.sh PROGRAM.COM
#       in a DOSBox window, on a clear screen; DOSBox ends when the program
#       does, and this ends with the program's status
#   scripts/dos-run.sh --headless [SECONDS] [--key TIME:KEY]... PROGRAM.COM
#       in DOSBox without a window: types each KEY at TIME seconds, then
#       Escape after SECONDS (5 when left out, up to 300), and prints the
#       program's last text screen and its status
#
# KEY is a name (esc, enter, space, tab, backspace, up, down, left, right,
# f1 to f10) or one character; TIME is in seconds from the start, such as
# 2 or 1.5. A headless run ends with the program's status, also when it
# ended before SECONDS; a program still running 3 s after the Escape is
# ended by the runner (the screen is then the one it left) and this ends
# with status 124. Status 2: a usage error.
#
# The window needs an X display. Without one (DISPLAY unset) DOSBox does not
# fail but waits or draws its window as text in the terminal, so this says
# so first; a display DOSBox cannot open fails. The headless run uses the
# DOS tests' runner, which it builds when it is missing or out of date.
set -euo pipefail
. "$(dirname "$0")/args.sh"
help_asked "$@"

headless=
seconds=5
keys=()
while [ $# -gt 0 ]; do
    case $1 in
    --headless)
        headless=1
        shift
        if [ $# -gt 1 ] && [[ $1 =~ ^[0-9]+$ ]]; then
            whole_number SECONDS "$1" 1 300
            seconds=$1
            shift
        fi
        ;;
    --key)
        [ $# -gt 1 ] || refuse "--key needs TIME:KEY"
        [[ $2 =~ ^[0-9]+(\.[0-9]+)?:.+$ ]] || refuse "--key takes TIME:KEY, not '$2'"
        keys+=("$2")
        shift 2
        ;;
    --) shift; break ;;
    -*) refuse "unknown option: $1" ;;
    *) break ;;
    esac
done
[ $# -eq 1 ] || refuse "$([ $# -eq 0 ] && echo "no program named" || echo "one program only")"
[ ${#keys[@]} -eq 0 ] || [ -n "$headless" ] || refuse "--key needs --headless"
[[ $1 == *.[Cc][Oo][Mm] ]] || refuse "not a .COM program: $1"
stem=$(basename "$1")
[ ${#stem} -le 12 ] || refuse "not a DOS name (8 letters at most before .COM): $1"
# The runner's plan holds 32 keys, the Escape among them.
[ ${#keys[@]} -le 31 ] || refuse "31 keys at most, not ${#keys[@]}"
for entry in ${keys[@]+"${keys[@]}"}; do
    PYTHONDONTWRITEBYTECODE=1 python3 -c 'import sys; sys.path.insert(0, sys.argv[1])
import run_dosbox; run_dosbox.key_word(sys.argv[2])' "$(dirname "$0")/../tests/dos" \
        "${entry#*:}" 2>/dev/null || refuse "--key $entry: no key '${entry#*:}'"
done
[ -f "$1" ] || { echo "dos-run: no program $1" >&2; exit 1; }
given=$1
program=$(realpath "$1")
name=$(basename "$program")
invoked=$0
cd "$(dirname "$0")/.."

if [ -z "$headless" ] && [ -z "${DISPLAY:-}" ]; then
    cat >&2 <<EOF
dos-run: no display (DISPLAY is not set) for DOSBox's window. Without one:
  $invoked --headless $given   its screen after 5 s, in DOSBox without a window
EOF
    exit 1
fi

scripts/build.sh --quiet dos runner
runner=build/dos/tests/dos/RUNNER.COM
if [ -n "$headless" ]; then
    # The DOS tests' runner starts it, types the keys, copies the screen.
    PYTHONDONTWRITEBYTECODE=1 exec python3 - "$seconds" "$program" "$runner" \
        ${keys[@]+"${keys[@]}"} <<'EOF'
import sys
sys.path.insert(0, "tests/dos")
import run_dosbox

seconds, program, runner, *keys = sys.argv[1:]
keys = [tuple(key.split(":", 1)) for key in keys]
report, status = run_dosbox.headless(program, runner, int(seconds), [(float(t), k) for t, k in keys])
print(report)
sys.exit(status)
EOF
fi

# "echo off" first, so that no command shows; DOSBox's banner and the
# mounts' messages cleared before the program starts (it does not clear the
# screen itself). The user's own DOSBox settings still apply. The X window
# only, unless the user chose otherwise: a display that cannot be reached
# is then an error, not DOSBox's window drawn as text in the terminal.
# DOSBox ends with status 0 whatever happened, so the runner starts the
# program and writes its status to a file; no file: DOSBox never ran it.
export SDL_VIDEODRIVER=${SDL_VIDEODRIVER:-x11}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cp "$runner" "$scratch/RUNNER.COM"
printf 'program C:\\%s\r\nresult D:\\RESULT.TXT\r\n' "$name" >"$scratch/PLAN.TXT"
dosbox -c "@echo off" -c "mount c \"$(dirname "$program")\"" -c "mount d \"$scratch\"" \
    -c "c:" -c "cls" -c 'D:\RUNNER.COM D:\PLAN.TXT' -c "exit" >"$scratch/dosbox.log" 2>&1 || true
PYTHONDONTWRITEBYTECODE=1 python3 - "$scratch" "$name" <<'EOF'
import sys
from pathlib import Path
sys.path.insert(0, "tests/dos")
import run_dosbox

scratch, name = Path(sys.argv[1]), sys.argv[2]
found = scratch / "RESULT.TXT"
result = run_dosbox.parse_result(found.read_text(encoding="latin-1")) if found.exists() else None
if result is None:
    log = (scratch / "dosbox.log").read_text(errors="replace").strip()
    sys.exit(f"dos-run: DOSBox did not run {name} to its end" + (f"; it said:\n{log}" if log else ""))
if result["exec_error"]:
    sys.exit(f"dos-run: DOS could not start {name} (error {result['exec_error']})")
print(f"dos-run: {name} ended with status {result['exit_code']}")
sys.exit(result["exit_code"])
EOF
