#!/usr/bin/env bash
# Huge-row stage: images whose rows are gigabytes, streamed through a pipe
# into the built program and out into a checker that holds every output
# pixel to the definition (tests/huge_image.cpp), the image never held
# whole by anyone but softrim:
#   - a raw colour image 720,000,000 x 3 (a row of 2 GiB, pixel offsets
#     past 2^31 bytes) through the normal build;
#   - with -verbose, rows of 2,147,483,616 pixels, just under the widest a
#     header allows, through a build with UndefinedBehaviorSanitizer, where
#     any overflow of an index ends the run; the counts reported must be
#     the checker's. A bitmap of two rows always (about a minute); with
#     SOFTRIM_HUGE=all also a graymap of three rows, whose middle row is
#     filtered, and a colour image of two (about three and two minutes).
# Each case needs several GB of memory (about 11 for the first, 13 for the
# last): a case runs only while /proc/meminfo's MemAvailable holds what it
# needs, and says in one line when it cannot, counting as skipped.
# Usage: [SOFTRIM_HUGE=all] bash tests/huge.sh [BUILD_DIR]   (default: build,
#        with softrim and tests/softrim_huge built; the sanitizer build goes
#        in build-ubsan)
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1
build=${1:-build}
ubsan_dir="build-ubsan"
stage=huge
source tests/stage.sh
skipped=0
echo "== huge rows"

checker=$build/tests/softrim_huge
if [ ! -x "$build/softrim" ] || [ ! -x "$checker" ]; then
    cannot "no $build/softrim or $checker: build the tests first (cmake --build $build)"
fi
command -v clang++ >/dev/null || cannot "no clang++ for the sanitizer build: apt-get install clang"
log=$(mktemp)
work=$(mktemp -d)
trap 'rm -rf "$log" "$work"' EXIT
if ! { CXX=clang++ cmake -S . -B "$ubsan_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSOFTRIM_SANITIZE=undefined \
           -DSOFTRIM_TESTS=OFF -DSOFTRIM_BENCH=OFF >/dev/null &&
       cmake --build "$ubsan_dir" -j "$(nproc)" --target softrim; } >"$log" 2>&1; then
    cat "$log"
    cannot "the sanitizer build failed"
fi

available_gib() { awk '/^MemAvailable:/ { printf "%d", $2 / 1048576 }' /proc/meminfo; }

# NAME GIB PROGRAM KIND COLS ROWS [OPTION...]: makes the image, runs PROGRAM
# on it through pipes and checks every output pixel; with options (-verbose)
# the report's counts too. Skipped when less than GIB GiB are available.
huge_case() {
    local name=$1 need=$2 program=$3 kind=$4 cols=$5 rows=$6
    shift 6
    local have
    have=$(available_gib)
    if [ "$have" -lt "$need" ]; then
        echo "SKIP: $name: needs $need GiB of memory, $have GiB available"
        skipped=$(( skipped + 1 ))
        return
    fi
    local start=$SECONDS
    "$checker" make "$kind" "$cols" "$rows" |
        UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 "$program" "$@" 2>"$work/err" |
        "$checker" check "$kind" "$cols" "$rows" >"$work/counts" 2>"$work/check"
    local status=("${PIPESTATUS[@]}")
    local why=""
    if [ "${status[1]}" -ne 0 ]; then
        why="softrim gave status ${status[1]}"
    elif [ "${status[2]}" -ne 0 ] || [ "${status[0]}" -ne 0 ]; then
        why="the output is not the definition's"
    elif [ $# -gt 0 ]; then
        # "N pixels: F foreground (...), B background (...), K blended"
        local said
        said=$(grep -E '^softrim: [0-9]+ pixels: ' "$work/err" | grep -Eo '[0-9]+ (pixels|foreground|background|blended)' | grep -Eo '^[0-9]+' | tr '\n' ' ')
        [ "counts $said" = "$(cat "$work/counts") " ] ||
            why="softrim reported '${said% }', the image has '$(cut -d' ' -f2- "$work/counts")'"
    fi
    if [ -z "$why" ]; then
        passed=$(( passed + 1 ))
        echo "ok: $name ($(( SECONDS - start )) s)"
    else
        failed=$(( failed + 1 ))
        echo "FAIL: $name: $why ($(( SECONDS - start )) s)"
        head -c 3000 "$work/err"
        head -20 "$work/check"
    fi
}

huge_case "colour 720000000 x 3" 12 "$build/softrim" P6 720000000 3
huge_case "bitmap 2147483616 x 2, -verbose, sanitized" 6 "$ubsan_dir/softrim" P4 2147483616 2 -verbose
if [ "${SOFTRIM_HUGE:-}" = all ]; then
    huge_case "gray 2147483616 x 3, -verbose, sanitized" 10 "$ubsan_dir/softrim" P5 2147483616 3 -verbose
    huge_case "colour 2147483616 x 2, -verbose, sanitized" 14 "$ubsan_dir/softrim" P6 2147483616 2 -verbose
else
    echo "SKIP: gray 2147483616 x 3 and colour 2147483616 x 2, sanitized: runs of minutes, made with SOFTRIM_HUGE=all"
    skipped=$(( skipped + 2 ))
fi

echo "$stage: $skipped skipped"
# Every case skipped is no failure: the stage says why and passes.
[ "$passed" -eq 0 ] && [ "$failed" -eq 0 ] && { echo "$stage: 0 passed, 0 failed"; exit 0; }
finish
