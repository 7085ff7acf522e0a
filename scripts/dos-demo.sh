#!/usr/bin/env bash
# Sets up what is missing, builds the DOS program build/dos/DEMO.COM and runs
# it in a DOSBox window (a graphical session is needed). Escape ends the
# program and DOSBox with it.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh

cmake --preset dos >/dev/null
cmake --build --preset dos --target demo
# DOSBox mounts the program's folder as C:, runs it, and exits after it.
exec dosbox build/dos/DEMO.COM -exit
