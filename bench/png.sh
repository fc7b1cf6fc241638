#!/usr/bin/env bash
# png.sh - the PNG figures: softrim reading and writing PNG itself against
# the ImageMagick pipeline it replaces and against a plain libspng copy,
# the output's size against ImageMagick's PNG of the same pixels, and the
# peak memory of a large PNG. Prints every goal with its measured value.
#
#   bash bench/png.sh [BUILD_DIR]        (default: build)
#
# BUILD_DIR must hold softrim (built with PNG), bench/make_scene and
# bench/png_copy. Environment: RUNS (timed pairs, default 5), KEEP=1 keeps
# the scene directory. Tools: ImageMagick's convert, GNU time for the peak
# memory (apt-get install -y imagemagick time).
#
# How each figure is made
#  - The input is make_scene's 4000 x 4000 8-bit gray line art (seed 1),
#    written as PNG by png_copy at the program's level and filters
#    (PNG_WRITE_LEVEL, PNG_WRITE_FILTERS in src/png/png_codec.h).
#  - Each timed pair runs the two commands one after the other, RUNS times,
#    alternating which goes first; a ratio is the median of the per-pair
#    ratios, a time the median of its command's runs (bash's EPOCHREALTIME).
#  - The pipeline is `convert in.png pgm:- | softrim | convert - png:-`.
#  - The copy is png_copy IN.png: libspng's progressive decode and encode of
#    the same rows at the same level and filters, nothing else.
#  - The size goal holds softrim's PNG to `convert - png:-` of the same
#    pixels (softrim's output read back), both without ancillary chunks.
#  - Peak memory is GNU time's maximum resident set size of `softrim
#    big.png > /dev/null` on an 8000 x 8000 PNG made the same way.
set -u
export LC_ALL=C

RUNS=${RUNS:-5}
script_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo_dir=$(dirname "$script_dir")
build=${1:-build}
if [ ! -d "$build" ] && [ -d "$repo_dir/$build" ]; then build=$repo_dir/$build; fi
build=$(cd "$build" 2>/dev/null && pwd) || { echo "png.sh: no build directory '${1:-build}'" >&2; exit 2; }
SOFTRIM=$build/softrim
for f in "$SOFTRIM" "$build/bench/make_scene" "$build/bench/png_copy"; do
    [ -x "$f" ] || { echo "png.sh: $f is missing; build with PNG and the benchmarks first" >&2; exit 2; }
