#!/usr/bin/env bash
# What a render's threads cost and give, as ratios to one thread in the same
# run: 10 minutes of speaker and of card sound rendered to WAV by korvus with
# --jobs=1, 2 and 3 and with its own choice, taking turns, so that the
# machine's load falls on all alike. Prints for each the median wall time
# and CPU time (user + system) and their ratios to --jobs=1's medians,
# with the load average and the runnable tasks before and after.
#   bench/threads.sh [BUILD_DIR] [RUNS]    (default: build, 9)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
runs=${2:-9}
cmake --build "$build" -j6 --target korvus korvus-run-usage korvus-make-bench-file >/dev/null
scratch=/tmp
[ -d /dev/shm ] && [ -w /dev/shm ] && scratch=/dev/shm
work=$(mktemp -d "$scratch/korvus-threads.XXXXXX")
trap 'rm -rf "$work"' EXIT
"$build/korvus-make-bench-file" 600 0 "$work/ten.kvs"

choices=(1 2 3 auto)
median() { sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }
echo "load average and runnable/all tasks before: $(cut -d' ' -f1-4 /proc/loadavg)"
for device in speaker card; do
  options=""
  [ $device = card ] && options=S
  : >"$work/times"
  for run in $(seq "$runs"); do
    for choice in "${choices[@]}"; do
      thread_option=""
      [ "$choice" != auto ] && thread_option=--jobs=$choice
      out="$work/out-$choice-$run.wav"
      # shellcheck disable=SC2086
      "$build/korvus-run-usage" "$build/korvus" --quiet $thread_option --output="$out" \
        "$work/ten.kvs" $options 2>/dev/null >"$work/usage" </dev/null || true
      rm -f "$out"
      sed -n 's/.*wall_s=\([0-9.]*\) user_s=\([0-9.]*\) system_s=\([0-9.]*\).*/\1 \2 \3/p' \
        "$work/usage" | awk -v c="$choice" '{ print c, $1, $2 + $3 }' >>"$work/times"
    done
  done
  one_wall=$(awk '$1 == "1" { print $2 }' "$work/times" | median)
  one_cpu=$(awk '$1 == "1" { print $3 }' "$work/times" | median)
  for choice in "${choices[@]}"; do
    wall=$(awk -v c="$choice" '$1 == c { print $2 }' "$work/times" | median)
    cpu=$(awk -v c="$choice" '$1 == c { print $3 }' "$work/times" | median)
    awk -v d=$device -v c="$choice" -v w="$wall" -v u="$cpu" -v ow="$one_wall" -v ou="$one_cpu" \
      'BEGIN { printf "%-7s threads %-4s  wall %6.3f s (%5.2fx one thread)  CPU %6.3f s (%5.2fx)\n",
               d, c, w, w / ow, u, u / ou }'
  done
done
echo "median of $runs runs each; load average and tasks after: $(cut -d' ' -f1-4 /proc/loadavg)"
