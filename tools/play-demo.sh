#!/usr/bin/env bash
# Plays the bundled demo live; where no audio device can be opened (korvus
# then says why and ends with status 1), renders it to demo.wav instead.
set -uo pipefail
cd "$(dirname "$0")/.."
build/korvus examples/demo.kvs
status=$?
if [ $status -eq 1 ]; then
  build/korvus --output=demo.wav examples/demo.kvs >/dev/null || exit 1
  echo "No audio device could be opened here, so the demo was rendered to demo.wav instead."
  exit 0
fi
exit $status
