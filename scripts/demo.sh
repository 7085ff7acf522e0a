#!/usr/bin/env bash
# Sets up what is missing, builds the demonstration and runs it in this
# terminal, which must be at least 80 x 25. Escape ends it.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/build.sh host demo_host
exec build/host/demo