done
command -v convert >/dev/null || { echo "png.sh: no ImageMagick convert" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/softrim-png.XXXXXX")
[ "${KEEP:-0}" = 1 ] || trap 'rm -rf "$work"' EXIT

echo "softrim PNG benchmark: $SOFTRIM"
echo "date: $(date -u '+%Y-%m-%d %H:%M:%S UTC')  cpus: $(nproc)  pairs: $RUNS  load average: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "cpu: $(grep -m1 'model name' /proc/cpuinfo 2>/dev/null | sed 's/.*: //')"

"$build/bench/make_scene" pgm8-raw 4000 4000 1 lineart > "$work/la.pgm"
"$build/bench/png_copy" -from-pnm "$work/la.pgm" > "$work/in.png"
echo "input: 4000 x 4000 8-bit gray line art, $(stat -c %s "$work/in.png") bytes of PNG"
echo

now_us() { local t=$EPOCHREALTIME; t=${t/./}; echo "$t"; }
# The timed commands; each fails when a stage of it fails.
cmd_softrim() { "$SOFTRIM" -quiet "$work/in.png" > "$work/out.png"; }
cmd_pipeline() {
    convert "$work/in.png" pgm:- | "$SOFTRIM" -quiet | convert - png:- > "$work/im.png"
    local s=("${PIPESTATUS[@]}")
    [ "${s[*]}" = "0 0 0" ]
}
cmd_copy() { "$build/bench/png_copy" "$work/in.png" > "$work/copy.png"; }
time_us() {
    local t0 t1
    t0=$(now_us)
    "$1" || { echo "png.sh: $1 failed" >&2; exit 1; }
    t1=$(now_us)
    echo $((t1 - t0))
}
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# pair A B: "median_a median_b median(a/b)" over RUNS alternating pairs.
pair() {
    local i ta tb as="" bs="" rs=""
    cmd_"$1" >/dev/null; cmd_"$2" >/dev/null  # warm
    for ((i = 0; i < RUNS; i++)); do
        if ((i % 2)); then tb=$(time_us cmd_"$2"); ta=$(time_us cmd_"$1");
        else ta=$(time_us cmd_"$1"); tb=$(time_us cmd_"$2"); fi
        as+="$ta"$'\n'; bs+="$tb"$'\n'
        rs+=$(awk -v a="$ta" -v b="$tb" 'BEGIN { printf "%.4f", a / b }')$'\n'
    done
    echo "$(printf %s "$as" | median) $(printf %s "$bs" | median) $(printf %s "$rs" | median)"
}
goal() {  # TEXT MEASURED OP LIMIT
    local ok
    ok=$(awk -v m="$2" -v l="$4" -v op="$3" 'BEGIN { print (op == ">=" ? m >= l : m <= l) ? "met" : "MISSED" }')
    printf '%-64s %10s  goal %s %s  %s\n' "$1" "$2" "$3" "$4" "$ok"
}

read -r t_soft t_pipe r_soft_pipe <<<"$(pair softrim pipeline)"
read -r t_soft2 t_copy r_soft_copy <<<"$(pair softrim copy)"
# The pipeline's output must be the same image as softrim's.
if ! cmp -s <(convert "$work/out.png" pgm:-) <(convert "$work/im.png" pgm:-); then
    echo "png.sh: softrim's PNG and the pipeline's differ in their pixels" >&2
    exit 1
fi
printf 'softrim in.png > out.png            %8.1f ms\n' "$(awk -v t="$t_soft" 'BEGIN { print t / 1000 }')"
printf 'convert | softrim | convert         %8.1f ms\n' "$(awk -v t="$t_pipe" 'BEGIN { print t / 1000 }')"
printf 'softrim (second pairs)              %8.1f ms\n' "$(awk -v t="$t_soft2" 'BEGIN { print t / 1000 }')"
printf 'png_copy in.png (libspng copy)      %8.1f ms\n' "$(awk -v t="$t_copy" 'BEGIN { print t / 1000 }')"
goal "pipeline time / softrim time" "$(awk -v r="$r_soft_pipe" 'BEGIN { printf "%.2f", 1 / r }')" ">=" 3
goal "softrim time / libspng copy time" "$(awk -v r="$r_soft_copy" 'BEGIN { printf "%.2f", r }')" "<=" 1.3

convert "$work/out.png" -strip png:- > "$work/im-same.png"
s_soft=$(stat -c %s "$work/out.png")
s_im=$(stat -c %s "$work/im-same.png")
echo "softrim's PNG $s_soft bytes, ImageMagick's PNG of the same pixels $s_im bytes"
goal "softrim's PNG size / ImageMagick's" "$(awk -v a="$s_soft" -v b="$s_im" 'BEGIN { printf "%.3f", a / b }')" "<=" 1.1

if [ -x /usr/bin/time ]; then
    "$build/bench/make_scene" pgm8-raw 8000 8000 1 lineart > "$work/big.pgm"
    "$build/bench/png_copy" -from-pnm "$work/big.pgm" > "$work/big.png"
    rm -f "$work/big.pgm"
    kb=$(/usr/bin/time -f %M "$SOFTRIM" -quiet "$work/big.png" 2>&1 >/dev/null | tail -1)
    goal "peak memory on an 8000 x 8000 PNG, MiB" "$(awk -v k="$kb" 'BEGIN { printf "%.1f", k / 1024 }')" "<=" 16
else
    echo "peak memory: skipped (no GNU time at /usr/bin/time)"
fi
