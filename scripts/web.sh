#!/usr/bin/env bash
# Builds the DOS programs, their bundles and the web page that runs them
# (docs/web.md), then serves the page on 127.0.0.1 and says the address to
# open; Ctrl-C stops it. The browser loads nothing from anywhere else.
#
#   scripts/web.sh                serves it on a free port
#   scripts/web.sh --port PORT    on PORT
#   scripts/web.sh --static DIR   writes the page into DIR instead, for any
#                                 web server, and ends
set -euo pipefail
. "$(dirname "$0")/args.sh"
help_asked "$@"

port=0
static=
case $# in
0) ;;
2)
    case $1 in
    --port) whole_number PORT "$2" 1 65535
            port=$2 ;;
    --static) [ -n "$2" ] || refuse "--static needs a folder"
              static=$2 ;;
    *) refuse "unknown option: $1" ;;
    esac
    ;;
*) refuse "unknown arguments: $*" ;;
esac
cd "$(dirname "$0")/.."

scripts/setup.sh node
scripts/build.sh dos web
site=build/dos/web/site
if [ -n "$static" ]; then
    mkdir -p "$static"
    cp -R "$site/." "$static/"
    echo "web: the page is in $static; serve the folder with any web server and open index.html"
    exit 0
fi
echo "web: serving the page; open the address below (Ctrl-C stops it)"
exec node web/serve.mjs "$site" "$port"
