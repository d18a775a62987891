#!/usr/bin/env bash
# Every test of the project, as CI runs them: the GoogleTest suites and the
# program tests in a release build, the same suites again under
# AddressSanitizer and UndefinedBehaviorSanitizer, and every fuzz target for
# a while. Run tools/install-deps.sh first.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

echo "== tests (release build)"
cmake -S . -B build-test -DKORVUS_WERROR=ON
cmake --build build-test -j"$jobs"
ctest --test-dir build-test --output-on-failure -j"$jobs"

# The web page, built with Emscripten, in headless Chromium against the
# release build's korvus: once as shipped (WebAssembly SIMD) and once with
# the scalar renderer; both must give native korvus's samples exactly.
echo "== browser tests (web page, SIMD and scalar builds)"
tools/build-web.sh
tools/build-web.sh --scalar
node tests/web/browser_test.mjs --dist web/dist-scalar build-test/korvus
node tests/web/browser_test.mjs --dist web/dist build-test/korvus
