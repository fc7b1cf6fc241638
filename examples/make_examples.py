#!/usr/bin/env python3
"""Makes the gray and colour versions of examples/ring.pbm.

    python3 examples/make_examples.py

Reads the bitmap ring.pbm (plain P1) beside this script and writes, also
beside it:

  ring.pgm  the same drawing as a plain graymap, maxval 255: the ring dark
            gray (51, #333) on light gray paper (204, #ccc);
  ring.ppm  the same drawing as a plain pixmap, maxval 255: the ring navy
            (0, 0, 128) on cornsilk paper (255, 248, 220).

  ring.png  the bitmap as a 1-bit gray PNG, black ring on white;
  glyph.png the ring as an RGBA PNG, navy everywhere: opaque where the
            bitmap is black, fully transparent elsewhere, a glyph whose
            shape lives in its alpha alone (softrim -alpha).

Neither the PGM nor the PPM uses black and white, so softrim's default colours match
none of their pixels: they are the examples for choosing the colours with
-fgcolor and -bgcolor. Only the standard library is used.
"""
import os
import struct
import sys
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))

GRAY_RING, GRAY_PAPER = 51, 204
COLOUR_RING, COLOUR_PAPER = (0, 0, 128), (255, 248, 220)


def read_plain_pbm(path):
    """The rows of a plain bitmap as lists of 0 (white) and 1 (black)."""
    words = []
    with open(path, encoding="ascii") as f:
        for line in f:
            words.extend(line.split("#", 1)[0].split())
    if not words or words[0] != "P1":
        sys.exit(f"{path}: not a plain bitmap (P1)")
    cols, rows = int(words[1]), int(words[2])
    bits = [int(c) for c in "".join(words[3:])]
    if len(bits) != cols * rows:
        sys.exit(f"{path}: {len(bits)} pixels, expected {cols * rows}")
    return cols, rows, [bits[y * cols:(y + 1) * cols] for y in range(rows)]


def write_plain(path, magic, comment, cols, rows, lines):
    with open(path, "w", encoding="ascii", newline="\n") as f:
        f.write(f"{magic}\n# {comment}\n{cols} {rows}\n255\n")
        for line in lines:
            f.write(line + "\n")


def write_png(path, cols, rows, depth, color_type, scanlines):
    """A PNG of the given rows (bytes each, without the filter byte)."""
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xffffffff))
    raw = b"".join(b"\0" + line for line in scanlines)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" +
                chunk(b"IHDR", struct.pack(">IIBBBBB", cols, rows, depth, color_type, 0, 0, 0)) +
                chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def main():
    cols, rows, bitmap = read_plain_pbm(os.path.join(HERE, "ring.pbm"))
    write_plain(os.path.join(HERE, "ring.pgm"), "P2",
                "the ring of ring.pbm, dark gray on light gray", cols, rows,
                [" ".join(str(GRAY_RING if b else GRAY_PAPER) for b in row[i:i + 12])
                 for row in bitmap for i in range(0, cols, 12)])
    # Plain lines stay within 70 characters: 12 samples or 4 pixels a line.
    write_plain(os.path.join(HERE, "ring.ppm"), "P3",
                "the ring of ring.pbm, navy on cornsilk", cols, rows,
                ["  ".join(" ".join(map(str, COLOUR_RING if b else COLOUR_PAPER))
                           for b in row[i:i + 4])
                 for row in bitmap for i in range(0, cols, 4)])
    # 1-bit gray: 1 is white, the bitmap's 0.
    write_png(os.path.join(HERE, "ring.png"), cols, rows, 1, 0,
              [bytes(sum((0 if b else 1) << (7 - k) for k, b in enumerate(row[i:i + 8]))
                     for i in range(0, cols, 8)) for row in bitmap])
    write_png(os.path.join(HERE, "glyph.png"), cols, rows, 8, 6,
              [b"".join(bytes(COLOUR_RING + (255 if b else 0,)) for b in row)
               for row in bitmap])


if __name__ == "__main__":
    main()
