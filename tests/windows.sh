#!/usr/bin/env bash
# Windows stage: cross-builds softrim.exe and the in-process unit tests with
# mingw-w64, runs the tests under wine (each test counts in the closing
# line), and checks that the program's standard output, its messages and its
# exit status equal the Linux build's, byte for byte: images of every format
# given by name and through a pipe (their rasters hold the bytes 0x0D, 0x0A,
# 0x1A and 0x00 that a text-mode stream changes or stops at), command-line
# errors, a missing file, a full output, and every file of the sample corpus.
# Usage: bash tests/windows.sh [LINUX_BUILD_DIR]   (default: build; built if missing)
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1
root=$PWD
linux_dir=${1:-build}
win_dir=build-win
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver
stage=windows
source tests/stage.sh

echo "== windows build under wine"
command -v x86_64-w64-mingw32-g++-posix >/dev/null ||
    cannot "no mingw-w64 compiler (x86_64-w64-mingw32-g++-posix): apt-get install g++-mingw-w64-x86-64-posix"
[ -x "$wine" ] || cannot "no wine loader at $wine: apt-get install wine64"
command -v python3 >/dev/null || cannot "no python3 to write the test images"

# The Windows build, which must compile without a warning, and the Linux
# build it is compared with.
log=$(mktemp)
if ! { cmake -S . -B "$win_dir" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
           -DCMAKE_BUILD_TYPE=Release -DSOFTRIM_TESTS=ON -DSOFTRIM_BENCH=OFF >/dev/null &&
       cmake --build "$win_dir" -j "$(nproc)"; } >"$log" 2>&1; then
    cat "$log"
    cannot "the Windows build failed"
fi
if grep -q 'warning:' "$log"; then
    grep 'warning:' "$log"
    cannot "the Windows build gave warnings"
fi
if [ ! -x "$linux_dir/softrim" ]; then
    linux_dir=build-linux-ref
    { cmake -S . -B "$linux_dir" -DSOFTRIM_TESTS=OFF -DSOFTRIM_BENCH=OFF >/dev/null &&
      cmake --build "$linux_dir" -j "$(nproc)" --target softrim; } >"$log" 2>&1 ||
        { cat "$log"; cannot "the Linux build failed"; }
fi
rm -f "$log"
exe=$root/$win_dir/softrim.exe
lin=$(cd "$linux_dir" && pwd)/softrim

# A throw-away wine prefix; one wine server, kept running, serves every run,
# so each run after the first costs a fraction of a second. Setting up the
# prefix offers no .NET or HTML engine (whose installers would want a
# display): a console program needs neither.
work=$(mktemp -d)
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree=;mshtml="
trap '"$wineserver" -k >/dev/null 2>&1; rm -rf "$work"' EXIT
"$wine" wineboot.exe --init >/dev/null 2>&1
"$wineserver" -w
"$wineserver" -p

# The in-process unit tests, built for Windows: each test counts. They run
# one program at a time (msvcrt's temporary files are named alike in every
# process, so two programs at once can take each other's), started now and
# tallied after the comparisons below, which run meanwhile.
# The reports go to files, not pipes: a wine service started by a run
# would hold a pipe open long after it.
shards=1
unit_programs=(softrim_unit_tests softrim_core_fastpath_tests softrim_core_baseline_fastpath_tests)
for program in "${unit_programs[@]}"; do
    "$wine" "$root/$win_dir/tests/$program.exe" </dev/null >"$work/$program.0.log" 2>&1
    echo $? >"$work/$program.0.rc"
done &
unit_report() {  # PROGRAM SHARD
    local name=$1 report=$work/$1.$2.log rc ran bad
    rc=$(cat "$work/$name.$2.rc")
    ran=$(sed -n 's/^\[  PASSED  \] \([0-9]*\) tests\{0,1\}\..*/\1/p' "$report")
    bad=$(sed -n 's/^\[  FAILED  \] \([0-9]*\) tests\{0,1\},.*/\1/p' "$report")
    passed=$(( passed + ${ran:-0} ))
    failed=$(( failed + ${bad:-0} ))
    if [ "$rc" -ne 0 ] || [ -z "$ran$bad" ]; then
        # A program that ended without its summary (a crash) fails once more.
        [ -n "$bad" ] || failed=$(( failed + 1 ))
        echo "FAIL: $name (exit status $rc)"
        sed -n '/: Failure$/,+2p' "$report" | head -30
        sed -n '/^\[  FAILED  \] [0-9]* tests\{0,1\}, listed below/,$p' "$report"
    fi
}

# Linked statically: the only DLLs it asks for are the system's own.
only_system_dlls() {
    ! x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/.*DLL Name: //p' |
        grep -viE '^(kernel32|msvcrt|user32|advapi32|ws2_32|ntdll)\.dll$'
}
check "softrim.exe needs no DLL beside it" only_system_dlls

