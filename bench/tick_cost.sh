#!/usr/bin/env bash
# Instructions per timer tick of the play loop, counted by callgrind (so the
# machine's load does not enter): korvus renders 60 s of speaker sound (type
# 0, 29828 ticks a second) and of card sound (14914 a second) on one thread,
# and the count is
#
#   (run_player inclusive - engine_started inclusive - VirtualPc::end_batch
#    inclusive) / ticks
#
# that is the play loop, the pump's waits, the interrupt deliveries, the
# tick handlers and every port access they make, without the start-up (the
# renderer's tables, the mask counter's search) and without the renderer,
# which takes the level changes once per batch. The ticks are the "irq 0"
# lines of a port log of the same run.
#   bench/tick_cost.sh [BUILD_DIR] [SECONDS]    (default: build, 60)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
seconds=${2:-60}
command -v valgrind >/dev/null || { echo "tick_cost.sh: needs valgrind" >&2; exit 1; }
cmake --build "$build" -j6 --target korvus korvus-make-bench-file >/dev/null
work=$(mktemp -d /tmp/korvus-tick-cost.XXXXXX)
trap 'rm -rf "$work"' EXIT
"$build/korvus-make-bench-file" "$seconds" 0 "$work/file.kvs"

inclusive() {  # the largest inclusive count of the functions matching $2 in $1
  grep -E "$2" "$1" | awk '{ gsub(",", "", $1); if ($1 + 0 > best) best = $1 + 0 } END { print best + 0 }'
}

for device in speaker card; do
  options=""
  [ $device = card ] && options=S
  "$build/korvus" --jobs=1 --quiet --output="$work/out.wav" --port-log="$work/ports.log" \
    "$work/file.kvs" $options >/dev/null 2>&1
  ticks=$(grep -c ' irq 0$' "$work/ports.log")
  valgrind --tool=callgrind --callgrind-out-file="$work/callgrind.out" \
    "$build/korvus" --jobs=1 --quiet --output="$work/out.wav" "$work/file.kvs" $options \
    >/dev/null 2>&1
  callgrind_annotate --inclusive=yes --threshold=100 "$work/callgrind.out" 2>/dev/null \
    >"$work/annotated"
  loop=$(inclusive "$work/annotated" 'korvus::run_player\(')
  started=$(inclusive "$work/annotated" '::engine_started\(')
  batches=$(inclusive "$work/annotated" 'VirtualPc::end_batch\(')
  total=$(inclusive "$work/annotated" 'PROGRAM TOTALS')
  awk -v d=$device -v l="$loop" -v s="$started" -v b="$batches" -v t="$ticks" -v all="$total" \
      -v secs="$seconds" 'BEGIN {
    printf "%-8s %8d ticks  %6.1f instructions a tick  (whole run %.2f M instructions an output second)\n",
           d, t, (l - s - b) / t, all / secs / 1e6 }'
done
