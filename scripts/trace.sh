#!/usr/bin/env bash
# Sets up what is missing, then writes the scheduling trace of the
# demonstration's first SECONDS (10 when left out, up to 3600) of simulated
# time: out/demo.json for Perfetto, out/demo.vcd for GTKWave, and
# out/demo-timeline.png, a picture of its first 4 seconds.
#
#   scripts/trace.sh [SECONDS]
set -euo pipefail
. "$(dirname "$0")/args.sh"
help_asked "$@"
[ $# -le 1 ] || refuse "unknown argument: $2"
seconds=${1:-10}
whole_number SECONDS "$seconds" 1 3600
cd "$(dirname "$0")/.."

scripts/build.sh --quiet host demo_trace
mkdir -p out
OS_TRACE=out/demo.json,out/demo.vcd build/host/demo-trace "$seconds"
end=$(( seconds < 4 ? seconds : 4 ))
tools/trace/timeline.py out/demo.json out/demo-timeline.png --end "$end" --zoom 1.01 \
    --title "The demonstration's first $end seconds"
