# Sourced by the korvus-convert benchmarks: make_bench_archive BUILD FILES NAME
# makes a scratch folder $work (in memory where it can, removed at exit) with
# FILES soundfiles of 1 to 5 minutes in $work/in, and sets total_seconds to
# their play time.
make_bench_archive() {
  local build=$1 files=$2 name=$3 scratch=/tmp i seconds
  [ -d /dev/shm ] && [ -w /dev/shm ] && scratch=/dev/shm
  work=$(mktemp -d "$scratch/$name.XXXXXX")
  trap 'rm -rf "$work"' EXIT
  mkdir -p "$work/in"
  total_seconds=0
  for i in $(seq "$files"); do
    seconds=$((60 + (i * 97) % 241))  # 1 to 5 minutes, spread evenly
    total_seconds=$((total_seconds + seconds))
    "$build/korvus-make-bench-file" $seconds 0 "$work/in/$(printf 'song%03d' "$i").kvs"
  done
}
