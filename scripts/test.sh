#!/usr/bin/env bash
# Sets up what is missing, then builds and runs every test: the host build,
# the same tests under AddressSanitizer and UndefinedBehaviorSanitizer (each
# with the demonstration driven in a real terminal, in tmux, and the seeded
# stress), again at the large sizes (tests/large, those that do not depend on
# the specified ones), the DOS programs run in DOSBox, the board's programs
# run in QEMU, a minute of fuzzing
# and 20 s at the large sizes, and the static analysers.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc)
# CTest shows a test's output only when it ends: a long test says how far it
# is on descriptor 3, this script's own output.
export PROGRESS_FD=3
for preset in host host-asan host-large dos board; do
    echo "== $preset"
    scripts/build.sh "$preset"
    if [ "$preset" = dos ]; then
        # DOSBox runs in emulated real time: its preset caps the parallel runs.
        ctest --preset "$preset" 3>&1
    else
        ctest --preset "$preset" -j "$jobs" 3>&1
    fi
done

echo "== fuzzing"
scripts/fuzz.sh 60
scripts/fuzz.sh 20 fuzz-large

echo "== static analysis"
scripts/lint.sh
