#!/usr/bin/env bash
# make_pictures.sh - draws the README's before/after pictures:
#   docs/before-after.png         examples/ring.pbm, default settings
#   docs/before-after-colour.png  examples/ring.ppm, -fg cornsilk -bg navy
# Each shows the input on the left and softrim's output on the right, every
# pixel magnified to a square of SCALE x SCALE (nearest neighbour, so the
# blended corner pixels stay sharp and visible).
#
#   bash docs/make_pictures.sh [BUILD_DIR]      (default: build)
#
# Needs a built softrim in BUILD_DIR and ImageMagick (`magick`, or the
# `convert` of ImageMagick 6: apt-get install -y imagemagick). The pictures
# are for the documentation only; no test runs this script.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
softrim=$build/softrim
scale=${SCALE:-12}

[ -x "$softrim" ] || { echo "no $softrim: build first (cmake -S . -B $build && cmake --build $build)" >&2; exit 1; }
if command -v magick >/dev/null; then im=(magick)
elif [ -x /usr/bin/convert ]; then im=(/usr/bin/convert)   # not a wrapper earlier on PATH
elif command -v convert >/dev/null; then im=(convert)
else echo "ImageMagick not found: apt-get install -y imagemagick" >&2; exit 1
fi

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# panel IN LABEL OUT: IN magnified, on a white margin, with LABEL under it.
panel() {
    "${im[@]}" "$1" -scale "$((scale * 100))%" -bordercolor '#999999' -border 1 \
        -bordercolor white -border 8 \
        -background white -fill '#222222' -font DejaVu-Sans -pointsize 18 \
        label:"$2" -gravity center -append "$3"
}

# picture NAME INPUT [OPTION...]: before and after, side by side.
picture() {
    local name=$1 input=$2
    shift 2
    local command="softrim $* ${input##*/}"
    "$softrim" -quiet "$@" "$input" > "$tmp/after.pnm"
    panel "$input" "before: ${input##*/}" "$tmp/before.png"
    panel "$tmp/after.pnm" "after: ${command/  / }" "$tmp/after.png"
    "${im[@]}" "$tmp/before.png" "$tmp/after.png" -background white +append \
        -bordercolor white -border 8 -strip -depth 8 "docs/$name"
    echo "wrote docs/$name"
}

picture before-after.png examples/ring.pbm
picture before-after-colour.png examples/ring.ppm -fg cornsilk -bg navy
