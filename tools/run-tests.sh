#!/usr/bin/env bash
# Every test of the project, as CI runs them, in stages that fail early:
#
#   unit        the C++ sources' format (clang-format), then the unit-labelled
#               suites of a release build: a plain fault fails in seconds
#   release     the rest of the release build's ctest suites (label program),
#               in parallel
#   realtime    the suites that run against a real clock or a real sound server
#               (label realtime), one test at a time, after the parallel ones
#   browser     the web page in headless Chromium
#   sanitizers  the suites again under AddressSanitizer and UBSan
#   fuzz        every fuzz target for a while
#
# tests/CMakeLists.txt says how a test gets its label. Run tools/install-deps.sh first.
#
#   KORVUS_TEST_STAGES="unit release realtime browser sanitizers fuzz"  the stages (all)
#   FUZZ_SECONDS=60                                                    time per fuzz target
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
stages=${KORVUS_TEST_STAGES:-unit release realtime browser sanitizers fuzz}
wanted() { [[ " $stages " == *" $1 "* ]]; }

configure_release() { cmake -S . -B build-test -DKORVUS_WERROR=ON >/dev/null; }
build_release() {
  configure_release
  cmake --build build-test -j"$jobs"
  # Every test has one of the three labels: one without would run in no stage.
  local unlabelled
  unlabelled=$(ctest --test-dir build-test -N -LE '^(unit|program|realtime)$' | grep 'Test *#' || true)
  if [ -n "$unlabelled" ]; then
    echo "tests without a unit, program or realtime label (see tests/CMakeLists.txt):" >&2
    echo "$unlabelled" >&2
    exit 1
  fi
}

if wanted unit; then
  echo "== format (clang-format --dry-run over the tracked C++ files)"
  git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run -Werror
  echo "== unit tests (release build)"
  configure_release
  cmake --build build-test -j"$jobs" --target unit_tests
  ctest --test-dir build-test --output-on-failure -j"$jobs" -L '^unit$'
fi

if wanted release; then
  echo "== program tests (release build)"
  build_release
  # The unit tests again only when their own stage did not run.
  if wanted unit; then
    ctest --test-dir build-test --output-on-failure -j"$jobs" -L '^program$'
  else
    ctest --test-dir build-test --output-on-failure -j"$jobs" -LE '^realtime$'
  fi
fi

# Against the clock and real sound servers, one at a time and after the
# parallel suites, so that nothing else of the suite loads the machine.
if wanted realtime; then
  echo "== realtime tests (release build, serially)"
  wanted release || build_release
  ctest --test-dir build-test --output-on-failure -j1 -L '^realtime$'
fi

# The web page, built with Emscripten, in headless Chromium against the
# release build's korvus: once as shipped (WebAssembly SIMD) and once with
# the scalar renderer; both must give native korvus's samples exactly.
if wanted browser; then
  echo "== browser tests (web page, SIMD and scalar builds)"
  [ -x build-test/korvus ] || build_release
  tools/build-web.sh
  tools/build-web.sh --scalar
  node tests/web/browser_test.mjs --dist web/dist-scalar build-test/korvus
  node tests/web/browser_test.mjs --dist web/dist build-test/korvus
fi

# The same suites under AddressSanitizer and UndefinedBehaviorSanitizer: any
# report ends the test that made it and fails the stage. No benchmark runs
# here, since the sanitizers slow everything down.
if wanted sanitizers; then
  echo "== tests (AddressSanitizer and UndefinedBehaviorSanitizer)"
  sanitizers="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
  # Warnings are the release build's to check: the sanitizers make gcc warn of
  # its own headers (std::regex) falsely.
  # The benchmarks are built (the live server's tests use one of their
  # programs), never run.
  cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVUS_BENCHMARKS=ON \
    -DCMAKE_CXX_FLAGS="$sanitizers" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined"
  cmake --build build-asan -j"$jobs"
  export ASAN_OPTIONS=detect_leaks=1:halt_on_error=1:abort_on_error=1
  export LSAN_OPTIONS=suppressions="$PWD/tools/lsan-suppressions.txt"
  export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
  ctest --test-dir build-asan --output-on-failure -j"$jobs" -LE '^realtime$'
  # The live sink's and a live run's realtime tests, serially: they drive the
  # ring and the device's thread, where a memory fault would hide, and keep
  # to their time bounds alone even when instrumented. Not the live servers'
  # (LiveServer, LiveServerOpening), which time what reaches the sink to
  # tens of ms: instrumented code cannot promise that.
  ctest --test-dir build-asan --output-on-failure -j1 -L '^realtime$' -E '^LiveServer'
fi

# Every libFuzzer target, FUZZ_SECONDS each (tools/run-fuzz.sh).
if wanted fuzz; then
  echo "== fuzzing"
  FUZZ_SECONDS=${FUZZ_SECONDS:-60} tools/run-fuzz.sh
fi
