#!/usr/bin/env bash
# Serves the web player on this machine only, at http://127.0.0.1:PORT/.
#   tools/serve-web.sh [--port PORT] [DIR]    default: port 8015, DIR web/dist
set -euo pipefail
cd "$(dirname "$0")/.."
port=8015
if [ "${1:-}" = "--port" ]; then
  port=$2
  shift 2
fi
dir=${1:-web/dist}
if [ ! -f "$dir/index.html" ]; then
  echo "serve-web: no index.html in $dir; run tools/build-web.sh first." >&2
  exit 1
fi
echo "Serving $dir at http://127.0.0.1:$port/ (Ctrl-C stops)" >&2
exec python3 -m http.server --bind 127.0.0.1 --directory "$dir" "$port"
