#!/usr/bin/env bash
# Sets up what is missing, builds the demonstration and runs it in this
# terminal, which must be at least 80 x 25. Escape ends it.
#
#   scripts/demo.sh
set -euo pipefail
. "$(dirname "$0")/args.sh"
help_asked "$@"
no_arguments "$@"
cd "$(dirname "$0")/.."

scripts/build.sh --quiet host demo_host
exec build/host/demo
