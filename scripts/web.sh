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
cd "$(dirname "$0")/.."

usage() {
    echo "usage: scripts/web.sh [--port PORT | --static DIR]" >&2
    exit 2
}

port=0
static=
case $# in
0) ;;
1)
    [ "$1" = --help ] || [ "$1" = -h ] || usage
    sed -n '2,/^set -euo/{/^set -euo/d;s/^# \{0,1\}//;p}' "$0"
    exit 0
    ;;
2)
    case $1 in
    --port) [[ $2 =~ ^[0-9]+$ ]] && [ "$2" -ge 1 ] && [ "$2" -le 65535 ] || usage
            port=$2 ;;
    --static) [ -n "$2" ] || usage
              static=$2 ;;
    *) usage ;;
    esac
    ;;
*) usage ;;
esac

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
