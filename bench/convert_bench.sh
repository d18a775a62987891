#!/usr/bin/env bash
# korvus-convert on a folder of soundfiles of 1 to 5 minutes (200 by
# default): its wall time with one worker per core against the sum of the
# files' own CPU times (each converted alone, by a run with one worker)
# divided by the workers, and its peak memory per worker.
#   bench/convert_bench.sh [BUILD_DIR] [FILES] [JOBS]   (default: build, 200, nproc)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
files=${2:-200}
jobs=${3:-$(nproc)}
cmake --build "$build" -j"$(nproc)" --target korvus-convert korvus-run-usage korvus-make-bench-file \
  >/dev/null
. bench/bench_archive.sh
make_bench_archive "$build" "$files" korvus-convert-bench

# Each file alone, one after the other, with one worker: the CPU time it
# costs, and the memory of a process with one worker.
cpu_sum=0
max_single_mb=0
for file in "$work"/in/*.kvs; do
  usage=$("$build/korvus-run-usage" "$build/korvus-convert" --quiet --jobs=1 \
            --output-dir="$work/single" "$file")
  cpu_sum=$(echo "$usage" | awk -v sum="$cpu_sum" '{ for (i = 1; i <= NF; i++) {
      split($i, kv, "="); v[kv[1]] = kv[2] } printf "%.3f", sum + v["user_s"] + v["system_s"] }')
  max_single_mb=$(echo "$usage" | awk -v m="$max_single_mb" '{ for (i = 1; i <= NF; i++) {
      split($i, kv, "="); v[kv[1]] = kv[2] } printf "%.1f", (v["max_rss_mb"] > m ? v["max_rss_mb"] : m) }')
  rm -rf "$work/single"
done

load=$(cut -d' ' -f1-3 /proc/loadavg)
usage=$("$build/korvus-run-usage" "$build/korvus-convert" --quiet --jobs="$jobs" \
          --output-dir="$work/all" "$work/in")
echo "$files files, $((total_seconds / 60)) minutes of sound, $jobs workers; load average before: $load"
echo "$usage" | awk -v cpu="$cpu_sum" -v jobs="$jobs" -v single="$max_single_mb" \
    -v audio="$total_seconds" '{
  for (i = 1; i <= NF; i++) { split($i, kv, "="); v[kv[1]] = kv[2] }
  ideal = cpu / jobs
  printf "single files: %.2f s of CPU in all, %.2f s divided by the workers\n", cpu, ideal
  printf "korvus-convert: %.2f s wall (%.0fx real time), %.2f times the ideal (goal: at most 1.3)\n",
         v["wall_s"], audio / v["wall_s"], v["wall_s"] / ideal
  printf "korvus-convert used %.2f s of CPU, %.2f times the single files%s\n",
         v["user_s"] + v["system_s"], (v["user_s"] + v["system_s"]) / cpu,
         " (above 1: the workers slow each other, or the machine is busy)"
  printf "memory: %.1f MB peak in all, %.1f MB per worker; one file alone: %.1f MB (goal: at most 50 per worker)\n",
         v["max_rss_mb"], v["max_rss_mb"] / jobs, single
}'
