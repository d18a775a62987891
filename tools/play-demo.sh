#!/usr/bin/env bash
# Plays the bundled demo live; where no audio device can be opened, renders
# it to demo.wav instead and says so.
set -uo pipefail
cd "$(dirname "$0")/.."
korvus=build/korvus
demo=examples/demo.kvs
if "$korvus" "$demo" </dev/tty 2>/tmp/korvus-demo.$$ || [ $? -ne 1 ]; then
  cat /tmp/korvus-demo.$$ >&2; rm -f /tmp/korvus-demo.$$
  exit 0
fi
if grep -q -e "audio device" /tmp/korvus-demo.$$; then
  rm -f /tmp/korvus-demo.$$
  "$korvus" --output=demo.wav "$demo" && echo "No audio device could be opened: rendered the demo to demo.wav instead."
else
  cat /tmp/korvus-demo.$$ >&2; rm -f /tmp/korvus-demo.$$
  exit 1
fi
