#!/usr/bin/env bash
# Sets up what is missing, configures a preset and builds it whole or only
# the targets named:
#
#   scripts/build.sh PRESET [TARGET...]
set -euo pipefail
cd "$(dirname "$0")/.."

if [ $# -lt 1 ]; then
    echo "usage: scripts/build.sh PRESET [TARGET...]" >&2
    exit 2
fi
preset=$1
shift
targets=()
[ $# -eq 0 ] || targets=(--target "$@")

scripts/setup.sh
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j "$(nproc)" "${targets[@]}"
