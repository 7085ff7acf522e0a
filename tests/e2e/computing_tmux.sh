#!/usr/bin/env bash
# The basic-processing program in a real terminal: one of its tasks counts
# and never calls the kernel, so the CPU never halts, and the terminal is
# drawn and read only from the ticks that stop that task. Its reports must
# appear, Escape must end it, and the terminal must be as it was.
#
# Usage: computing_tmux.sh PATH-TO-PROGRAM
set -euo pipefail

program=$(realpath "$1")
. "$(dirname "$0")/tmux.sh"

# Report n (from 0) on row 2 + n: a count, then the words.
report() { row $((2 + $1)) | grep -Eq '^ *[1-9][0-9]* counted in half a second *$'; }

echo "== 80 x 25: a program whose task computes"
start 80 25
wait_for 30 'report 0 && report 1' || fail "no two reports"
row 0 | grep -q '^Basic processing: ' || fail "no title on row 0"
check_running

check_escape_ends_it
echo "ok"
