#!/usr/bin/env bash
# Counts the graph cycles that a player loses on a private PipeWire: each
# run plays the 8 s bench file while pw-record (real-time where the system
# allows it, so that its own losses stay out of the count) records the null
# sink at LATENCY, and the recording is matched against korvus's file render
# block by block. Samples that a player did not deliver in time show as
# silence slipped in ("gained"); samples the recording missed, as "lost".
# Load the machine alongside to see the difference, for instance
#   taskset -c 11-14 stress-ng --cpu 4 & taskset -c 11-14 bench/pipewire_dropouts.sh build 6
#
#   bench/pipewire_dropouts.sh [BUILD_DIR [RUNS [LATENCY [PLAYERS]]]]
#   (default: build 6 5ms "korvus pw-play")
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(cd "${1:-build}" && pwd)
runs=${2:-6}
latency=${3:-5ms}
players=${4:-korvus pw-play}
cmake --build "$build" --target korvus korvus-make-bench-file >/dev/null

work=$(mktemp -d "${TMPDIR:-/tmp}/korvus-pipewire-dropouts.XXXXXX")
chmod 700 "$work"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

"$build/korvus-make-bench-file" 8 4 "$work/long.kvs"
"$build/korvus" --output="$work/long.wav" --rate=48000 "$work/long.kvs" >/dev/null

# The same private server as the live tests' (tests/live_server/sound_server.cpp).
export XDG_RUNTIME_DIR=$work PIPEWIRE_RUNTIME_DIR=$work PIPEWIRE_REMOTE=pipewire-0 HOME=$work
export XDG_CONFIG_HOME=$work/config XDG_STATE_HOME=$work/state
export DBUS_SESSION_BUS_ADDRESS=unix:path=$work/bus PULSE_SERVER=unix:$work/no-pulseaudio
mkdir -p "$work/config/pipewire/pipewire.conf.d"
cat >"$work/config/pipewire/pipewire.conf.d/korvus-null-sink.conf" <<'EOF'
context.properties = { default.clock.rate = 48000 default.clock.allowed-rates = [ 48000 ] }
context.objects = [
  { factory = adapter args = { factory.name = support.null-audio-sink node.name = korvus-null
    media.class = Audio/Sink audio.position = [ MONO ] audio.rate = 48000 object.linger = true } }
]
EOF
dbus-daemon --session --nofork --nopidfile --address="$DBUS_SESSION_BUS_ADDRESS" >/dev/null 2>&1 &
pids+=($!)
pipewire >"$work/pipewire.log" 2>&1 &
pids+=($!)
until [ -S "$work/pipewire-0" ]; do sleep 0.1; done
wireplumber >"$work/wireplumber.log" 2>&1 &
pids+=($!)
until pw-metadata 0 default.audio.sink 2>/dev/null | grep -q korvus-null; do sleep 0.1; done

realtime=()
chrt -f 1 true 2>/dev/null && realtime=(chrt -f 1)
[ ${#realtime[@]} -gt 0 ] || echo "(the recorder runs at normal priority: its losses count too)"
echo "player run gained lost (samples; 8 s at 48 kHz, recorded at $latency)"
for run in $(seq "$runs"); do
  for player in $players; do
    "${realtime[@]}" stdbuf -o0 pw-record --target korvus-null --rate 48000 --channels 1 \
      --format s16 --latency "$latency" - >"$work/heard.raw" 2>/dev/null &
    recorder=$!
    sleep 0.5
    case $player in
      korvus) "$build/korvus" --audio-driver=pipewire "$work/long.kvs" >/dev/null 2>&1 ;;
      pw-play) pw-play "$work/long.wav" ;;
      *) echo "unknown player $player" >&2; exit 2 ;;
    esac
    sleep 0.3
    kill -INT "$recorder"
    wait "$recorder" || true
    python3 - "$work/heard.raw" "$work/long.wav" "$player $run" <<'EOF'
import sys, wave
heard = open(sys.argv[1], 'rb').read()
with wave.open(sys.argv[2]) as w:
    render = w.readframes(w.getnframes())
# Each 256-sample block of the render that holds sound, found in the
# recording exactly (the server converts nothing): a change in its offset
# is a slip.
block = 512
found = offset = None
gained = lost = 0
for at in range(0, len(render) - block, block):
    chunk = render[at:at + block]
    if chunk.count(0) == block:
        continue
    where = heard.find(chunk, max(0, (found or 0) - 40000))
    if where < 0 or where % 2:
        continue
    slip = (where - at) // 2
    if offset is not None and slip != offset:
        gained += max(0, slip - offset)
        lost += max(0, offset - slip)
    offset, found = slip, where
print(sys.argv[3], gained, lost)
EOF
  done
done
