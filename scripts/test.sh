#!/usr/bin/env bash
# Sets up what is missing, then builds and runs every test: the host build,
# the same tests under AddressSanitizer and UndefinedBehaviorSanitizer, each
# with the demonstration driven in a real terminal (tmux).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh

jobs=$(nproc)
for preset in host host-asan; do
    echo "== $preset"
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" -j "$jobs"
    ctest --preset "$preset" -j "$jobs"
done
