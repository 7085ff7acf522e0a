#!/usr/bin/env bash
# Sets up what is missing, configures a preset and builds it whole or only
# the targets named:
#
#   scripts/build.sh [--quiet] PRESET [TARGET...]
#
# PRESET is a build preset of CMakePresets.json (a name it lacks is met
# with their list). --quiet shows the build's output only when it built
# something or failed. Builds with as many jobs as the machine has cores,
# or JOBS when set.
set -euo pipefail
. "$(dirname "$0")/args.sh"
help_asked "$@"
cd "$(dirname "$0")/.."

quiet=
if [ "${1:-}" = --quiet ]; then
    quiet=1
    shift
fi
[ $# -ge 1 ] || refuse "no preset named"
case $1 in -*) refuse "unknown option: $1" ;; esac
presets=$(sed -n 's/^ *{"name": "\([^"]*\)", "configurePreset".*/\1/p' CMakePresets.json)
grep -qx -- "$1" <<<"$presets" || refuse "no preset '$1'; the presets: $(echo $presets)"
preset=$1
shift
for target in "$@"; do
    case $target in -*) refuse "unknown option: $target" ;; esac
done
targets=()
[ $# -eq 0 ] || targets=(--target "$@")

scripts/setup.sh
cmake --preset "$preset" >/dev/null
build=(cmake --build --preset "$preset" -j "${JOBS:-$(nproc)}" ${targets[@]+"${targets[@]}"})
if [ -z "$quiet" ]; then
    exec "${build[@]}"
fi
log=$(mktemp)
trap 'rm -f "$log"' EXIT
if ! "${build[@]}" >"$log" 2>&1; then
    cat "$log" >&2
    exit 1
fi
if grep -qE '^\[ *[0-9]+%\] (Building|Linking)' "$log"; then
    cat "$log"
fi
