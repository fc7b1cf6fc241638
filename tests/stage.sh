# Counting for the test stages (completion, package, windows): sourced by
# each stage script after it has set `stage` to its name. A stage prints a
# header, counts its checks, and ends with "NAME: N passed, M failed",
# failing unless every check passed and there was at least one.
# shellcheck shell=bash
passed=0
failed=0

# shellcheck disable=SC2154  # `stage` is set by the script that sources this one
finish() {
    echo "$stage: $passed passed, $failed failed"
    [ "$failed" -eq 0 ] && [ "$passed" -gt 0 ]
    exit
}

# A missing tool or a failed build fails the stage in one line; it never
# passes silently.
cannot() {
    echo "$stage: $1"
    failed=$(( failed + 1 ))
    finish
}

check() {  # NAME COMMAND...: counts one check, passed when COMMAND succeeds
    local name=$1
    shift
    if "$@"; then
        passed=$(( passed + 1 ))
    else
        failed=$(( failed + 1 ))
        echo "FAIL: $name"
    fi
}
