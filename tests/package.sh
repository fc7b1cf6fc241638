#!/usr/bin/env bash
# Package stage: builds the Debian packages with `cpack -G DEB` (softrim,
# the program; libsoftrim1, the shared library; libsoftrim-dev, what one
# builds against it; python3-softrim, the Python package), checks each
# one's name, contents and control fields,
# runs lintian on each (no errors), unpacks them into a scratch root with
# `dpkg -x`, and runs what was installed there: the program on a sample,
# the manual page through `man -l`, the bash completion through
# bash-completion's own loader, the README's C example built with the
# unpacked softrim.pc and run on the unpacked library, and the unpacked
# Python package on a sample.
# Usage: bash tests/package.sh
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1
root=$PWD
build="build-deb"
stage=package
source tests/stage.sh
echo "== Debian package"

for tool in cpack dpkg-deb dpkg-shlibdeps lintian man gzip cc pkg-config python3; do
    command -v $tool >/dev/null ||
        cannot "no $tool: apt-get install cmake dpkg-dev lintian man-db gzip gcc pkgconf python3"
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
log=$work/build.log
# PNG is built in (ON), so that what the package holds does not depend on
# the machine it was built on.
{ cmake -S . -B $build -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr -DSOFTRIM_PNG=ON \
    -DSOFTRIM_TESTS=OFF -DSOFTRIM_BENCH=OFF -DSOFTRIM_PYTHON=ON >/dev/null &&
  cmake --build $build -j "$(nproc)" && (cd $build && cpack -G DEB); } >"$log" 2>&1 ||
    { cat "$log"; cannot "the package build failed"; }

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' $build/CMakeCache.txt)
major=${version%%.*}
libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:[A-Z]*=//p' $build/CMakeCache.txt)
arch=$(dpkg --print-architecture)
library_package=libsoftrim$major
python_version=$(/usr/bin/python3 -c 'import sys; print("%d.%d" % sys.version_info[:2])')
python_module=_softrim.$(/usr/bin/python3 -c 'import sysconfig; print(sysconfig.get_config_var("SOABI"))').so
packages=(softrim "$library_package" libsoftrim-dev python3-softrim)
deb_of() { echo "$root/$build/${1}_${version}_${arch}.deb"; }
for package in "${packages[@]}"; do
    [ -f "$(deb_of "$package")" ] || cannot "cpack made no $(basename "$(deb_of "$package")"): $(ls $build/*.deb 2>/dev/null)"
done
check "exactly four packages" [ "$(find $build -maxdepth 1 -name '*.deb' | wc -l)" -eq 4 ]

# Contents: each package's files and links, and nothing else; each has its
# own copyright file and changelog.
contents() {
    dpkg-deb -c "$(deb_of "$1")" | awk '$1 !~ /^d/ { print ($1 ~ /^l/ ? $(NF-2) " -> " $NF : $NF) }' | sort
}
expected_contents() {
    local lib=./usr/$libdir
    case $1 in
    softrim) printf '%s\n' ./usr/bin/softrim ./usr/share/man/man1/softrim.1.gz \
        ./usr/share/bash-completion/completions/softrim ;;
    "$library_package") printf '%s\n' "$lib/libsoftrim.so.$version" \
        "$lib/libsoftrim.so.$major -> libsoftrim.so.$version" ;;
    libsoftrim-dev) printf '%s\n' ./usr/include/softrim.h "$lib/libsoftrim.a" \
        "$lib/libsoftrim.so -> libsoftrim.so.$major" "$lib/pkgconfig/softrim.pc" \
        "$lib/cmake/softrim/softrim-config.cmake" "$lib/cmake/softrim/softrim-config-version.cmake" \
        "$lib/cmake/softrim/softrim-targets.cmake" "$lib/cmake/softrim/softrim-targets-release.cmake" ;;
    python3-softrim) for f in __init__.py __init__.pyi __main__.py py.typed "$python_module"; do
        echo "./usr/lib/python3/dist-packages/softrim/$f"; done ;;
    esac
    printf '%s\n' "./usr/share/doc/$1/copyright" "./usr/share/doc/$1/changelog.gz"
}
for package in "${packages[@]}"; do
    check "$package: contents" diff <(expected_contents "$package" | sort) <(contents "$package")
done

field() { dpkg-deb -f "$(deb_of "$1")" "$2"; }
for package in "${packages[@]}"; do
    check "$package: Package" [ "$(field "$package" Package)" = "$package" ]
    check "$package: Version is the project's" [ "$(field "$package" Version)" = "$version" ]
    check "$package: Architecture" [ "$(field "$package" Architecture)" = "$arch" ]
done
check "softrim: Section graphics" [ "$(field softrim Section)" = graphics ]
check "$library_package: Section libs" [ "$(field "$library_package" Section)" = libs ]
check "libsoftrim-dev: Section libdevel" [ "$(field libsoftrim-dev Section)" = libdevel ]
check "python3-softrim: Section python" [ "$(field python3-softrim Section)" = python ]
check "python3-softrim: Depends on its python3 and on python3-numpy" grep -Eq \
    "python3 \\(>= $python_version\\), python3 \\(<< [0-9.]+\\), python3-numpy" <<<"$(field python3-softrim Depends)"
# Computed by dpkg-shlibdeps from the program's and the library's own
# libraries, with a version; the development files need this very library.
check "softrim: Depends from shlibs" grep -Eq '^libc6 \(>= [0-9.]+\)' <<<"$(field softrim Depends)"
check "softrim: Depends on libspng" grep -Eq '(^|, )libspng0( |,|$)' <<<"$(field softrim Depends)"
check "$library_package: Depends from shlibs" grep -Eq 'libstdc\+\+6 \(>= [0-9.]+\)' \
    <<<"$(field "$library_package" Depends)"
