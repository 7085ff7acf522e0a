#!/usr/bin/env bash
# Sets up what is missing, then writes the scheduling trace of the
# demonstration's first SECONDS (10 when left out) of simulated time:
# out/demo.json for Perfetto, out/demo.vcd for GTKWave, and
# out/demo-timeline.png, a picture of its first 4 seconds.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-10}
scripts/build.sh host demo_trace
mkdir -p out
OS_TRACE=out/demo.json,out/demo.vcd build/host/demo-trace "$seconds"
end=$(( seconds < 4 ? seconds : 4 ))
tools/trace/timeline.py out/demo.json out/demo-timeline.png --end "$end" --zoom 1.01 \
    --title "The demonstration's first $end seconds"
