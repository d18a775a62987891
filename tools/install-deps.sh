#!/usr/bin/env bash
# Installs everything korvus needs to build, test and play, from Debian's
# packages. Safe to run again: only what is missing is installed.
set -euo pipefail
packages=()
# Building korvus and its tests and benchmarks.
packages+=(build-essential cmake pkg-config libsndfile1-dev libsdl2-dev libsoxr-dev)
packages+=(libgtest-dev libgmock-dev libbenchmark-dev)
# Fuzzing and the sanitizer build: clang with its fuzzer and sanitizer runtimes.
packages+=(clang libclang-rt-14-dev)
# Real recordings for the encoder's round-trip quality test: speech
# (alsa-utils, GPL-2+) and a ringtone (sound-theme-freedesktop, GPL-2+).
packages+=(alsa-utils sound-theme-freedesktop)
# Remaking the demo soundfile (examples/make-demo-source.sh): the spoken sentence.
packages+=(espeak-ng)

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
    missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