check "libsoftrim-dev: Depends on the library of its version" \
    [ "$(field libsoftrim-dev Depends)" = "$library_package (= $version)" ]
check "softrim: Description for users" grep -q 'PBM, PGM or PPM' <<<"$(field softrim Description)"
summaries=$(for package in "${packages[@]}"; do field "$package" Description | head -1; done | sort -u)
check "a summary of its own for each package" [ "$(wc -l <<<"$summaries")" -eq 4 ]
# Programs built on the library depend on its package from this version on,
# and dpkg refreshes the linker's cache through its trigger.
dpkg-deb -e "$(deb_of "$library_package")" "$work/control"
check "$library_package: shlibs" [ "$(cat "$work/control/shlibs")" = \
    "libsoftrim $major $library_package (>= $version)" ]
check "$library_package: ldconfig trigger" grep -qx 'activate-noawait ldconfig' "$work/control/triggers"

lintian_ok() {  # PACKAGE: lintian finds no error in it
    local out
    out=$(lintian --fail-on error "$(deb_of "$1")" 2>&1 | grep -v 'root privileges')
    [ -n "$out" ] && echo "$out"
    ! grep -q '^E:' <<<"$out"
}
for package in "${packages[@]}"; do
    check "$package: lintian reports no error" lintian_ok "$package"
done

# Installed into a scratch root, the program runs and gives what the build
# it came from gives.
dest=$work/root
for package in "${packages[@]}"; do
    dpkg -x "$(deb_of "$package")" "$dest"
done
installed=$dest/usr/bin/softrim
sample=examples/ring.pbm
same_as_build() {
    "$installed" -weight 0.4 "$sample" >"$work/installed.pgm" 2>"$work/installed.err" &&
    "$build"/softrim -weight 0.4 "$sample" >"$work/built.pgm" 2>/dev/null &&
    [ -s "$work/installed.pgm" ] && cmp -s "$work/installed.pgm" "$work/built.pgm" &&
    [[ $(head -c 2 "$work/installed.pgm") == P[25] ]] &&
    grep -qx 'softrim: promoting from PBM to PGM' "$work/installed.err"
}
check "installed program runs" same_as_build
check "installed program knows its version" grep -qx "softrim $version" <<<"$("$installed" -version)"
# Debian's python3 imports the unpacked Python package and gets the unpacked
# program's bytes.
python_same_as_program() {
    PYTHONPATH=$dest/usr/lib/python3/dist-packages /usr/bin/python3 -c '
import sys, softrim
from softrim.__main__ import PnmReader
assert softrim.__file__.startswith(sys.argv[1]), softrim.__file__
image = PnmReader(open(sys.argv[2], "rb").read(), sys.argv[2]).image()[0]
sys.stdout.buffer.write(softrim.soften(image, weight=0.4).tobytes())' "$dest" "$sample" >"$work/python.raw" &&
        tail -c "$(stat -c %s "$work/python.raw")" "$work/installed.pgm" | cmp -s - "$work/python.raw"
}
check "python3-softrim: soften gives the installed program's bytes" python_same_as_program

# The installed manual page renders with no warning from the formatter.
rendered=$(MANWIDTH=80 man --warnings -l "$dest/usr/share/man/man1/softrim.1.gz" 2>"$work/man.err")
check "man -l renders the page" grep -q '^SYNOPSIS' <<<"$rendered"
check "man -l gives no warning" [ ! -s "$work/man.err" ]
[ -s "$work/man.err" ] && cat "$work/man.err"

for package in "${packages[@]}"; do
    docs=$dest/usr/share/doc/$package
    check "$package: copyright holds the licence" grep -q '^License: Expat' "$docs/copyright"
    check "$package: copyright names the holder" \
        grep -qx "Copyright: 2026 the softrim developers" "$docs/copyright"
    check "$package: changelog names this version" \
        grep -q "^softrim ($version) " <(gzip -dc "$docs/changelog.gz")
done

# The README's C example, built with the unpacked softrim.pc (its paths
# taken under the scratch root) and run on the unpacked library, gives the
# unpacked program's bytes.
# shellcheck disable=SC2086  # the flags are words, as a shell gives them
example_runs() {
    local pc_dir=$dest/usr/$libdir/pkgconfig flags
    python3 tests/readme_c_example.py README.md "$work/example.c" &&
        flags=$(PKG_CONFIG_PATH=$pc_dir PKG_CONFIG_SYSROOT_DIR=$dest pkg-config --cflags --libs softrim) &&
        cc -std=c99 -Wall -Wextra -Werror "$work/example.c" $flags -o "$work/example" &&
        "$installed" -quiet "$sample" >"$work/ring.pgm" &&
        "$installed" -quiet "$work/ring.pgm" >"$work/expected.pgm" &&
        LD_LIBRARY_PATH=$dest/usr/$libdir "$work/example" <"$work/ring.pgm" >"$work/example.pgm" &&
        cmp "$work/expected.pgm" "$work/example.pgm"
}
check "the README's C example on the packages" example_runs

# bash-completion's loader finds the completion where the package put it.
if [ -f /usr/share/bash-completion/bash_completion ]; then
    loaded=$(env -i PATH="$PATH" XDG_DATA_DIRS="$dest/usr/share" bash --norc --noprofile -c '
        source /usr/share/bash-completion/bash_completion
        __load_completion softrim && complete -p softrim' 2>&1)
    check "completion found by bash-completion" [ "$loaded" = "complete -F _softrim softrim" ]
else
    cannot "no bash-completion to load the completion with: apt-get install bash-completion"
fi

finish
