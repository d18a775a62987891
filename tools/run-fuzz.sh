#!/usr/bin/env bash
# Builds every libFuzzer target registered in fuzz/CMakeLists.txt with clang
# under AddressSanitizer and UndefinedBehaviorSanitizer, then runs each for
# FUZZ_SECONDS (default 60) from the seed corpus. A crash fails the script and
# prints the input that reproduces it and how to run it again.
#
#   FUZZ_SECONDS=1200 FUZZ_JOBS=2 tools/run-fuzz.sh [TARGET...]
#
# FUZZ_JOBS runs that many fuzzing processes per target; corpora grow in
# build-fuzz/corpus/<target>, crashes land in build-fuzz/crashes/<target>.
# Add the input of each finding to fuzz/regressions/<target>/ once fixed.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-60}
fuzz_jobs=${FUZZ_JOBS:-1}
build=${FUZZ_BUILD_DIR:-build-fuzz}
# The whole core is instrumented for coverage and checked; only the targets
# link libFuzzer's main.
flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer -g"

CC=clang-14 CXX=clang++-14 cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKORVUS_FUZZ=ON -DKORVUS_TESTS=OFF -DKORVUS_BENCHMARKS=OFF -DKORVUS_WERROR=ON \
  -DCMAKE_CXX_FLAGS="$flags" >/dev/null
mapfile -t targets < <(grep -v '^$' "$build/fuzzers.txt")
[ $# -gt 0 ] && targets=("$@")
cmake --build "$build" -j"${FUZZ_BUILD_JOBS:-$(nproc)}" --target "${targets[@]}" seed_writer

fuzz/make_seeds.sh "$build/seeds" "$build/seed_writer"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export LSAN_OPTIONS=suppressions="$PWD/tools/lsan-suppressions.txt"
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
failed=()
for target in "${targets[@]}"; do
  corpus="$build/corpus/$target"
  crashes="$build/crashes/$target"
  mkdir -p "$corpus" "$crashes"
  # Seeds, and the inputs of earlier findings (fuzz/regressions/<target>),
  # which every run replays first.
  seeds=""
  for directory in "$build/seeds/$target" "fuzz/regressions/$target"; do
    [ -d "$directory" ] && seeds+=" $directory"
  done
  echo "== fuzzing $target for ${seconds}s ($fuzz_jobs job(s))"
  log="$build/$target.log"
  if "$build/$target" -max_total_time="$seconds" -timeout=25 -rss_limit_mb=2048 \
    -artifact_prefix="$PWD/$crashes/" -jobs="$fuzz_jobs" -workers="$fuzz_jobs" \
    -print_final_stats=1 "$corpus" $seeds >"$log" 2>&1; then
    grep -h -E '^Done [0-9]+ runs' "$log" fuzz-*.log 2>/dev/null | sort -u || true
  else
    failed+=("$target")
    cat "$log" fuzz-*.log 2>/dev/null | tail -n 60
  fi
  rm -f fuzz-*.log
  for input in "$crashes"/*; do
    [ -e "$input" ] || continue
    failed+=("$target")
    echo "reproducer: $input (base64 below); run again with: $build/$target $input"
    base64 "$input" | head -c 4000
    echo
  done
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzzing found faults in: $(printf '%s\n' "${failed[@]}" | sort -u | tr '\n' ' ')"
  exit 1
fi
echo "fuzzing: no faults in ${targets[*]}"
