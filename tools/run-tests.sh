#!/usr/bin/env bash
# Every test of the project, as CI runs them: the GoogleTest suites and the
# program tests in a release build, the same suites again under
# AddressSanitizer and UndefinedBehaviorSanitizer, and every fuzz target for
# a while. Run tools/install-deps.sh first.
#
#   KORVUS_TEST_STAGES="release browser sanitizers fuzz"  the stages (all)
#   FUZZ_SECONDS=60                                       time per fuzz target
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
stages=${KORVUS_TEST_STAGES:-release browser sanitizers fuzz}

if [[ " $stages " == *" release "* ]]; then
  echo "== tests (release build)"
  cmake -S . -B build-test -DKORVUS_WERROR=ON
  cmake --build build-test -j"$jobs"
  ctest --test-dir build-test --output-on-failure -j"$jobs"
fi

# The web page, built with Emscripten, in headless Chromium against the
# release build's korvus: once as shipped (WebAssembly SIMD) and once with
# the scalar renderer; both must give native korvus's samples exactly.
if [[ " $stages " == *" browser "* ]]; then
  echo "== browser tests (web page, SIMD and scalar builds)"
  if [ ! -x build-test/korvus ]; then
    cmake -S . -B build-test -DKORVUS_WERROR=ON && cmake --build build-test -j"$jobs"
  fi
  tools/build-web.sh
  tools/build-web.sh --scalar
  node tests/web/browser_test.mjs --dist web/dist-scalar build-test/korvus
  node tests/web/browser_test.mjs --dist web/dist build-test/korvus
fi

# The same suites under AddressSanitizer and UndefinedBehaviorSanitizer: any
# report ends the test that made it and fails the stage. No benchmark and no
# timed test runs here, since the sanitizers slow everything down.
if [[ " $stages " == *" sanitizers "* ]]; then
  echo "== tests (AddressSanitizer and UndefinedBehaviorSanitizer)"
  sanitizers="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
  # Warnings are the release build's to check: the sanitizers make gcc warn of
  # its own headers (std::regex) falsely.
  # The benchmarks are built (the live server's tests use one of their
  # programs), never run.
  cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVUS_BENCHMARKS=ON \
    -DCMAKE_CXX_FLAGS="$sanitizers" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined"
  cmake --build build-asan -j"$jobs"
  # The live server's tests (LiveServer and LiveServerOpening) time what
  # reaches the sound server: not here.
  ASAN_OPTIONS=detect_leaks=1:halt_on_error=1:abort_on_error=1 \
    LSAN_OPTIONS=suppressions="$PWD/tools/lsan-suppressions.txt" \
    UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    ctest --test-dir build-asan --output-on-failure -j"$jobs" -E '^LiveServer'
fi

# Every libFuzzer target, FUZZ_SECONDS each (tools/run-fuzz.sh).
if [[ " $stages " == *" fuzz "* ]]; then
  echo "== fuzzing"
  FUZZ_SECONDS=${FUZZ_SECONDS:-60} tools/run-fuzz.sh
fi
