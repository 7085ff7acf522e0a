#!/usr/bin/env bash
# Sets up what is missing, builds DEMO.COM and remakes the front page's
# picture of it, docs/demo-screen.png, from a real run in DOSBox without a
# window: its text screen after SECONDS (25 when left out, up to 300).
#
#   scripts/demo-picture.sh [SECONDS]
set -euo pipefail
. "$(dirname "$0")/args.sh"
help_asked "$@"
[ $# -le 1 ] || refuse "unknown argument: $2"
seconds=${1:-25}
whole_number SECONDS "$seconds" 1 300
cd "$(dirname "$0")/.."

scripts/build.sh --quiet dos demo runner
PYTHONDONTWRITEBYTECODE=1 tools/screen_picture.py build/dos/DEMO.COM \
    build/dos/tests/dos/RUNNER.COM "$seconds" docs/demo-screen.png
echo "demo-picture: docs/demo-screen.png, DEMO.COM's screen after $seconds s"
