#!/usr/bin/env bash
# Style stage: the C++ of src/, tests/, fuzz/ and bench/ is laid out as
# .clang-format says, every shell script passes shellcheck, and clang-tidy
# finds nothing in src/ (.clang-tidy). Each file that fails gets one line
# naming the command that shows or fixes it.
# Usage: bash tests/style.sh [format] [shell] [tidy]
#   With no part named, all three run. `tidy` reads the compile database
#   of the build folder BUILD (default build), made by configuring it with
#   -DCMAKE_EXPORT_COMPILE_COMMANDS=ON.
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1
stage=style
source tests/stage.sh
build=${BUILD:-build}
jobs=${JOBS:-4}

parts=("$@")
[ ${#parts[@]} -gt 0 ] || parts=(format shell tidy)
for part in "${parts[@]}"; do
    case $part in
    format | shell | tidy) ;;
    *) echo "tests/style.sh: unknown part '$part' (use format, shell or tidy)" >&2; exit 2 ;;
    esac
done
echo "== style: ${parts[*]}"

# The repository's files, tracked or new (not the ignored build folders).
repo_files() {
    if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
        git ls-files --cached --others --exclude-standard -- "$@"
    else
        local pattern
        for pattern in "$@"; do find . -path "./build*" -prune -o -path "./$pattern" -type f -print; done |
            sed 's|^\./||'
    fi
}

pass() { passed=$(( passed + 1 )); }
fail() { failed=$(( failed + 1 )); echo "style: $1"; }

need() {  # TOOL PACKAGE: fails the stage in one line when TOOL is missing
    command -v "$1" >/dev/null || cannot "no $1; run: sudo apt-get install -y $2"
}

format_part() {
    need clang-format clang-format
    # Other versions lay some lines out differently from the one the tree
    # is kept with.
    clang-format --version | grep -q 'version 14\.' ||
        echo "style: note: $(clang-format --version | head -n 1) is not clang-format 14"
    local file
    while read -r file; do
        [ -f "$file" ] || continue
        if clang-format --dry-run -Werror "$file" >/dev/null 2>&1; then pass; else
            fail "$file is not formatted; run: clang-format -i $file"
        fi
    done < <(repo_files 'src/*.cpp' 'src/*.h' 'tests/*.cpp' 'tests/*.h' 'fuzz/*.cpp' 'fuzz/*.h' \
        'bench/*.cpp' 'bench/*.h' 'python/*.cpp' | sort -u)
}

# Shell scripts: by name, or by a shell in their first line.
shell_scripts() {
    local file
    while read -r file; do
        [ -f "$file" ] || continue
        case $file in
        *.sh | *.bash) echo "$file" ;;
        */corpus/* | *.p[bgpn]m | *.png) ;;
        *) head -n 1 "$file" 2>/dev/null | grep -qE '^#!.*\b(ba|da|)sh\b' && echo "$file" ;;
        esac
    done < <(repo_files | sort -u)
}

shell_part() {
    need shellcheck shellcheck
    local file
    while read -r file; do
        if shellcheck "$file" >/dev/null 2>&1; then pass; else
            fail "$file has shellcheck findings; run: shellcheck $file"
        fi
    done < <(shell_scripts)
}

tidy_part() {
    need clang-tidy clang-tidy
    if [ ! -f "$build/compile_commands.json" ]; then
        fail "no compile database in $build; run: cmake -S . -B $build -DCMAKE_EXPORT_COMPILE_COMMANDS=ON"
        return
    fi
    local out file
    out=$(mktemp)
    # One clang-tidy a source file, $jobs at once; a finding in a header
    # is reported under the header's own name.
    repo_files 'src/*.cpp' | sort -u |
        xargs -P "$jobs" -n 1 clang-tidy -p "$build" --quiet >"$out" 2>/dev/null
    local status=$?
    local -A bad=()
    while read -r file; do bad[$file]=1; done < <(
        sed -nE "s#^$PWD/##; s#^([^ :]+):[0-9]+:[0-9]+: (warning|error):.*#\1#p" "$out")
    rm -f "$out"
    while read -r file; do
        if [ -n "${bad[$file]:-}" ]; then
            fail "$file has clang-tidy findings; run: clang-tidy -p $build $file"
            unset "bad[$file]"
        else
            pass
        fi
    done < <(repo_files 'src/*.cpp' 'src/*.h' | sort -u)
    for file in "${!bad[@]}"; do fail "$file has clang-tidy findings; run: clang-tidy -p $build $file"; done
    if [ "$status" -ne 0 ] && [ "$failed" -eq 0 ]; then
        fail "clang-tidy failed without a finding; run: clang-tidy -p $build src/main.cpp"
    fi
}

for part in "${parts[@]}"; do "${part}_part"; done
finish
