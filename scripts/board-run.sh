#!/usr/bin/env bash
# Runs a board program in QEMU's mps2-an385, UART0 on this terminal:
#
#   scripts/board-run.sh [--headless] [--timeout SECONDS] [--gdb] PROGRAM.elf
#
# In a terminal the program's screen is drawn there and the keys go to the
# program (Escape ends the demonstration and the examples; Ctrl-C ends
# QEMU). --headless runs it with standard input as its keys, then prints the
# screen it left (the one before its last clear, when it cleared it on its
# way out; or its output, when it drew no screen), and exits with
# the program's status, 124 when it was still running at the timeout (60 s
# by default). --gdb waits for gdb-multiarch on QEMU's gdb stub, port 1234
# or BOARD_GDB_PORT (docs/board.md).
set -euo pipefail
. "$(dirname "$0")/args.sh"
help_asked "$@"

headless=0
timeout=60
gdb=()
while [ $# -gt 0 ]; do
    case $1 in
        --headless) headless=1 ;;
        --timeout)
            [ $# -ge 2 ] || refuse "--timeout needs a number of seconds"
            whole_number SECONDS "$2" 1 86400
            timeout=$2
            shift ;;
        --gdb) gdb=(-gdb "tcp::${BOARD_GDB_PORT:-1234}" -S) ;;
        -*) refuse "unknown option: $1" ;;
        *) break ;;
    esac
    shift
done
[ $# -eq 1 ] || refuse "one PROGRAM.elf, not: ${*:-none}"
program=$1

qemu=(qemu-system-arm -M mps2-an385 -nographic -monitor none -serial stdio
      -semihosting-config enable=on,target=native "${gdb[@]}" -kernel "$program")

if [ "$headless" -eq 0 ]; then
    exec "${qemu[@]}"
fi

out=$(mktemp)
trap 'rm -f "$out"' EXIT
status=0
timeout "$timeout" "${qemu[@]}" >"$out" || status=$?
if grep -q $'\x1b\\[' "$out"; then
    python3 "$(dirname "$0")/../tools/board/ansi_screen.py" <"$out"
else
    cat "$out"
fi
exit "$status"
