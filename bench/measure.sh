#!/usr/bin/env bash
# Times whole runs of the real binary: 10 minutes of speaker and of Sound
# Blaster sound rendered to WAV (median of 5 runs each), and 30 seconds of
# live playback on SDL's dummy driver (CPU time and peak memory).
#   bench/measure.sh [BUILD_DIR]    (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
cmake --build "$build" -j"$(nproc)" --target korvus korvus-run-usage korvus-make-bench-file >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/korvus-make-bench-file" 600 0 "$work/ten.kvs"
"$build/korvus-make-bench-file" 30 0 "$work/thirty.kvs"

median_wall() {  # prints the median wall time of 5 runs of the command
  for run in 1 2 3 4 5; do
    "$build/korvus-run-usage" "$@" | sed -n 's/.*wall_s=\([0-9.]*\).*/\1/p'
  done | sort -n | sed -n 3p
}

for device in speaker blaster; do
  options=""
  [ $device = blaster ] && options=S
  wall=$(median_wall "$build/korvus" --output="$work/out.wav" "$work/ten.kvs" $options)
  ratio=$(awk -v w="$wall" 'BEGIN { printf "%.0f", 600 / w }')
  echo "render 10 min $device to WAV: median ${wall} s, ${ratio}x real time"
done

usage=$(SDL_AUDIODRIVER=dummy "$build/korvus-run-usage" "$build/korvus" --quiet "$work/thirty.kvs" \
          </dev/null 2>/dev/null | tail -n 1)
echo "live 30 s on the dummy driver: $usage" |
  awk '{ print; for (i = 1; i <= NF; i++) { split($i, kv, "="); v[kv[1]] = kv[2] }
         printf "  CPU: %.2f %% of a core\n", 100 * (v["user_s"] + v["system_s"]) / v["wall_s"] }'
