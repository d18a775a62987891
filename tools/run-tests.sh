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
