#!/usr/bin/env bash
# The whole test suite, from a fresh clone:
#   1. setup: the Debian packages of tests/deps.txt, installed if missing;
#   2. the normal build and its tests, the mutation check of the row
#      filter's fast paths, then the stages of the style (the layout, the
#      shell scripts and clang-tidy over src/), the bash completion, the
#      Debian package, the Windows build under wine and the rows of
#      gigabytes;
#   3. the same tests built with AddressSanitizer, LeakSanitizer and
#      UndefinedBehaviorSanitizer (clang);
#   4. a fuzz campaign of fixed length over the reader, filter and writer,
#      and the line coverage that the saved fuzz corpus reaches in src/.
# Each stage prints a header line as it starts; the last line is
# "tests: N passed, 0 failed". Any failure stops the run with status 1.
# Usage: bash tests/run.sh   (from anywhere; build folders go in the repo)
# FUZZ_SECONDS sets the campaign's length (default 90).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
passed=0

# The packages of tests/deps.txt that are not installed.
missing_packages() {
  local pkg
  while read -r pkg; do
    dpkg-query -W -f='${Status}\n' "$pkg" 2>/dev/null | grep -q '^install ok installed$' \
      || printf '%s ' "$pkg"
  done < <(grep -Ev '^[[:space:]]*(#|$)' tests/deps.txt)
}

# Installs what is missing, or stops with the one command that would.
setup() {
  echo "== setup: packages of tests/deps.txt"
  if ! command -v dpkg-query >/dev/null; then
    echo "tests/run.sh: not a Debian/Ubuntu system; install the equivalents of tests/deps.txt, then run with SOFTRIM_SKIP_SETUP=1" >&2
    exit 1
  fi
  local missing
  missing=$(missing_packages)
  if [ -z "$missing" ]; then
    echo "setup: every package is installed"
    return
  fi
  local sudo=""
  if [ "$(id -u)" -ne 0 ]; then
    if sudo -n true 2>/dev/null; then sudo="sudo -n"; else
      echo "tests/run.sh: missing packages; run: sudo apt-get install -y $missing" >&2
      exit 1
    fi
  fi
  echo "setup: installing $missing"
  # The last branch runs when either step fails, as meant; $missing is
  # split into its package names on purpose.
  # shellcheck disable=SC2015,SC2086
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get update -q >"$logs/apt" 2>&1 \
    && $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
         $missing >>"$logs/apt" 2>&1 \
    || { tail -20 "$logs/apt" >&2; echo "tests/run.sh: could not install: $missing" >&2; exit 1; }
  missing=$(missing_packages)
  if [ -n "$missing" ]; then
    echo "tests/run.sh: still missing after the install: $missing" >&2
    exit 1
  fi
}

# Runs ctest in a build folder and adds its count to the total; ctest's
# own failure ends the run through pipefail.
run_ctest() {
  local build=$1 log
  log="$logs/$(basename "$1")"
  shift
  env "$@" ctest --test-dir "$build" --output-on-failure -j "$jobs" | tee "$log"
  passed=$(( passed + $(grep -Eo 'tests failed out of [0-9]+' "$log" | tail -1 | grep -Eo '[0-9]+$') ))
}

# Runs a stage script, which prints its own header and ends with
# "NAME: N passed, M failed", and adds N to the total; a failing stage ends
# the run through pipefail.
run_stage() {
  local log
  log="$logs/$(basename "$1" .sh)"
  bash "$@" | tee "$log"
  passed=$(( passed + $(tail -1 "$log" | grep -Eo '[0-9]+ passed' | grep -Eo '^[0-9]+') ))
}

[ "${SOFTRIM_SKIP_SETUP:-0}" = 1 ] || setup

echo "== normal build (g++, Release)"
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DSOFTRIM_TESTS=ON -DSOFTRIM_BENCH=ON \
  -DSOFTRIM_PNG=ON -DSOFTRIM_TEST_SWITCHES=ON -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
cmake --build build -j "$jobs"
echo "== normal tests"
run_ctest build

# The fast-path tests against a fixed list of faults planted in the row
# filter's kernels, tables and counting.
run_stage tests/mutants.sh build-mutants

# The style (clang-tidy reads the normal build's compile database), the
# shell completion, the Debian package, and the Windows build under wine
# compared with the normal build's program.
run_stage tests/style.sh
run_stage tests/completion.sh
run_stage tests/package.sh
# The normal build installed as a library, and the README's C example on it.
run_stage tests/install.sh build
# The Python package installed into a staging root, imported and tested there.
run_stage tests/python.sh build
run_stage tests/windows.sh build
# Rows of gigabytes through pipes, every pixel held to the definition, where
# the machine has the memory (about 14 GB at most).
run_stage tests/huge.sh build

# Any sanitizer report is fatal. A reservation the system refuses returns
# a null pointer, as it does without the sanitizer, so that the program's
# own out-of-memory path is what runs.
echo "== sanitizer build (clang, address, leak, undefined)"
CXX=clang++ cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSOFTRIM_TESTS=ON \
  -DSOFTRIM_SANITIZE=address,undefined -DSOFTRIM_BENCH=OFF >/dev/null
cmake --build build-asan -j "$jobs"
echo "== sanitizer tests"
run_ctest build-asan ASAN_OPTIONS=allocator_may_return_null=1:abort_on_error=1 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

# The interface on eight threads at once under the thread sanitizer: the
# one test program, built alone.
echo "== thread sanitizer (clang, the interface on eight threads)"
CXX=clang++ cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSOFTRIM_TESTS=ON \
  -DSOFTRIM_SANITIZE=thread -DSOFTRIM_BENCH=OFF >/dev/null
cmake --build build-tsan -j "$jobs" --target softrim_api_threads
TSAN_OPTIONS=halt_on_error=1 build-tsan/tests/softrim_api_threads | tee "$logs/tsan"
passed=$(( passed + $(grep -Eo '[0-9]+ passed' "$logs/tsan" | grep -Eo '^[0-9]+') ))

echo "== fuzz campaign (${FUZZ_SECONDS:-90} s)"
CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DSOFTRIM_FUZZ=ON -DSOFTRIM_TESTS=OFF -DSOFTRIM_BENCH=OFF >/dev/null
cmake --build build-fuzz -j "$jobs" --target softrim_fuzz softrim_seeds softrim_replay
bash fuzz/campaign.sh build-fuzz "${FUZZ_SECONDS:-90}"
passed=$(( passed + 1 ))

# What the saved fuzz corpus reaches in src/, on both instruction sets; the
# unreached lines are listed in build-cov/unreached.txt.
echo "== fuzz corpus coverage"
bash fuzz/coverage.sh build-cov

echo "tests: $passed passed, 0 failed"
