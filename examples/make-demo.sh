#!/usr/bin/env bash
# Remakes examples/demo.kvs: espeak-ng speaks a sentence, the melody made by
# korvus-make-demo-source goes under it, and korvus-encode encodes the mix
# for the PC speaker at volume 9, as tools/play-demo.sh plays it.
# Run from the repository root after building (build/).
set -euo pipefail
cd "$(dirname "$0")/.."
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
espeak-ng -v en-us -s 150 -w "$work/speech.wav" \
  "This is korvus. It plays soundfiles on a virtual PC of its own, through the PC speaker or a Sound Blaster, and korvus encode makes new ones from any recording."
build/korvus-make-demo-source "$work/speech.wav" "$work/demo-source.wav"
build/korvus-encode "$work/demo-source.wav" examples/demo.kvs
