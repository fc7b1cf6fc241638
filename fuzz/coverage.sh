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
# Prints one summary line, "coverage: src/ N% of L lines (...)", and writes
# the lines of src/imageio/ and of the filter and run that no input reached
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
configure() {  # DIR EXTRA_FLAGS
  CXX=clang++ cmake -S "$repo" -B "$1" -DCMAKE_BUILD_TYPE=Debug -DSOFTRIM_TESTS=OFF \
    -DSOFTRIM_BENCH=OFF -DSOFTRIM_FUZZ=ON -DCMAKE_CXX_FLAGS="$flags $2" \
    -DCMAKE_EXE_LINKER_FLAGS="-fprofile-instr-generate" >/dev/null
  cmake --build "$1" -j "$jobs" --target softrim_replay softrim_seeds >/dev/null
}
configure "$build" ""
configure "$build/baseline" "-DSOFTRIM_NO_AVX2"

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
objects=("$build/fuzz/softrim_replay" -object "$build/baseline/fuzz/softrim_replay")

sources=("$repo"/src/*.cpp "$repo"/src/imageio/*.cpp)
"$cov" report "${objects[@]}" -instr-profile="$build/cov.profdata" "${sources[@]}" \
  > "$build/coverage-report.txt"
# The TOTAL line: regions, functions, lines (count, missed, percent each).
awk '/^TOTAL/ { printf "coverage: src/ %s of %d lines reached (%d unreached), %s of functions, by %d inputs\n", $10, $8, $9, $7, n }' \
  n="$(find "${inputs[@]}" -type f 2>/dev/null | wc -l)" "$build/coverage-report.txt"

# Unreached lines: a count of 0 in the annotated source.
"$cov" show "${objects[@]}" -instr-profile="$build/cov.profdata" \
  "$repo"/src/imageio/*.cpp "$repo"/src/filter.cpp "$repo"/src/run.cpp -show-line-counts \
  -path-equivalence=/,/ 2>/dev/null |
  awk -v root="$repo/" '
    /^\/.*:$/ { file = substr($0, 1, length($0) - 1); sub(root, "", file); next }
    /^ *[0-9]+\| *0\|/ { split($0, f, "|"); line = f[1]; gsub(/ /, "", line);
                        src = substr($0, index($0, f[3])); print file ":" line ":" src }' \
  > "$build/unreached.txt"
echo "coverage: $(wc -l < "$build/unreached.txt") unreached lines of src/imageio, the filter and the run in $build/unreached.txt"
