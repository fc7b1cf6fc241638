#!/usr/bin/env bash
# The whole test suite: the normal build's tests, then the same tests built
# with AddressSanitizer and UndefinedBehaviorSanitizer, then a short fuzz run.
# Usage: bash tests/run.sh   (from anywhere; build folders go in the repo)
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
passed=0
# Adds a ctest run's count to the total (ctest has already failed the run
# through pipefail if any test failed).
count() { passed=$(( passed + $(grep -Eo 'tests failed out of [0-9]+' "$1" | tail -1 | grep -Eo '[0-9]+$') )); }

echo "== normal build"
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs" | tee "$logs/normal"
count "$logs/normal"

# The same tests with AddressSanitizer and UndefinedBehaviorSanitizer, any
# report fatal. The rows are kept until the process ends, so leaks are not
# looked for; a reservation the system refuses returns a null pointer, as it
# does without the sanitizer, so that the program's own out-of-memory path
# is what runs.
echo "== sanitizer build (address, undefined)"
CXX=clang++ cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DSOFTRIM_SANITIZE=address,undefined -DSOFTRIM_BENCH=OFF >/dev/null
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=0:allocator_may_return_null=1:abort_on_error=1 \
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs" | tee "$logs/asan"
count "$logs/asan"

# A fuzz campaign of fixed length (FUZZ_SECONDS, default 90) over the reader,
# the filter and the writer; any crash, hang or sanitizer report fails.
echo "== fuzz campaign"
CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DSOFTRIM_FUZZ=ON -DSOFTRIM_TESTS=OFF -DSOFTRIM_BENCH=OFF >/dev/null
cmake --build build-fuzz -j "$jobs" --target softrim_fuzz softrim_seeds softrim_replay
bash fuzz/campaign.sh build-fuzz "${FUZZ_SECONDS:-90}"
passed=$(( passed + 1 ))

echo "tests: $passed passed, 0 failed"
