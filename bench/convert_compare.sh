#!/usr/bin/env bash
# korvus-convert beside GNU parallel running korvus once per file, in the
# same run: a folder of soundfiles of 1 to 5 minutes converted to FLAC with
# 4, 8 and 15 workers (or those given) by both, taking turns, so that the
# machine's load falls on both alike. Prints the medians of the wall times,
# korvus-convert's ratio to parallel's, and its efficiency: the sum of the
# files' CPU times (each converted alone, with one worker, in the same run)
# divided by the workers, over its wall time. Installs GNU parallel
# (Debian's package) when it is missing.
#   bench/convert_compare.sh [BUILD_DIR] [FILES] [RUNS] [WORKERS...]
#   (default: build, 60, 3, 4 8 15)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
files=${2:-60}
runs=${3:-3}
shift $(($# < 3 ? $# : 3))
workers=("$@")
[ ${#workers[@]} -gt 0 ] || workers=(4 8 15)
if ! command -v parallel >/dev/null; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends parallel >/dev/null
fi
cmake --build "$build" -j6 --target korvus korvus-convert korvus-run-usage korvus-make-bench-file \
  >/dev/null
. bench/bench_archive.sh
make_bench_archive "$build" "$files" korvus-convert-compare
korvus=$(realpath "$build/korvus")

usage_field() {  # the value of field $1 in the korvus-run-usage line $2
  echo "$2" | tr ' ' '\n' | sed -n "s/^$1=//p"
}
median() { sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }

echo "load average and runnable/all tasks before: $(cut -d' ' -f1-4 /proc/loadavg)"
: >"$work/times"
for run in $(seq "$runs"); do
  # The files' own CPU time, each alone with one worker.
  cpu_sum=0
  for file in "$work"/in/*.kvs; do
    usage=$("$build/korvus-run-usage" "$build/korvus-convert" --quiet --jobs=1 \
      --output-dir="$work/single" "$file")
    cpu_sum=$(awk -v s="$cpu_sum" -v u="$(usage_field user_s "$usage")" \
      -v k="$(usage_field system_s "$usage")" 'BEGIN { printf "%.3f", s + u + k }')
    rm -rf "$work/single"
  done
  echo "cpu $cpu_sum" >>"$work/times"
  for jobs in "${workers[@]}"; do
    usage=$("$build/korvus-run-usage" "$build/korvus-convert" --quiet --jobs="$jobs" \
      --output-dir="$work/convert" "$work/in")
    echo "convert-$jobs $(usage_field wall_s "$usage")" >>"$work/times"
    rm -rf "$work/convert"
    mkdir -p "$work/parallel"
    usage=$("$build/korvus-run-usage" parallel -j"$jobs" \
      "$korvus" --quiet --output="$work/parallel/{/.}.flac" {} ::: "$work"/in/*.kvs)
    echo "parallel-$jobs $(usage_field wall_s "$usage")" >>"$work/times"
    rm -rf "$work/parallel"
  done
done
cpu=$(awk '$1 == "cpu" { print $2 }' "$work/times" | median)
echo "$files files, $((total_seconds / 60)) minutes of sound; the files alone: $cpu s of CPU (median)"
for jobs in "${workers[@]}"; do
  convert=$(awk -v k="convert-$jobs" '$1 == k { print $2 }' "$work/times" | median)
  parallel=$(awk -v k="parallel-$jobs" '$1 == k { print $2 }' "$work/times" | median)
  awk -v j="$jobs" -v c="$convert" -v p="$parallel" -v cpu="$cpu" 'BEGIN {
    printf "%2d workers: korvus-convert %6.2f s, parallel + korvus %6.2f s: %.2fx; efficiency %3.0f %%\n",
           j, c, p, c / p, 100 * cpu / j / c }'
done
echo "medians of $runs runs each; load average and tasks after: $(cut -d' ' -f1-4 /proc/loadavg)"
