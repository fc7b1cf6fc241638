#!/usr/bin/env python3
"""Writes the images the Windows stage feeds softrim.exe: every format, plain
and raw, one and two bytes a sample, each raster holding the bytes 0x0D,
0x0A, 0x1A and 0x00 that a text-mode stream would change or stop at.
Usage: make_images.py DIR"""
import os
import sys

W, H = 12, 8
CR, LF, SUB = 0x0D, 0x0A, 0x1A


def blocks(x, y):
    # 2x2 blocks in a checker, so that nearly every block edge makes corners.
    return (x // 2 + y // 2) % 2


def gray_samples(maxval):
    # Black and white blocks with the awkward bytes scattered through them.
    odd = [CR, LF, SUB, 0] if maxval <= 255 else [CR << 8 | LF, SUB << 8, LF << 8 | CR, SUB]
    odd = [v for v in odd if v <= maxval]
    rows = []
    for y in range(H):
        row = [maxval if blocks(x, y) else 0 for x in range(W)]
        for i, x in enumerate(range(y % 3, W, 5)):
            row[x] = odd[(x + y + i) % len(odd)]
        rows.append(row)
    return rows


def colour_samples(maxval):
    black, white = (0, 0, 0), (maxval,) * 3
    red, blue = (maxval, 0, 0), (0, 0, maxval)
    odd = (CR, LF, SUB) if maxval <= 255 else (CR << 8 | LF, SUB << 8, LF)
    rows = []
    for y in range(H):
        row = []
        for x in range(W):
            pair = (black, white) if x < W // 2 else (blue, red)
            row.append(pair[blocks(x, y)])
        row[(3 * y) % W] = odd
        row[(3 * y + 5) % W] = (0, LF, 0)
        rows.append(row)
    return rows


def bitmap_bits():
    # Packed rows of exactly the awkward bytes, 16 pixels = 2 bytes a row.
    packed = [(CR, LF), (SUB, 0), (LF, CR), (0, SUB), (0xFF, CR), (SUB, SUB), (LF, LF), (0, 0xFF)]
    return [[(b[x // 8] >> (7 - x % 8)) & 1 for x in range(16)] for b in packed]


def raw_samples(values, maxval):
    width = 1 if maxval <= 255 else 2
    return b"".join(v.to_bytes(width, "big") for v in values)


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    bits = bitmap_bits()
    write(os.path.join(out, "bits-plain.pbm"),
          b"P1\n16 8\n" + b"".join(b" ".join(b"%d" % v for v in r) + b"\n" for r in bits))
    write(os.path.join(out, "bits-raw.pbm"),
          b"P4\n16 8\n" + bytes(sum(v << (7 - i % 8) for i, v in enumerate(r) if i // 8 == k)
                                for r in bits for k in range(2)))
    for maxval in (255, 1000, 65535):
        g = gray_samples(maxval)
        head = b"%d %d\n%d\n" % (W, H, maxval)
        write(os.path.join(out, "gray%d-plain.pgm" % maxval),
              b"P2\n" + head + b"".join(b" ".join(b"%d" % v for v in r) + b"\n" for r in g))
        write(os.path.join(out, "gray%d-raw.pgm" % maxval),
              b"P5\n" + head + b"".join(raw_samples(r, maxval) for r in g))
    for maxval in (255, 65535):
        c = colour_samples(maxval)
        head = b"%d %d\n%d\n" % (W, H, maxval)
        write(os.path.join(out, "colour%d-plain.ppm" % maxval),
              b"P3\n" + head + b"".join(b" ".join(b"%d %d %d" % p for p in r) + b"\n" for r in c))
        write(os.path.join(out, "colour%d-raw.ppm" % maxval),
              b"P6\n" + head + b"".join(raw_samples([s for p in r for s in p], maxval) for r in c))


if __name__ == "__main__":
    main()
