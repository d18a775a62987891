#!/usr/bin/env bash
# Installs everything korvus needs to build, test and play, from Debian's
# packages. Safe to run again: only what is missing is installed.
set -euo pipefail
packages=()
# Building korvus and its tests and benchmarks.
packages+=(build-essential cmake pkg-config libsndfile1-dev libsdl2-dev libsoxr-dev)
# Loudness measurement (EBU R 128) for --normalize and korvus-info --loudness.
packages+=(libebur128-dev)
packages+=(libgtest-dev libgmock-dev libbenchmark-dev)
# The format check of tools/run-tests.sh's unit stage (.clang-format).
packages+=(clang-format)
# korvus-info's --json output.
packages+=(nlohmann-json3-dev)
# Live playback's own PulseAudio stream: the client library's headers (the
# library itself is loaded at run time).
packages+=(libpulse-dev)
# Fuzzing and the sanitizer build: clang with its fuzzer and sanitizer runtimes.
packages+=(clang libclang-rt-14-dev)
# Installing and packaging: groff and man check the manual pages; CPack's .deb
# takes its dependencies from dpkg-shlibdeps, which needs file.
packages+=(groff-base man-db dpkg-dev file)
# The package test holds the .deb to lintian's pedantic checks.
packages+=(lintian)
# Real recordings for the encoder's round-trip quality test: speech
# (alsa-utils, GPL-2+) and a ringtone (sound-theme-freedesktop, GPL-2+).
packages+=(alsa-utils sound-theme-freedesktop)
# Remaking the demo soundfile (examples/make-demo-source.sh): the spoken sentence.
packages+=(espeak-ng)
# The same recordings and espeak-ng's speech make the material of the
# scramble-start finder's tests and of bench/scramble_accuracy.sh.
# sox makes the clipped, square-wave and one-sided material of
# bench/scramble_accuracy.sh, and soxi is bench/info_cost.sh's peer.
packages+=(sox)
# The live playback tests: a private PulseAudio server and its clients
# (pactl, parec, pacat), run headless by the tests themselves.
packages+=(pulseaudio pulseaudio-utils)
# PipeWire's daemon (and the library SDL loads for it): the live tests run it
# alone, without a session manager, as a server that never opens a stream.
packages+=(pipewire pipewire-bin)
# A whole private PipeWire for the live tests and figures: its session manager
# (WirePlumber, which links streams to the null sink) on a D-Bus session bus of
# its own (dbus-daemon); pw-record, pw-play and pw-metadata come with pipewire-bin.
packages+=(wireplumber dbus-daemon)

# The web page and its browser tests: Emscripten, headless Chromium, Python's
# http.server for tools/serve-web.sh, and Node.js with npm for puppeteer-core
# (Debian's, unless a node with npm is already there).
packages+=(emscripten chromium python3)
command -v npm >/dev/null || packages+=(nodejs npm)

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
    missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The browser tests' driver, puppeteer-core, as tests/web/package-lock.json pins it.
# A copy of the lock file in node_modules tells that it is installed as pinned.
web_tests="$(dirname "$0")/../tests/web"
if ! cmp -s "$web_tests/package-lock.json" "$web_tests/node_modules/.installed-lock.json"; then
  (cd "$web_tests" && npm ci --no-audit --no-fund --loglevel=error &&
    cp package-lock.json node_modules/.installed-lock.json)
fi