# Runs both builds the same way and compares standard output, standard error
# and exit status. HOW is "file" (the input named as the last argument),
# "pipe" (the input piped to standard input) or "none"; OUT is where standard
# output goes ("-" for a file of the run's own).
runs=0
same_run() {  # NAME HOW INPUT OUT ARGS...
    local name=$1 how=$2 input=$3 out=$4
    shift 4
    local args=("$@")
    [ "$how" = file ] && args+=("$input")
    runs=$(( runs + 1 ))
    local r=$work/run$runs side program
    for side in lin win; do
        if [ $side = lin ]; then program=("$lin"); else program=("$wine" "$exe"); fi
        local to=$r.$side.out
        [ "$out" = - ] || to=$out
        if [ "$how" = pipe ]; then
            # A pipe whose writer may outlive the reader without changing
            # the status that is looked at.
            "${program[@]}" "${args[@]}" < <(cat "$input") >"$to" 2>"$r.$side.err"
        else
            "${program[@]}" "${args[@]}" </dev/null >"$to" 2>"$r.$side.err"
        fi
        echo $? >"$r.$side.rc"
    done
    local why=""
    cmp -s "$r.lin.rc" "$r.win.rc" || why+=" exit status $(cat "$r.lin.rc") vs $(cat "$r.win.rc");"
    cmp -s "$r.lin.err" "$r.win.err" || why+=" messages differ;"
    [ "$out" != - ] || cmp -s "$r.lin.out" "$r.win.out" || why+=" output differs;"
    if [ -z "$why" ]; then
        passed=$(( passed + 1 ))
    else
        failed=$(( failed + 1 ))
        echo "FAIL: $name ($how):$why"
        diff "$r.lin.err" "$r.win.err" | head -5
    fi
}

# Every format, plain and raw, one and two bytes a sample, with option sets
# that blend towards each colour, force plain output and change the weight.
images=$work/images
python3 tests/windows/make_images.py "$images"
cd "$images" || exit 1
option_sets=("" "-weight 0.25 -balias -falias" "-fg red -bg blue -bonly -balias"
             "-plain -fonly -falias -w 0.6")
for f in *.p?m; do
    for options in "${option_sets[@]}"; do
        # shellcheck disable=SC2086  # each set is several words
        for how in file pipe; do same_run "$f [$options]" $how "$f" - $options; done
    done
done

# Messages and exit status.
head -c 40 gray255-raw.pgm >cut.pgm
printf 'P5\n4 1\n255\n\r\n\032\0' >one-row.pgm
mkdir folder
same_run "bad option" none "" - -xyz gray255-raw.pgm
same_run "missing file" none "" - nosuch.pgm
same_run "directory" none "" - folder
same_run "weight out of range" none "" - -weight 2 gray255-raw.pgm
same_run "weight not a number" none "" - -weight abc gray255-raw.pgm
same_run "unknown colour" none "" - -fgcolor nosuch gray255-raw.pgm
same_run "two files" none "" - gray255-raw.pgm bits-raw.pbm
same_run "version" none "" - -version
same_run "raster cut short" pipe cut.pgm -
same_run "one row" file one-row.pgm -
same_run "output on a full device" file colour255-raw.ppm /dev/full
same_run "full device, quiet" pipe bits-raw.pbm /dev/full -quiet

# Rows longer than the read buffer (256 KiB), which a pipe gives in pieces.
python3 - <<'PY'
import random
r = random.Random(5)
with open("wide-rows.pgm", "wb") as f:
    f.write(b"P5\n700001 3\n255\n" + bytes(r.choice((0, 255)) for _ in range(3 * 700001)))
with open("wide-rows.ppm", "wb") as f:
    f.write(b"P6\n50001 3\n65535\n" + bytes(r.choice((0, 255)) for _ in range(3 * 50001 * 6)))
PY
for f in wide-rows.pgm wide-rows.ppm; do
    for how in file pipe; do same_run "$f, rows longer than the read buffer" $how "$f" -; done
done

# The sample corpus: valid files come out the same, and every invalid one
# ends with status 1 and one "softrim:" line on Windows too.
cd "$root/tests/corpus" || exit 1
one_softrim_line() {
    [ "$(cat "$work/run$runs.win.rc")" = 1 ] && [ "$(wc -l <"$work/run$runs.win.err")" = 1 ] &&
        grep -q '^softrim: ' "$work/run$runs.win.err"
}
# A PNG among them: the Linux build reads it (with libspng), the Windows
# build reads PNM only and says so in one line.
png_refused() {  # FILE
    "$wine" "$exe" "$1" </dev/null >"$work/png.out" 2>"$work/png.err"
    [ $? = 1 ] && [ ! -s "$work/png.out" ] && [ "$(wc -l <"$work/png.err")" = 1 ] &&
        grep -q "^softrim: '$1' is a PNG image" "$work/png.err"
}
while IFS=$'\t' read -r file _ _ expect _; do
    [ "$file" = file ] && continue
    if [ "$(head -c 8 "$file" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ]; then
        check "corpus $file: a PNG, refused in one line by the Windows build" png_refused "$file"
        continue
    fi
    for how in file pipe; do
        same_run "corpus $file" $how "$file" -
        [ "$expect" = invalid ] && check "corpus $file ($how) is refused in one line" one_softrim_line
    done
done <MANIFEST.tsv

echo "windows: $runs runs of each build compared"
wait
for program in "${unit_programs[@]}"; do
    for ((i = 0; i < shards; i++)); do unit_report "$program" "$i"; done
done
finish
