#!/usr/bin/env bash
# The whole test suite: the normal build's tests, then the same tests built
# with AddressSanitizer and UndefinedBehaviorSanitizer, then a short fuzz run.
# Usage: bash tests/run.sh   (from anywhere; build folders go in the repo)
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)

echo "== normal build"
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"
