#!/usr/bin/env bash
# Completion stage: loads completions/softrim.bash into a clean bash, checks
# that it is registered for softrim, and completes command lines through
# COMP_WORDS/COMP_CWORD as bash does: option words with one dash and with
# two, colour names after -fgcolor/-bgcolor in every accepted spelling,
# nothing after -weight, and image files by extension in a scratch folder.
# Usage: bash tests/completion.sh
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1
root=$PWD
stage=completion
source tests/stage.sh
echo "== bash completion"

script=$root/completions/softrim.bash
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/files/sub dir"
touch "$work/files/"{a.pbm,b.PGM,c.ppm,d.pnm,e.txt,f.png,"with space.pgm"} "$work/files/sub dir/g.pgm"

# Completes the words given, the last being the one under the cursor (""
# for a new word), in a fresh bash run in the scratch folder, as bash would
# set them up; prints the candidates sorted, one a line.
complete_words() {
    # shellcheck disable=SC2016  # the inner bash expands the script's words
    (cd "$work/files" && env -i PATH="$PATH" bash --norc --noprofile -c '
        source "$1" || exit 2
        shift
        COMP_WORDS=(softrim "$@")
        COMP_CWORD=$#
        COMP_LINE="${COMP_WORDS[*]}" COMP_POINT=${#COMP_LINE}
        _softrim softrim "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
        printf "%s\n" "${COMPREPLY[@]}" | sort' _ "$script" "$@")
}

check_same() {  # NAME EXPECTED ACTUAL: counts one check, passed when the two are equal
    if [ "$2" = "$3" ]; then
        passed=$(( passed + 1 ))
    else
        failed=$(( failed + 1 ))
        echo "FAIL: $1"
        diff <(echo "$2") <(echo "$3") | head -10
    fi
}
lines() { printf '%s\n' "$@" | sort; }

# Registered as a function for the softrim command.
# shellcheck disable=SC2016  # the inner bash expands "$1"
check_same "registered" "complete -F _softrim softrim" \
    "$(env -i PATH="$PATH" bash --norc --noprofile -c 'source "$1" && complete -p softrim' _ "$script")"

# The option words are those the manual lists under OPTIONS, joined from
# its ".BR \-fg [ color ]" form.
man_options=$(sed -n '/^\.SH OPTIONS/,/^\.SH /{/^\.TP/{n;p}}' docs/softrim.1 |
    sed 's/^\.BR* //; s/ "\\fI.*//; s/ ", " / /; s/ \[ \([a-z]*\) \]/\1/g; s/\\-/-/g' |
    tr ' ' '\n' | grep '^-' | sort)
check_same "options are the manual's" "$man_options" "$(complete_words -)"
check_same "options by prefix" "$(lines -bgcolor -bonly -balias -bfalias)" "$(complete_words -b)"
check_same "option after a value" "$(lines -weight)" "$(complete_words -fg red -we)"
# The two-dash forms the manual documents, completed as typed.
mapfile -t man_words <<<"$man_options"
check_same "options with two dashes" "$(lines "${man_words[@]/#/-}")" "$(complete_words --)"
check_same "two-dash options by prefix" "$(lines --fgcolor --fonly --falias --fbalias)" "$(complete_words --f)"
check_same "a layer option with two dashes" "$(lines --verbose)" "$(complete_words --verb)"
check_same "no option after three dashes" "" "$(complete_words ---fg)"

# Colour names: all of the program's own names after every spelling of
# -fgcolor and -bgcolor, a prefix in any case narrows them.
all_colours=$(grep -o '{"[a-z]*", 0x' src/imageio/color.cpp | sed 's/{"\([a-z]*\)".*/\1/' | sort)
[ "$(echo "$all_colours" | wc -l)" -ge 100 ] || check_same "colour table read from color.cpp" "148 names" "$all_colours"
for option in -fg -fgc -fgcolor --fgcolor -bg -bgcol -bgcolor --bg; do
    check_same "every colour after $option" "$all_colours" "$(complete_words "$option" "")"
done
check_same "colours by prefix" "$(lines rosybrown royalblue)" "$(complete_words -bgcolor ro)"
check_same "colours by upper-case prefix" "$(lines navajowhite navy)" "$(complete_words -fg NA)"
check_same "a colour, not a file, after -fg" "" "$(complete_words -fg a.)"

# Words that are not the colour options get no colour names.
for option in -f -fgcolour ---fg; do
    check_same "no colours after $option" "$(lines a.pbm b.PGM c.ppm d.pnm f.png "sub dir" "with space.pgm")" \
        "$(complete_words "$option" "")"
done
check_same "nothing after -weight" "" "$(complete_words -weight "")"
check_same "nothing after -w" "" "$(complete_words -w "")"

# Files: PNM and PNG extensions in any case and directories, nothing else.
check_same "image files and folders" "$(lines a.pbm b.PGM c.ppm d.pnm f.png "sub dir" "with space.pgm")" \
    "$(complete_words -weight 0.5 "")"
check_same "files by prefix" "$(lines with\ space.pgm)" "$(complete_words -bonly w)"
check_same "files in a folder" "$(lines "sub dir/g.pgm")" "$(complete_words 'sub\ dir/')"
check_same "files in a quoted folder" "$(lines "sub dir/g.pgm")" "$(complete_words "'sub dir/")"

finish
