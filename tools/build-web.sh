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

# libebur128, for the page's loudness matching, compiled into the .wasm from
# Debian's source package: apt fetches it (checked against Debian's signed
# index) through a source list of its own, so the machine's is not changed.
ebur128_version=1.2.6
ebur128_source=$PWD/build-web-deps/libebur128-$ebur128_version
if [ ! -f "$ebur128_source/ebur128/ebur128.c" ]; then
  apt_dir=$PWD/build-web-deps/apt
  mkdir -p "$apt_dir/lists/partial" "$apt_dir/sources"
  cat >"$apt_dir/sources/debian-source.sources" <<'SOURCES'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
  apt_options=(-o Dir::Etc::SourceList=/dev/null -o Dir::Etc::SourceParts="$apt_dir/sources"
    -o Dir::State::Lists="$apt_dir/lists" -o APT::Sandbox::User=root)
  apt-get "${apt_options[@]}" -qq update
  (cd "$PWD/build-web-deps" &&
    apt-get "${apt_options[@]}" -qq source --download-only "libebur128=$ebur128_version-1" &&
    tar xzf "libebur128_$ebur128_version.orig.tar.gz")
fi

build=build-web
dist=web/dist
if [ "$simd" = OFF ]; then
  build=build-web-scalar
  dist=web/dist-scalar
fi
[ -n "$dist_given" ] && dist=$dist_given
emcmake cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DKORVUS_WEB_SIMD="$simd" \
  -DKORVUS_EBUR128_SOURCE="$ebur128_source" >/dev/null
cmake --build "$build" -j"${JOBS:-$(nproc)}"

rm -rf "$dist"
mkdir -p "$dist"
cp web/index.html "$build/korvus.js" "$build/korvus.wasm" "$dist/"
cp examples/demo.kvs "$dist/demo.kvs"
echo "$dist: $(cd "$dist" && ls | tr '\n' ' ')"
