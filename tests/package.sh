#!/usr/bin/env bash
# Package stage: builds the Debian package with `cpack -G DEB`, checks its
# name, contents and control fields, runs lintian on it (no errors), unpacks
# it into a scratch root with `dpkg -x`, and runs what was installed there:
# the program on a sample, the manual page through `man -l`, and the bash
# completion through bash-completion's own loader.
# Usage: bash tests/package.sh
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1
root=$PWD
build="build-deb"
stage=package
source tests/stage.sh
echo "== Debian package"

for tool in cpack dpkg-deb dpkg-shlibdeps lintian man gzip; do
    command -v $tool >/dev/null ||
        cannot "no $tool: apt-get install cmake dpkg-dev lintian man-db gzip"
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
log=$work/build.log
# PNG is built in (ON), so that what the package holds does not depend on
# the machine it was built on.
{ cmake -S . -B $build -DCMAKE_BUILD_TYPE=Release -DSOFTRIM_PNG=ON -DSOFTRIM_TESTS=OFF \
    -DSOFTRIM_BENCH=OFF >/dev/null &&
  cmake --build $build -j "$(nproc)" && (cd $build && cpack -G DEB); } >"$log" 2>&1 ||
    { cat "$log"; cannot "the package build failed"; }

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' $build/CMakeCache.txt)
arch=$(dpkg --print-architecture)
deb=$root/$build/softrim_${version}_${arch}.deb
[ -f "$deb" ] || cannot "cpack made no $(basename "$deb"): $(ls $build/*.deb 2>/dev/null)"

# Contents: the program, the compressed manual page and changelog, the
# copyright file and the completion, and nothing else.
contents() {
    dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $NF}' | sort
}
expected_contents() {
    printf '%s\n' ./usr/bin/softrim ./usr/share/man/man1/softrim.1.gz \
        ./usr/share/doc/softrim/copyright ./usr/share/doc/softrim/changelog.gz \
        ./usr/share/bash-completion/completions/softrim | sort
}
check "contents" diff <(expected_contents) <(contents)

field() { dpkg-deb -f "$deb" "$1"; }
check "Package" [ "$(field Package)" = softrim ]
check "Version is the project's" [ "$(field Version)" = "$version" ]
check "Architecture" [ "$(field Architecture)" = "$arch" ]
check "Section graphics" [ "$(field Section)" = graphics ]
# Computed by dpkg-shlibdeps from the program's own libraries, with a version.
check "Depends from shlibdeps" grep -Eq '^libc6 \(>= [0-9.]+\)' <<<"$(field Depends)"
check "Depends on libspng" grep -Eq '(^|, )libspng0( |,|$)' <<<"$(field Depends)"
check "Description for users" grep -q 'PBM, PGM or PPM' <<<"$(field Description)"

lintian_out=$(lintian --fail-on error "$deb" 2>&1)
lintian_ok() { echo "$lintian_out" | grep -q '^E:' && return 1; true; }
check "lintian reports no error" lintian_ok
[ -n "$lintian_out" ] && echo "$lintian_out" | grep -v 'root privileges'

# Installed into a scratch root, the program runs and gives what the build
# it came from gives.
dest=$work/root
dpkg -x "$deb" "$dest"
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

# The installed manual page renders with no warning from the formatter.
rendered=$(MANWIDTH=80 man --warnings -l "$dest/usr/share/man/man1/softrim.1.gz" 2>"$work/man.err")
check "man -l renders the page" grep -q '^SYNOPSIS' <<<"$rendered"
check "man -l gives no warning" [ ! -s "$work/man.err" ]
[ -s "$work/man.err" ] && cat "$work/man.err"

docs=$dest/usr/share/doc/softrim
check "copyright holds the licence" grep -q '^License: Expat' "$docs/copyright"
check "copyright names the holder" grep -qx "Copyright: 2026 the softrim developers" "$docs/copyright"
check "changelog names this version" grep -q "^softrim ($version) " <(gzip -dc "$docs/changelog.gz")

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
