#!/usr/bin/env bash
# Builds the web player into web/dist: index.html, korvus.js (one module for
# the page, its Worker and its AudioWorklet), korvus.wasm, and the demo.
# Installs Debian's emscripten first when it is missing. Safe to run again.
#   tools/build-web.sh [--scalar] [--dist DIR]
# --scalar builds the renderer without WebAssembly SIMD into web/dist-scalar,
# for browsers without it and to check that both give the same samples.
# --dist puts the bundle into DIR instead (the korvus-web package's build).
set -euo pipefail
simd=ON
dist_given=""
while [ $# -gt 0 ]; do
  case $1 in
    --scalar) simd=OFF ;;
    --dist) dist_given=$(realpath -m "$2"); shift ;;
    *) echo "build-web: unknown argument '$1'" >&2; exit 2 ;;
  esac
  shift
done
cd "$(dirname "$0")/.."

if ! command -v emcc >/dev/null; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends emscripten
fi
# Emscripten's JavaScript optimiser finds its packages there with this
# machine's node.
export NODE_PATH=/usr/share/nodejs

build=build-web
dist=web/dist
if [ "$simd" = OFF ]; then
  build=build-web-scalar
  dist=web/dist-scalar
fi
[ -n "$dist_given" ] && dist=$dist_given
emcmake cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DKORVUS_WEB_SIMD="$simd" >/dev/null
cmake --build "$build" -j"${JOBS:-$(nproc)}"

rm -rf "$dist"
mkdir -p "$dist"
cp web/index.html "$build/korvus.js" "$build/korvus.wasm" "$dist/"
cp examples/demo.kvs "$dist/demo.kvs"
echo "$dist: $(cd "$dist" && ls | tr '\n' ' ')"
