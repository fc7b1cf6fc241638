#!/usr/bin/env python3
"""Pillow reads softrim's raw output as the very image that softrim's plain
output spells out in decimal.

usage: pillow_check.py SOFTRIM [CORPUS_DIR]
Exits 77 (skipped) when Pillow is not installed.
"""
import io
import os
import random
import subprocess
import sys

try:
    from PIL import Image
except ImportError:
    print("pillow_check: Pillow is not installed; skipped")
    sys.exit(77)


def plain_pixels(data):
    """The header and samples of a plain P2/P3 image."""
    tokens = data.split()
    magic, cols, rows, maxval = tokens[0], int(tokens[1]), int(tokens[2]), int(tokens[3])
    samples = [int(t) for t in tokens[4:]]
    spp = 3 if magic == b"P3" else 1
    assert len(samples) == cols * rows * spp, "plain output holds every sample once"
    if spp == 1:
        return magic, cols, rows, maxval, samples
    return magic, cols, rows, maxval, [tuple(samples[i:i + 3]) for i in range(0, len(samples), 3)]


def softrim(binary, args, data):
    r = subprocess.run([binary, "-quiet"] + args, input=data, capture_output=True)
    if r.returncode != 0:
        raise SystemExit("softrim failed: %r" % r.stderr)
    return r.stdout


def scene(kind, cols, rows, maxval, rng):
    """A small random image of two colours and a few others, so corners occur."""
    plain = kind in "123"
    spp = 3 if kind in "36" else 1
    out = [b"P%s\n%d %d\n" % (kind.encode(), cols, rows)]
    if kind not in "14":
        out.append(b"%d\n" % maxval)
    if kind == "1":
        out.append(" ".join(rng.choice("01") for _ in range(cols * rows)).encode())
    elif kind == "4":
        stride = (cols + 7) // 8
        out.append(bytes(rng.randrange(256) for _ in range(stride * rows)))
    else:
        vals = [rng.choice([0, maxval, 0, maxval, rng.randrange(maxval + 1)])
                for _ in range(cols * rows * spp)]
        if plain:
            out.append(" ".join(map(str, vals)).encode())
        elif maxval < 256:
            out.append(bytes(vals))
        else:
            out.append(b"".join(v.to_bytes(2, "big") for v in vals))
    return b"".join(out)


def main():
    binary = sys.argv[1]
    corpus = sys.argv[2] if len(sys.argv) > 2 else None
    rng = random.Random(5)
    inputs = []
    # Pillow 9 reads a 16-bit pixmap as 8-bit RGB, so colour stays at 8 bits.
    for kind, maxval in [("1", 1), ("4", 1), ("2", 255), ("5", 255), ("5", 65535),
                         ("2", 1000), ("3", 255), ("6", 255), ("6", 100)]:
        for cols, rows in [(2, 2), (7, 5), (33, 9)]:
            inputs.append(("generated P%s %dx%d maxval %d" % (kind, cols, rows, maxval),
                           scene(kind, cols, rows, maxval, rng)))
    if corpus and os.path.isdir(corpus):
        for name in ["pillow/hopper.ppm", "pillow/hopper_8bit.pgm", "pillow/hopper_16bit.pgm",
                     "pillow/hopper_1bit.pbm", "pillow/hopper_1bit_plain.pbm",
                     "image-rs/issue-794.pbm"]:
            with open(os.path.join(corpus, name), "rb") as f:
                inputs.append((name, f.read()))

    passed = failed = 0
    for name, data in inputs:
        raw = softrim(binary, [], data)
        magic, cols, rows, maxval, expected = plain_pixels(softrim(binary, ["-plain"], data))
        im = Image.open(io.BytesIO(raw))
        got = list(im.getdata())
        # Pillow stretches other maxvals to the full range of its mode,
        # rounding to nearest, ties to even.
        full = 65535 if im.mode.startswith("I") else 255
        if maxval != full:
            def scale(v):
                return round(v * full / maxval)
            expected = [tuple(map(scale, p)) if isinstance(p, tuple) else scale(p)
                        for p in expected]
        ok = im.size == (cols, rows) and got == expected
        if ok:
            passed += 1
        else:
            failed += 1
            diff = [(i, g, e) for i, (g, e) in enumerate(zip(got, expected)) if g != e]
            print("MISMATCH %s: mode %s size %s, %d pixels differ, first %r"
                  % (name, im.mode, im.size, len(diff), diff[:3]))
    print("pillow_check: %d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
