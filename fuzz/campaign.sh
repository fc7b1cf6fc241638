#!/usr/bin/env bash
# A fuzz campaign of fixed length over the reader, the filter and the writer.
# Usage: bash fuzz/campaign.sh BUILD_DIR [SECONDS] [WORKERS]
#   BUILD_DIR  a build configured with -DSOFTRIM_FUZZ=ON (clang++)
#   SECONDS    wall time of the campaign (default 90)
#   WORKERS    fuzzing processes at once (default: the cores, at most 8)
# Seeds: the corpus kept in fuzz/corpus (what earlier campaigns found,
# merged with -merge=1), the generated images of every kind, the sample
# files and the saved regression inputs. To keep what a campaign found:
#   BUILD_DIR/fuzz/softrim_fuzz -merge=1 fuzz/corpus BUILD_DIR/fuzz-work/corpus Exits non-zero if any input crashes, hangs, leaks or
# trips a sanitizer; the input is then in BUILD_DIR/fuzz-work/artifacts/
# and belongs in tests/regressions/ once the fault is fixed.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
repo="$(dirname "$here")"
build="$(cd "$1" && pwd)"
seconds="${2:-90}"
cores=$(nproc 2>/dev/null || echo 2)
workers="${3:-$(( cores < 8 ? cores : 8 ))}"
corpus_dir="${SOFTRIM_CORPUS:-$repo/tests/corpus}"

work="$build/fuzz-work"
rm -rf "$work/seeds" "$work/artifacts"
mkdir -p "$work/seeds" "$work/corpus" "$work/artifacts"
"$build/fuzz/softrim_seeds" "$work/seeds" >/dev/null
if [ -d "$corpus_dir" ]; then
  find "$corpus_dir" -type f ! -name '*.md' ! -name '*.tsv' -exec cp {} "$work/seeds/" \;
fi
cp "$repo"/tests/regressions/*.pnm "$work/seeds/" 2>/dev/null || true
cp "$here"/corpus/* "$work/seeds/" 2>/dev/null || true
echo "fuzz: $(find "$work/seeds" -type f | wc -l) seeds, $seconds s, $workers workers"

log="$work/campaign.log"
status=0
"$build/fuzz/softrim_fuzz" "$work/corpus" "$work/seeds" \
  -dict="$here/pnm.dict" -max_len=8192 -timeout=10 -rss_limit_mb=2048 \
  -max_total_time="$seconds" -fork="$workers" -print_final_stats=1 \
  -artifact_prefix="$work/artifacts/" >"$log" 2>&1 || status=$?

# The figures: executions, coverage, corpus size.
grep -E '^#[0-9]+:? .*(cov|DONE)|INFO: fuzzed for|stat::' "$log" | tail -6 || true
echo "fuzz: corpus now $(find "$work/corpus" -type f | wc -l) inputs"
found=$(find "$work/artifacts" -type f | wc -l)
if [ "$status" -ne 0 ] || [ "$found" -ne 0 ]; then
  echo "fuzz: FAILED (status $status, $found saved inputs in $work/artifacts)"
  grep -E 'ERROR|SUMMARY|harness:' "$log" | head -20 || true
  exit 1
fi
echo "fuzz: no crash, hang or sanitizer report"
