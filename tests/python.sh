#!/usr/bin/env bash
# Python stage: the package `softrim` installed as the .deb and a user
# would install it, then imported and tested there with Debian's python3.
#   1. cmake --install into a staging root under the prefix /usr: the
#      package is in lib/python3/dist-packages, stubs and py.typed included;
#      under another prefix it is in the interpreter's own dist-packages;
#   2. python3 -c 'import softrim' with only the staged tree on PYTHONPATH;
#   3. the package's pytest tables (python/tests) on the staged package,
#      against the build's program.
# Usage: bash tests/python.sh BUILD_DIR   (a build configured with the package)
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1
root=$PWD
stage=python
source tests/stage.sh
echo "== Python package (installed, Debian's python3)"
build=$(cd "${1:-build}" 2>/dev/null && pwd) || cannot "no build folder '${1:-build}'"

python=$(sed -n 's/^Python3_EXECUTABLE:FILEPATH=//p' "$build/CMakeCache.txt" 2>/dev/null)
[ -n "$python" ] || python=/usr/bin/python3
compgen -G "$build/python/softrim/_softrim*.so" >/dev/null ||
    cannot "no $build/python/softrim/_softrim*.so: the package was not built (see configure's 'left out' line)"
[ -x "$build/softrim" ] || cannot "no $build/softrim: build the program first"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
install_to() {  # DESTDIR PREFIX
    DESTDIR=$1 cmake --install "$build" --prefix "$2" --component python >"$work/install.log" 2>&1 ||
        { cat "$work/install.log"; return 1; }
}
check "install under /usr" install_to "$work/root" /usr
site=$work/root/usr/lib/python3/dist-packages
package_files() {
    for f in __init__.py __main__.py __init__.pyi py.typed; do [ -f "$site/softrim/$f" ] || return 1; done
    compgen -G "$site/softrim/_softrim*.so" >/dev/null
}
check "the package, its stubs and py.typed in lib/python3/dist-packages" package_files
own=$("$python" -c "import sys; print(f'lib/python{sys.version_info[0]}.{sys.version_info[1]}')")
other_prefix() {
    install_to "$work/other" /opt/softrim && compgen -G "$work/other/opt/softrim/$own/*-packages/softrim/_softrim*.so" >/dev/null
}
check "another prefix: the interpreter's own $own/.../softrim" other_prefix

staged_import() {
    local where
    where=$(cd "$work" && PYTHONPATH=$site "$python" -c 'import softrim, numpy as np; softrim.soften(np.eye(3, dtype=bool)); print(softrim.__file__)') &&
        [[ $where == "$site"/* ]]
}
check "import softrim from the staged tree" staged_import
run_pytest() {
    (cd "$work" && PYTHONPATH=$site SOFTRIM_PROGRAM=$build/softrim PYTHONDONTWRITEBYTECODE=1 \
        "$python" -m pytest -q -p no:cacheprovider "$root/python/tests")
}
check "pytest on the staged package" run_pytest
finish
