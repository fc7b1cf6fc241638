#!/usr/bin/env bash
# Line coverage that the fuzz corpus reaches in src/, measured with clang's
# source-based coverage on the replay program (the fuzz target's own run,
# without libFuzzer), built twice: as the program is, which runs the AVX2
# loops on a processor that has them, and without them (SOFTRIM_NO_AVX2),
# which runs the baseline loops. A line counts as reached if either reaches it.
# Usage: bash fuzz/coverage.sh [BUILD_DIR] [CORPUS_DIR...]
#   BUILD_DIR   where to build (default build-cov, inside the repository)
#   CORPUS_DIR  inputs to replay (default fuzz/corpus, plus the generated
#               seeds and tests/regressions)
# Prints what the corpus alone reaches and what the corpus and the unit
# tests reach together, one line each, and writes
# the lines of src/imageio/ and of the filter and run that neither reaches
# to BUILD_DIR/unreached.txt, one "file:line: source" a line.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
repo="$(dirname "$here")"
build="${1:-$repo/build-cov}"
shift || true
jobs=$(nproc 2>/dev/null || echo 2)
jobs=$(( jobs < 6 ? jobs : 6 ))
tool() { command -v "$1" || command -v "$1-14" || command -v "$1-15" || command -v "$1-16"; }
profdata=$(tool llvm-profdata) || { echo "coverage: llvm-profdata not found" >&2; exit 2; }
cov=$(tool llvm-cov) || { echo "coverage: llvm-cov not found" >&2; exit 2; }

flags="-fprofile-instr-generate -fcoverage-mapping"
configure() {  # DIR EXTRA_FLAGS TESTS TARGETS...
  local dir=$1 extra=$2 tests=$3
  shift 3
  CXX=clang++ cmake -S "$repo" -B "$dir" -DCMAKE_BUILD_TYPE=Release -DSOFTRIM_TESTS="$tests" \
    -DSOFTRIM_BENCH=OFF -DSOFTRIM_FUZZ=ON -DCMAKE_CXX_FLAGS="$flags $extra" \
    -DCMAKE_EXE_LINKER_FLAGS="-fprofile-instr-generate" >/dev/null
  cmake --build "$dir" -j "$jobs" --target softrim_replay softrim_seeds "$@" >/dev/null
}
# The unit tests are built in the first folder only: they reach what no
# image does (the exiting calls, colour names, the bitmap writer), and
# their fast-path tests run both instruction sets in one program.
unit_tests=(tests/softrim_tests tests/softrim_core_fastpath_tests tests/softrim_core_baseline_fastpath_tests)
configure "$build" "" ON softrim "${unit_tests[@]##*/}"
configure "$build/baseline" "-DSOFTRIM_NO_AVX2" OFF

inputs=("$@")
if [ ${#inputs[@]} -eq 0 ]; then
  rm -rf "$build/cov-seeds" && mkdir -p "$build/cov-seeds"
  LLVM_PROFILE_FILE=/dev/null "$build/fuzz/softrim_seeds" "$build/cov-seeds" >/dev/null
  inputs=("$here/corpus" "$build/cov-seeds" "$repo/tests/regressions")
fi
rm -f "$build"/cov-*.profraw
LLVM_PROFILE_FILE="$build/cov-%p.profraw" "$build/fuzz/softrim_replay" "${inputs[@]}" >/dev/null
LLVM_PROFILE_FILE="$build/cov-%p.profraw" "$build/baseline/fuzz/softrim_replay" "${inputs[@]}" >/dev/null
"$profdata" merge -sparse "$build"/cov-*.profraw -o "$build/cov.profdata"
replays=("$build/fuzz/softrim_replay" -object "$build/baseline/fuzz/softrim_replay")

# The unit tests, and the program they run, write profiles of their own.
# Each program's tests are split into as many shards as jobs, all run at
# once.
rm -f "$build"/unit-*.profraw "$build"/unit-*.log
pids=() logs=()
for t in "${unit_tests[@]}"; do
  for ((i = 0; i < jobs; i++)); do
    log="$build/unit-$(basename "$t")-$i.log"
    GTEST_TOTAL_SHARDS=$jobs GTEST_SHARD_INDEX=$i LLVM_PROFILE_FILE="$build/unit-%p.profraw" \
      "$build/$t" --gtest_brief=1 >"$log" 2>&1 &
    pids+=($!) logs+=("$log $t")
  done
done
for i in "${!pids[@]}"; do
  wait "${pids[$i]}" ||
    { read -r log t <<<"${logs[$i]}"; tail -20 "$log"; echo "coverage: $t failed" >&2; exit 1; }
done
"$profdata" merge -sparse "$build"/cov-*.profraw "$build"/unit-*.profraw -o "$build/all.profdata"
everything=("${replays[@]}" -object "$build/softrim")
for t in "${unit_tests[@]}"; do everything+=(-object "$build/$t"); done

sources=("$repo"/src/*.cpp "$repo"/src/imageio/*.cpp)
inputs_count=$(find "${inputs[@]}" -type f 2>/dev/null | wc -l)
# One summary line from llvm-cov's TOTAL row (regions, functions, lines:
# count, missed, percent each).
summary() {  # PROFILE LABEL OBJECTS...
  local profile=$1 label=$2
  shift 2
  "$cov" report "$@" -instr-profile="$profile" "${sources[@]}" 2>/dev/null |
    awk -v what="$label" '/^TOTAL/ { printf "coverage: %s: %s of %d lines of src/ (%d unreached), %s of its functions\n", what, $10, $8, $9, $7 }'
}
summary "$build/cov.profdata" "the fuzz corpus ($inputs_count inputs) alone" "${replays[@]}"
summary "$build/all.profdata" "the corpus and the unit tests" "${everything[@]}"

# Lines that neither reaches: a count of 0 in the annotated source.
"$cov" show "${everything[@]}" -instr-profile="$build/all.profdata" \
  "$repo"/src/imageio/*.cpp "$repo"/src/{definition,row_plan,row_filter,counting,kernels_base,kernels_avx2,kernels_pairs_avx2,run}.cpp -show-line-counts \
  -path-equivalence=/,/ 2>/dev/null |
  awk -v root="$repo/" '
    /^\/.*:$/ { file = substr($0, 1, length($0) - 1); sub(root, "", file); next }
    /^ *[0-9]+\| *0\|/ { split($0, f, "|"); line = f[1]; gsub(/ /, "", line);
                        src = substr($0, index($0, f[3])); print file ":" line ":" src }' \
  > "$build/unreached.txt"
echo "coverage: $(wc -l < "$build/unreached.txt") lines of src/imageio, the filter and the run reached by neither, listed in $build/unreached.txt"
