#!/usr/bin/env bash
# Renders a fixed set of runs (the four file types on the speaker and the
# card, the demo, volume options, one and three threads, no card) into DIR:
# each run's WAV, port log, stdout, stderr and status, and the same run again
# without the log. Two builds' sets that compare equal (bench/render_proof.sh
# BUILD DIR for each, then diff -r) show that a change to the virtual PC or
# the play loop left every access, every sample and every line of text as it
# was.
#   bench/render_proof.sh BUILD_DIR DIR [SECONDS]    (default: 3)
set -euo pipefail
[ $# -ge 2 ] || { echo "usage: bench/render_proof.sh BUILD_DIR DIR [SECONDS]" >&2; exit 2; }
build=$(realpath "$1")
mkdir -p "$2"
out=$(realpath "$2")
seconds=${3:-3}
cd "$(dirname "$0")/.."
cmake --build "$build" -j3 --target korvus korvus-make-bench-file >/dev/null
for type in 0 1 2 3; do
  "$build/korvus-make-bench-file" "$seconds" "$type" "$out/type$type.kvs"
done
cp examples/demo.kvs "$out/demo.kvs"

# name | host options | soundfile | player arguments
runs=(
  "t0-speaker|--jobs=1|type0.kvs|"
  "t1-speaker|--jobs=1|type1.kvs|"
  "t2-speaker|--jobs=1|type2.kvs|"
  "t3-speaker|--jobs=1|type3.kvs|"
  "t0-card|--jobs=1|type0.kvs|S"
  "t1-card|--jobs=1|type1.kvs|S"
  "t2-card|--jobs=1|type2.kvs|S"
  "t3-card|--jobs=1|type3.kvs|S"
  "t0-speaker-v3|--jobs=1|type0.kvs|V3"
  "t1-speaker-v7|--jobs=1|type1.kvs|V7"
  "t2-card-v5|--jobs=1|type2.kvs|S V5"
  "demo-speaker|--jobs=1|demo.kvs|"
  "demo-card|--jobs=1|demo.kvs|S"
  "demo-speaker-v2-jobs3|--jobs=3|demo.kvs|V2"
  "t3-card-jobs3|--jobs=3|type3.kvs|S"
  "t0-no-card|--jobs=1 --card=none|type0.kvs|S"
)
for run in "${runs[@]}"; do
  IFS='|' read -r name host file arguments <<<"$run"
  status=0
  # shellcheck disable=SC2086
  (cd "$out" && "$build/korvus" $host --verbose --output="$name.wav" \
    --port-log="$name.ports" "$file" $arguments >"$name.stdout" 2>"$name.stderr" \
    </dev/null) || status=$?
  echo "$status" >"$out/$name.status"
  # Without the log too: the unlogged accesses take paths of their own.
  status=0
  # shellcheck disable=SC2086
  (cd "$out" && "$build/korvus" $host --verbose --output="$name.unlogged.wav" "$file" \
    $arguments >"$name.unlogged.stdout" 2>"$name.unlogged.stderr" </dev/null) || status=$?
  echo "$status" >"$out/$name.unlogged.status"
done
echo "rendered ${#runs[@]} runs into $out"
