#!/usr/bin/env bash
# The whole test suite, from a fresh clone:
#   1. setup: the Debian packages of tests/deps.txt, installed if missing;
#   2. the stages below, two at a time (SOFTRIM_STAGES sets how many), each
#      as soon as the stages it needs have passed: the normal build and its
#      tests, the mutation check, the style (layout, shell scripts,
#      clang-tidy over src/), the bash completion, the Debian package, the
#      library installed and the README's C example on it, the Python
#      package installed, the Windows build under wine, the rows of gigabytes, the same tests built
#      with AddressSanitizer, LeakSanitizer and UndefinedBehaviorSanitizer
#      (clang), the interface on eight threads under ThreadSanitizer, a
#      fuzz campaign of fixed length over the reader, filter and
#      writer, and the line coverage that the saved fuzz corpus reaches.
# A stage's output is printed whole when it ends, under a header line with
# its time; the last line is "tests: N passed, 0 failed". A failing stage
# stops the others and the run, with status 1.
# Usage: bash tests/run.sh [STAGE...]   (from anywhere; build folders go in
#        the repo). Named stages run alone, with the stages they need.
# FUZZ_SECONDS sets the campaign's length (default 45).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT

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

# Runs ctest in a build folder and notes its count for the total; ctest's
# own failure fails the stage through pipefail.
run_ctest() {  # BUILD [VAR=VALUE...] [-- CTEST_ARGUMENTS...]
  local build=$1 log vars=()
  log="$logs/ctest-$(basename "$1")"
  shift
  while [ $# -gt 0 ] && [ "$1" != -- ]; do vars+=("$1"); shift; done
  [ $# -eq 0 ] || shift
  env "${vars[@]}" ctest --test-dir "$build" --output-on-failure -j "$jobs" "$@" | tee "$log"
  grep -Eo 'tests failed out of [0-9]+' "$log" | tail -1 | grep -Eo '[0-9]+$' >"$logs/$stage.count"
}

# Runs a stage script, which prints its own header and ends with
# "NAME: N passed, M failed", and notes N for the total.
run_stage() {
  local log
  log="$logs/script-$(basename "$1" .sh)"
  bash "$@" | tee "$log"
  tail -1 "$log" | grep -Eo '[0-9]+ passed' | grep -Eo '^[0-9]+' >"$logs/$stage.count"
}

# The stages: each is a function stage_NAME, and a line "NAME: NEEDS" in
# the table below, in the order they are started when free to.
stage_build() {
  echo "== normal build (g++, Release)"
  cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DSOFTRIM_TESTS=ON -DSOFTRIM_BENCH=ON \
    -DSOFTRIM_PNG=ON -DSOFTRIM_TEST_SWITCHES=ON -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
  cmake --build build -j "$jobs"
  echo 0 >"$logs/$stage.count"
}
stage_tests() {
  echo "== normal tests"
  run_ctest build
}
# Faults planted in the filter's kernels, tables and counting, the reader
# and the writer, each of which some test must catch.
stage_mutants() { run_stage tests/mutants.sh build-mutants; }
# The style (clang-tidy reads the normal build's compile database).
stage_style() { run_stage tests/style.sh; }
stage_completion() { run_stage tests/completion.sh; }
stage_package() { run_stage tests/package.sh; }
# The normal build installed as a library, and the README's C example on it.
stage_install() { run_stage tests/install.sh build; }
# The Python package installed into a staging root, imported and tested there.
stage_python() { run_stage tests/python.sh build; }
# The Windows build under wine, compared with the normal build's program.
stage_windows() { run_stage tests/windows.sh build; }
# Rows of gigabytes through pipes, every pixel held to the definition, where
# the machine has the memory (about 14 GB at most).
stage_huge() { run_stage tests/huge.sh build; }
# Any sanitizer report is fatal. A reservation the system refuses returns
# a null pointer, as it does without the sanitizer, so that the program's
# own out-of-memory path is what runs.
stage_asan_build() {
  echo "== sanitizer build (clang, address, leak, undefined)"
  CXX=clang++ cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSOFTRIM_TESTS=ON \
    -DSOFTRIM_SANITIZE=address,undefined -DSOFTRIM_BENCH=OFF >/dev/null
  cmake --build build-asan -j "$jobs"
  echo 0 >"$logs/$stage.count"
}
# Left out under the sanitizers, as they add nothing there that the
# sanitized suite lacks: the program built alone with clang (the normal
# tests build it alone, and every clang stage builds each source); the
# interface against the program on the corpora, which compares bytes that
# the normal tests compare (the interface's every layout and way in runs
# sanitized in the fast-path tests and the fuzz harness); and the program's
# tests again on each kernel set, whose kernels the fast-path tests run
# sanitized one set at a time. Giant header numbers are left out too: under
# the sanitizer each reservation of gigabytes costs a minute of the
# system's time in its shadow, while the reservations themselves are
# checked by the normal tests, the fuzz campaign and the huge rows.
stage_asan_tests() {
  echo "== sanitizer tests"
  run_ctest build-asan ASAN_OPTIONS=allocator_may_return_null=1:abort_on_error=1 \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    -- -E '^(build\.program_alone$|api_compare$|kernels\.|Campaign/Mutations.*GiantHeaderNumbers)'
}
# The interface on eight threads at once under the thread sanitizer: the
# one test program, built alone.
stage_tsan() {
  echo "== thread sanitizer (clang, the interface on eight threads)"
  CXX=clang++ cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSOFTRIM_TESTS=ON \
    -DSOFTRIM_SANITIZE=thread -DSOFTRIM_BENCH=OFF >/dev/null
  cmake --build build-tsan -j "$jobs" --target softrim_api_threads
  TSAN_OPTIONS=halt_on_error=1 build-tsan/tests/softrim_api_threads | tee "$logs/tsan"
  grep -Eo '[0-9]+ passed' "$logs/tsan" | grep -Eo '^[0-9]+' >"$logs/$stage.count"
}
stage_fuzz() {
  echo "== fuzz campaign (${FUZZ_SECONDS:-45} s)"
  CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DSOFTRIM_FUZZ=ON -DSOFTRIM_TESTS=OFF -DSOFTRIM_BENCH=OFF >/dev/null
  cmake --build build-fuzz -j "$jobs" --target softrim_fuzz softrim_seeds
  bash fuzz/campaign.sh build-fuzz "${FUZZ_SECONDS:-45}"
  echo 1 >"$logs/$stage.count"
}
# What the saved fuzz corpus reaches in src/, on both instruction sets; the
# unreached lines are listed in build-cov/unreached.txt.
stage_coverage() {
  echo "== fuzz corpus coverage"
  bash fuzz/coverage.sh build-cov
  echo 0 >"$logs/$stage.count"
}
table='
build:
asan_build:
mutants:
tests: build
asan_tests: asan_build
windows: build
coverage:
huge: build
tsan:
fuzz:
style: build
completion:
package:
install: build
python: build
'

[ "${SOFTRIM_SKIP_SETUP:-0}" = 1 ] || setup

# The stages asked for (all by default) and those they need.
declare -A needs=() wanted=() state=() started=() pid_of=()
order=()
while read -r line; do
  [ -n "$line" ] || continue
  name=${line%%:*}
  order+=("$name")
  needs[$name]=${line#*:}
done <<<"$table"
want() {
  [ -n "${needs[$1]+x}" ] || { echo "tests/run.sh: no stage '$1' (stages: ${order[*]})" >&2; exit 2; }
  [ -z "${wanted[$1]:-}" ] || return 0
  wanted[$1]=1
  local need
  for need in ${needs[$1]}; do want "$need"; done
}
if [ $# -gt 0 ]; then
  for name in "$@"; do want "${name//-/_}"; done
else
  for name in "${order[@]}"; do wanted[$name]=1; done
fi

slots=${SOFTRIM_STAGES:-2}
passed=0
running=0
start_time=$SECONDS
# Each stage runs in a process group of its own, so that a failure can stop
# the others with everything they started.
set -m
ready() {
  local need
  for need in ${needs[$1]}; do [ "${state[$need]:-}" = passed ] || return 1; done
}
while :; do
  for name in "${order[@]}"; do
    [ "$running" -lt "$slots" ] || break
    if [ -z "${wanted[$name]:-}" ] || [ -n "${state[$name]:-}" ] || ! ready "$name"; then continue; fi
    state[$name]=running
    started[$name]=$SECONDS
    (stage=$name; "stage_$name") >"$logs/$name.log" 2>&1 &
    pid_of[$!]=$name
    running=$(( running + 1 ))
  done
  [ "$running" -gt 0 ] || break
  status=0
  wait -n -p done_pid || status=$?
  name=${pid_of[$done_pid]}
  running=$(( running - 1 ))
  echo "==== $name: $(( SECONDS - ${started[$name]} )) s (at $(( SECONDS - start_time )) s)"
  cat "$logs/$name.log"
  if [ "$status" -ne 0 ] || [ ! -s "$logs/$name.count" ]; then
    state[$name]=failed
    for pid in "${!pid_of[@]}"; do
      [ "${state[${pid_of[$pid]}]}" = running ] && kill -- "-$pid" 2>/dev/null
    done
    wait 2>/dev/null || true
    echo "tests/run.sh: stage $name failed (status $status)" >&2
    exit 1
  fi
  state[$name]=passed
  passed=$(( passed + $(cat "$logs/$name.count") ))
done
for name in "${order[@]}"; do
  if [ -n "${wanted[$name]:-}" ] && [ "${state[$name]:-}" != passed ]; then
    echo "tests/run.sh: stage $name did not run" >&2
    exit 1
  fi
done
echo "tests: $passed passed, 0 failed ($(( SECONDS - start_time )) s)"
