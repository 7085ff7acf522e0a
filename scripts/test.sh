#!/usr/bin/env bash
# Sets up what is missing, then builds and runs every test: the host build,
# the same tests under AddressSanitizer and UndefinedBehaviorSanitizer (each
# with the demonstration driven in a real terminal, in tmux, and the seeded
# stress), again at the large sizes (tests/large, those that do not depend on
# the specified ones), the DOS programs run in DOSBox and in the web page
# in headless Chromium, the board's programs run in QEMU, a minute of
# fuzzing and 20 s at the large sizes, and the static analysers. Fails at
# the first step that fails.
#
#   scripts/test.sh            every test, as CI runs them
#   scripts/test.sh --quick    the host build and its tests only: the loop
#                              of editing, building and testing
set -euo pipefail
. "$(dirname "$0")/args.sh"
help_asked "$@"
quick=
if [ $# -gt 0 ]; then
    [ "$1" = --quick ] || refuse "unknown argument: $1"
    [ $# -eq 1 ] || refuse "unknown argument: $2"
    quick=1
fi
cd "$(dirname "$0")/.."

jobs=$(nproc)
# CTest shows a test's output only when it ends: a long test says how far it
# is on descriptor 3, this script's own output.
export PROGRESS_FD=3
presets=(host host-asan host-large dos board)
if [ -z "$quick" ]; then
    # The web page's test (with the dos preset's) needs Node and Chromium.
    scripts/setup.sh node browser
else
    presets=(host)
fi
for preset in "${presets[@]}"; do
    echo "== $preset"
    scripts/build.sh "$preset"
    if [ "$preset" = dos ]; then
        # DOSBox runs in emulated real time: its preset caps the parallel runs.
        ctest --preset "$preset" 3>&1
    else
        ctest --preset "$preset" -j "$jobs" 3>&1
    fi
done
[ -z "$quick" ] || exit 0

echo "== fuzzing"
scripts/fuzz.sh 60
scripts/fuzz.sh 20 fuzz-large

echo "== static analysis"
scripts/lint.sh
