#!/usr/bin/env bash
# Builds the web player into web/dist: index.html, korvus.js (one module for
# the page, its Worker and its AudioWorklet), korvus.wasm, and the demo.
# Installs Debian's emscripten first when it is missing. Safe to run again.
#   tools/build-web.sh [--scalar]
# --scalar builds the renderer without WebAssembly SIMD into web/dist-scalar,
# for browsers without it and to check that both give the same samples.
set -euo pipefail
cd "$(dirname "$0")/.."
simd=ON
[ "${1:-}" = "--scalar" ] && simd=OFF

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
emcmake cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DKORVUS_WEB_SIMD="$simd" >/dev/null
cmake --build "$build" -j"${JOBS:-$(nproc)}"

rm -rf "$dist"
mkdir -p "$dist"
cp web/index.html "$build/korvus.js" "$build/korvus.wasm" "$dist/"
cp examples/demo.kvs "$dist/demo.kvs"
echo "$dist: $(cd "$dist" && ls | tr '\n' ' ')"
