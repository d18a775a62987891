#!/usr/bin/env bash
# Times whole runs of the real binary: 10 minutes of speaker and of Sound
# Blaster sound rendered to WAV on one thread and as korvus chooses (median
# and fastest of 9 runs each), and 30 seconds of live playback on SDL's
# dummy driver (CPU time and peak memory).
# The WAV goes to memory (/dev/shm) where there is one, so that the figure
# is korvus's and not the disk's.
#   bench/measure.sh [BUILD_DIR]    (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
cmake --build "$build" -j"$(nproc)" --target korvus korvus-run-usage korvus-make-bench-file >/dev/null
scratch=/tmp
[ -d /dev/shm ] && [ -w /dev/shm ] && scratch=/dev/shm
work=$(mktemp -d "$scratch/korvus-measure.XXXXXX")
trap 'rm -rf "$work"' EXIT
"$build/korvus-make-bench-file" 600 0 "$work/ten.kvs"
"$build/korvus-make-bench-file" 30 0 "$work/thirty.kvs"

walls() {  # prints the wall times of 9 runs of the command, fastest first
  for run in 1 2 3 4 5 6 7 8 9; do
    # Each run makes a new file, as a conversion does: replacing the last
    # run's output would add the freeing of its 57 MB to the time.
    rm -f "$work/out.wav"
    "$build/korvus-run-usage" "$@" | sed -n 's/.*wall_s=\([0-9.]*\).*/\1/p'
  done | sort -n
}

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
for device in speaker blaster; do
  options=""
  [ $device = blaster ] && options=S
  # One thread, then as korvus chooses for a long file (the virtual PC, the
  # renderer and the file's writing side by side).
  for threads in 1 auto; do
    thread_option=""
    [ $threads = 1 ] && thread_option=--jobs=1
    times=$(walls "$build/korvus" $thread_option --output="$work/out.wav" "$work/ten.kvs" $options)
    median=$(echo "$times" | sed -n 5p)
    fastest=$(echo "$times" | sed -n 1p)
    echo "render 10 min $device to WAV, threads $threads: median ${median} s," \
      "$(awk -v w="$median" 'BEGIN { printf "%.0f", 600 / w }')x real time;" \
      "fastest ${fastest} s, $(awk -v w="$fastest" 'BEGIN { printf "%.0f", 600 / w }')x"
  done
done

usage=$(SDL_AUDIODRIVER=dummy "$build/korvus-run-usage" "$build/korvus" --quiet "$work/thirty.kvs" \
          </dev/null 2>/dev/null | tail -n 1)
echo "live 30 s on the dummy driver: $usage" |
  awk '{ print; for (i = 1; i <= NF; i++) { split($i, kv, "="); v[kv[1]] = kv[2] }
         printf "  CPU: %.2f %% of a core\n", 100 * (v["user_s"] + v["system_s"]) / v["wall_s"] }'
