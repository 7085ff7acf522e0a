#!/usr/bin/env bash
# Sets up what is missing, then builds and runs every test: the host build,
# the same tests under AddressSanitizer and UndefinedBehaviorSanitizer (each
# with the demonstration driven in a real terminal, in tmux, and the seeded
# stress), the DOS programs run in DOSBox, a minute of fuzzing, and the
# static analysers.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh

jobs=$(nproc)
for preset in host host-asan dos; do
    echo "== $preset"
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" -j "$jobs"
    if [ "$preset" = dos ]; then
        # DOSBox runs in emulated real time: its preset caps the parallel runs.
        ctest --preset "$preset"
    else
        ctest --preset "$preset" -j "$jobs"
    fi
done

echo "== fuzzing"
scripts/fuzz.sh 60

echo "== static analysis"
scripts/lint.sh
