#!/usr/bin/env bash
# Install stage: installs a build into a staging prefix with
# `cmake --install`, checks what it laid out (the shared library with its
# soname and the header's names alone in its dynamic table, the static
# library with no writable data and no call that exits or prints, the
# header, softrim.pc and the CMake package), then builds the C
# program of README.md's "Using softrim from C", taken from README.md
# itself, as C99 with -Wall -Wextra -Werror four ways: through pkg-config
# (shared, and --static into a static program) and through a CMake project
# with find_package(softrim CONFIG) (softrim::softrim and
# softrim::softrim_static). Each build filters the same images as the
# installed program, and its output must be the program's byte for byte.
# Usage: bash tests/install.sh [BUILD]   (BUILD: a built folder, default build)
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1
build=${1:-build}
stage=install
source tests/stage.sh
echo "== install: the library, its header, pkg-config and CMake package, README's C example"

for tool in cmake cc pkg-config nm readelf objdump ar python3; do
    command -v $tool >/dev/null || cannot "no $tool: apt-get install cmake gcc pkgconf binutils python3"
done
cache=$build/CMakeCache.txt
if [ ! -f "$cache" ] || [ ! -x "$build/softrim" ]; then
    cannot "$build is not a built folder: run cmake --build $build first"
fi
cached() { sed -n "s/^$1:[A-Z]*=//p" "$cache"; }
version=$(cached CMAKE_PROJECT_VERSION)
major=${version%%.*}
libdir_name=$(cached CMAKE_INSTALL_LIBDIR)
includedir_name=$(cached CMAKE_INSTALL_INCLUDEDIR)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 ||
    { cat "$work/install.log"; cannot "cmake --install $build failed"; }
libdir=$prefix/$libdir_name
includedir=$prefix/$includedir_name
library=$libdir/libsoftrim.so.$version

# The files of the library, and the links of the shared one: the name a
# program is linked with (-lsoftrim) and the soname it then looks for.
for file in "$library" "$libdir/libsoftrim.a" "$libdir/pkgconfig/softrim.pc" \
    "$libdir/cmake/softrim/softrim-config.cmake" "$libdir/cmake/softrim/softrim-config-version.cmake"; do
    check "installed ${file#"$prefix"/}" [ -f "$file" ]
done
check "the header installed as it is" cmp -s include/softrim.h "$includedir/softrim.h"
check "libsoftrim.so.$major links to the library" \
    [ "$(readlink "$libdir/libsoftrim.so.$major")" = "libsoftrim.so.$version" ]
check "libsoftrim.so links to the soname" [ "$(readlink "$libdir/libsoftrim.so")" = "libsoftrim.so.$major" ]
soname=$(readelf -d "$library" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
check "soname libsoftrim.so.$major (not $soname)" [ "$soname" = "libsoftrim.so.$major" ]
header_major=$(sed -n 's/^#define SOFTRIM_VERSION_MAJOR \([0-9]*\)$/\1/p' include/softrim.h)
check "the header's major version is the soname's" [ "$header_major" = "$major" ]

# The dynamic table holds the calls the header declares, and nothing else:
# no name of the core, none of the C++ runtime's inline code.
nm -D --defined-only "$library" | awk '{ print $NF }' | sort -u >"$work/exported"
sed -n 's/^SOFTRIM_API [^(]*[ *]\(softrim_[a-z_0-9]*\)(.*/\1/p' include/softrim.h | sort -u >"$work/declared"
check "the header declares calls" [ "$(wc -l <"$work/declared")" -gt 5 ]
check "exported: exactly the header's calls" diff "$work/declared" "$work/exported"

# The static library is position-independent: all of it links into a
# shared object, as into a module that a Python interpreter loads.
whole_into_module() {
    printf '#include <softrim.h>\nconst char* module_version(void) { return softrim_version(); }\n' \
        >"$work/module.c" &&
        cc -shared -fPIC -I"$includedir" "$work/module.c" -Wl,--whole-archive "$libdir/libsoftrim.a" \
            -Wl,--no-whole-archive -o "$work/module.so"
}
check "libsoftrim.a links whole into a shared object" whole_into_module

# The static library is the library alone: it keeps no state of its own
# between calls and never ends the process nor writes to the standard
# streams. No object of it has writable data (a .data, .bss or
# thread-local section that is not empty, or a common symbol), but for the
# C++ runtime's references that exception handling uses (DW.ref.*), and
# none calls exit, _exit, _Exit or quick_exit, nor names stdout or stderr
# or prints to them.
mkdir "$work/objects" && (cd "$work/objects" && ar x "$libdir/libsoftrim.a")
writable_data() {
    objdump -h "$work"/objects/*.o | awk '
        / file format / { file = $1 }
        $1 ~ /^[0-9]+$/ && $2 ~ /^[.](data|bss|tdata|tbss)/ && $2 !~ /^[.]data[.]rel[.]ro/ &&
            $2 !~ /[.]DW[.]ref[.]/ && $3 ~ /[1-9a-f]/ { print file " " $2 " " $3 }'
    nm -A "$libdir/libsoftrim.a" | awk '$(NF - 1) == "C"'
}
no_writable_data() {
    local found
    found=$(writable_data)
    [ -z "$found" ] || { echo "$found"; return 1; }
}
check "libsoftrim.a holds no writable data" no_writable_data
no_exiting_calls() {
    local found
    found=$(nm -A -u "$libdir/libsoftrim.a" |
        grep -E ' U (exit|_exit|_Exit|quick_exit|stdout|stderr|printf|puts|perror|_ZSt4cerr|_ZSt4cout)$')
    [ -z "$found" ] || { echo "$found"; return 1; }
}
check "libsoftrim.a neither exits nor prints" no_exiting_calls

export PKG_CONFIG_PATH=$libdir/pkgconfig
check "pkg-config knows version $version" [ "$(pkg-config --modversion softrim)" = "$version" ]
# One version everywhere: the project's (the package, the library's file
# name, the program), the header's macros, and what the library says.
cat >"$work/version.c" <<'EOF'
#include <softrim.h>
#include <stdio.h>
int main(void)
{
    printf("%s %d.%d.%d %d %s\n", SOFTRIM_VERSION_STRING, SOFTRIM_VERSION_MAJOR,
           SOFTRIM_VERSION_MINOR, SOFTRIM_VERSION_PATCH, SOFTRIM_VERSION_NUMBER, softrim_version());
    return 0;
}
EOF
# shellcheck disable=SC2046  # pkg-config's words, split as a shell splits them
versions() {
    cc "$work/version.c" $(pkg-config --cflags --libs softrim) -o "$work/version" &&
        LD_LIBRARY_PATH=$libdir "$work/version"
}
IFS=. read -r v_major v_minor v_patch <<<"$version"
check "header and library say version $version" \
    [ "$(versions)" = "$version $version $((v_major * 10000 + v_minor * 100 + v_patch)) $version" ]
check "the program says version $version" [ "$("$prefix/bin/softrim" -version)" = "softrim $version" ]

# The README's one C block, as a user would save it.
python3 tests/readme_c_example.py README.md "$work/example.c" || cannot "no C example in README.md"

flags=(-std=c99 -Wall -Wextra -Werror)
built=()
build_with() {  # NAME COMMAND...: builds one program, noting it when it works
    local name=$1
    shift
    if "$@" >"$work/$name.log" 2>&1; then
        built+=("$name")
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
        echo "FAIL: the example does not build through $name:"
        sed 's/^/    /' "$work/$name.log"
    fi
}
# Word splitting of pkg-config's output is what a user's shell does.
# shellcheck disable=SC2046
build_with pkg-config cc "${flags[@]}" "$work/example.c" $(pkg-config --cflags --libs softrim) \
    -o "$work/pkg-config"
# shellcheck disable=SC2046
build_with pkg-config-static cc -static "${flags[@]}" "$work/example.c" \
    $(pkg-config --static --cflags --libs softrim) -o "$work/pkg-config-static"
cmake_project() {  # TARGET: tests/consumer built on softrim::TARGET
    cmake -S tests/consumer -B "$work/cmake-$1.d" -DCMAKE_PREFIX_PATH="$prefix" \
        -DEXAMPLE="$work/example.c" -DSOFTRIM_TARGET="softrim::$1" &&
        cmake --build "$work/cmake-$1.d" && cp "$work/cmake-$1.d/example" "$work/cmake-$1"
}
for target in softrim softrim_static; do
    build_with "cmake-$target" cmake_project $target
done
needs_library() { readelf -d "$1" | grep -q "(NEEDED).*\[libsoftrim.so.$major\]"; }
needs_no_library() { ! needs_library "$1"; }
for name in "${built[@]}"; do
    case $name in
    *static) check "$name is linked without libsoftrim.so" needs_no_library "$work/$name" ;;
    *) check "$name needs libsoftrim.so.$major" needs_library "$work/$name" ;;
    esac
done

# The images: a bitmap of the corpus, and line art in gray and colour,
# 8 and 16 bits, and bitmaps, made from examples/ (the 16-bit ones with a
# comment in the header).
softrim=$prefix/bin/softrim
"$softrim" -quiet examples/ring.pbm >"$work/gray8.pgm"
"$softrim" -quiet -fg '#ccc' -bg '#333' examples/ring.pgm >"$work/gray8-two.pgm"
"$softrim" -quiet -fg cornsilk -bg navy examples/ring.ppm >"$work/rgb8.ppm"
python3 - "$work" <<'EOF' || cannot "the images could not be made"
import sys
work = sys.argv[1]
# examples/ring.pbm packed, whole (24 pixels a row) and cut to 21 pixels, its
# last byte's 3 bits of padding set.
rows = [l for l in open("examples/ring.pbm").read().split("\n")[1:] if l and l[0] in "01"]
for width, target in ((24, "ring24.pbm"), (21, "ring21.pbm")):
    raster = b""
    for row in rows:
        bits = row[:width] + "1" * (-width % 8)
        raster += bytes(int(bits[i:i + 8], 2) for i in range(0, len(bits), 8))
    open(f"{work}/{target}", "wb").write(b"P4\n%d %d\n" % (width, len(rows)) + raster)
for source, target in (("gray8-two.pgm", "gray16.pgm"), ("rgb8.ppm", "rgb16.ppm")):
    data = open(f"{work}/{source}", "rb").read()
    magic, size, maxval, raster = data.split(b"\n", 3)
    wide = b"".join((b * 257).to_bytes(2, "big") for b in raster)
    open(f"{work}/{target}", "wb").write(magic + b"\n# 16 bits\n" + size + b"\n65535\n" + wide)
EOF
# NAME INPUT [FG BG]: the example's colours are the program's -scale -fg -bg.
cases=(
    "bitmap tests/corpus/pillow/hopper_1bit.pbm"
    "bitmap24 $work/ring24.pbm"
    "bitmap21-padded $work/ring21.pbm"
    "gray8 $work/gray8.pgm"
    "gray8-colours $work/gray8-two.pgm #ccc #333"
    "rgb8 $work/rgb8.ppm cornsilk navy"
    "gray16 $work/gray16.pgm #ccc #333"
    "rgb16 $work/rgb16.ppm cornsilk navy"
)
run_options() {  # INPUT [FG BG]: the program's options for a case
    options=()
    [ $# -eq 3 ] && options=(-scale -fg "$2" -bg "$3")
    true
}
# The program blends pixels of each image, so that no comparison is of
# copies.
blends() {  # INPUT [FG BG]
    run_options "$@"
    local count
    count=$("$softrim" -verbose "${options[@]}" "$1" 2>&1 >/dev/null | sed -n 's/.* \([0-9]*\) blended$/\1/p')
    [ "${count:-0}" -gt 0 ]
}
same_as_program() {  # PROGRAM INPUT [FG BG]
    local program=$1
    shift
    run_options "$@"
    "$softrim" -quiet "${options[@]}" "$1" >"$work/expected" &&
        LD_LIBRARY_PATH=$libdir "$program" "${@:2}" <"$1" >"$work/got" &&
        [ -s "$work/got" ] && cmp "$work/expected" "$work/got"
}
for line in "${cases[@]}"; do
    read -r -a words <<<"$line"
    check "${words[0]}: the program blends pixels of it" blends "${words[@]:1}"
    for name in "${built[@]}"; do
        check "${words[0]} through $name: the program's bytes" same_as_program "$work/$name" "${words[@]:1}"
    done
done

finish
