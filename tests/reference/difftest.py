#!/usr/bin/env python3
"""Differential test: the softrim binary against the Python reference model.

    python3 tests/reference/difftest.py --softrim PATH [--seed N] [--cases N]
                                        [--only I] [--corpus DIR] [--verbose]

Generates random small images and command lines, runs both, and demands the
same exit status, the same output image sample for sample, nothing on
standard output after an error, and the same standard-error text where that
text is fixed.  A set of hand-worked neighbourhoods with known results and,
the sample files in tests/corpus are run as well.  The last line printed
is "difftest: N passed, M failed"; the exit status is 1 on any failure.
"""

import argparse
import os
import random
import shlex
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import softrim_ref as ref  # noqa: E402

KINDS = ["P1", "P2", "P3", "P4", "P5", "P6"]
MAXVALS = [1, 15, 100, 255, 256, 257, 1000, 65535]

FLAG_KEYWORDS = [("-bonly", 3), ("-fonly", 3), ("-balias", 3), ("-falias", 3),
                 ("-bfalias", 3), ("-fbalias", 3), ("-scale", 3)]

GOOD_WEIGHTS = ["0.5", "0.3", "0.25", "0.75", ".5", "+0.5", "5e-1", "0.5x", " 0.5",
                "\t0.2", "1e-300", "0.9999999999999999", "0x1p-2", "0x1.8p-1",
                "0X.8P0", "1e-320", "0.1", "0.7", "0.125e0", "4.9e-324", "0.25abc", "0.5/2",
                "0.25e", "0.25e+x", "0x.8g", "0x.8p", " 0.5 \t", "0.5 x"]
BAD_RANGE_WEIGHTS = ["0", "1", "-0.5", "2", "1/3", "inf", "-inf", "nan", "NaN",
                     "infinity", "INF", "1e400", "1e-400", "-0", "0x", "1.0",
                     "0x1p0", "-1e-300", "nan(12)", "1e", "1/4", "3/2", "1,5", "2x", "1 x",
                     "1/0", "0/4", " 1/2", "1e1/40", "00x1", "-1/3", "-3/2", "-0/2", " -1/4"]
NO_NUMBER_WEIGHTS = ["abc", "", " ", "-", ".", "e5", "x0.5", "infin", "infinit",
                     "in", "na", "+", "--0.5", "- 0.5"]
BAD_COLOURS = ["xyzzy", "notacolour", "#12", "#1234", "#12345", "#ggg", "rgb:1/2",
               "rgb:12345/0/0", "rgb:/1/2", "", "#", "-bonly", "rgb:1/2/3/4",
               "rgbi:0.5/0.5", "rgb:g/0/0", "#1234567", "rgb(1,2)", "rgb(256,0,0)",
               "srgb(1,2,3", "rgb(1.5,0,0)", "rgb(101%,0,0)", "rgb(1,2,3) ", "navvy", "Whte",
               "cornsilck", "rgb(1 2,3)", "rgb(1,2 3)", "gray(256)", "grey()", "gray50",
               "rgb(1 2 3 / 1)"]
JUNK_WORDS = ["-", "--", "-b", "-f", "-x", "-Bonly", "-BONLY", "-bonlyx", "---bonly",
              "-weights", "-fgcolour", "--b", "-fgcolorx", "-W", "--5", "-bfaliasx",
              "-wieght", "--bgcolr", "-verbos", "-hlep", "--weight=0.5", "-fg=red", "-scal",
              "-scalex", "-s", "-verb", "-ver", "--qui", "-pl", "-he", "-forground",
              "--background", "-colour", "-color", "-colr"]
SEPARATORS = [" ", " ", "\n", "\t", "  ", "\r\n", "\v", "\f", " \n\t",
              "#c\n", " # a comment\n", "\n#x\r", "#\n", "# two\n#lines\n "]


# ---------------------------------------------------------------------------
# Command lines

def spell(rng, keyword, minlen):
    word = keyword[:rng.randint(minlen, len(keyword))]
    if rng.random() < 0.15:
        word = "-" + word
    return word


def hexcomp(v, ndig):
    """A hex component of ndig digits that scales back to v (0..255)."""
    top = 16 ** ndig - 1
    x = (v * top * 2 + 255) // 510
    assert ref.scale_hex("%0*x" % (ndig, x)) == v
    return x


def colour_text(rng, t):
    """Some notation for the triple t (0..255 each)."""
    names = [n for n, v in ref.NAMED_COLOURS.items() if v == t]
    forms = ["hex2", "hex3", "hex4", "rgb", "rgbi", "rgb()", "srgb()", "rgb( )"]
    if all(v % 17 == 0 for v in t):
        forms.append("hex1")
    if t[0] == t[1] == t[2]:
        forms.append("gray()")
    if names:
        forms += ["name"] * 3
    f = rng.choice(forms)
    up = (lambda s: s.upper()) if rng.random() < 0.3 else (lambda s: s)
    if f == "name":
        return rng.choice(names)
    if f == "hex1":
        return "#" + up("".join("%x" % (v // 17) for v in t))
    if f in ("hex2", "hex3", "hex4"):
        n = int(f[3])
        return "#" + up("".join("%0*x" % (n, hexcomp(v, n)) for v in t))
    if f in ("rgb()", "srgb()", "rgb( )", "gray()"):
        parts = []
        for v in t:
            percent = "%.4f%%" % (v / 2.55)
            parts.append(percent if rng.random() < 0.3 and ref.parse_colour(
                "rgb(%s,0,0)" % percent) == (v, 0, 0) else str(v))
        if f == "gray()":
            return rng.choice(["gray(", "grey(", "GRAY( "]) + parts[0] + ")"
        if f == "rgb( )":
            return "rgb(" + rng.choice([" ", "  ", "\t"]).join(parts) + ")"
        return f[:-1] + rng.choice([",", ", ", " , "]).join(parts) + ")"
    if f == "rgb":
        parts = []
        for v in t:
            choices = [2, 3, 4] + ([1] if v % 17 == 0 else [])
            n = rng.choice(choices)
            parts.append(up("%0*x" % (n, hexcomp(v, n))))
        return "rgb:" + "/".join(parts)
    parts = []
    for v in t:
        if v in (0, 255) and rng.random() < 0.5:
            parts.append(str(v // 255))
        else:
            parts.append("%.6f" % (v / 255.0))
    return "rgbi:" + "/".join(parts)


def gen_colour_value(rng, kind, maxval):
    if rng.random() < 0.07:
        return rng.choice(BAD_COLOURS)
    r = rng.random()
    top = 255 if kind in ("P1", "P4") else min(255, maxval)
    if r < 0.15:
        t = (0, 0, 0)
    elif r < 0.6:
        t = tuple(rng.randint(0, top) for _ in range(3))
        if kind not in ("P3", "P6") and rng.random() < 0.5:
            t = (t[0], rng.randint(0, 255), rng.randint(0, 255))
    elif r < 0.75:
        t = rng.choice(list(ref.NAMED_COLOURS.values()))
    elif r < 0.85:
        # components that do not scale exactly: rounding to nearest
        parts = ["%0*x" % (n, rng.randint(0, 16 ** n - 1))
                 for n in (rng.choice([3, 4]) for _ in range(3))]
        if rng.random() < 0.5 and len(set(map(len, parts))) == 1:
            return "#" + "".join(parts)
        return "rgb:" + "/".join(parts)
    else:
        t = tuple(rng.randint(0, 255) for _ in range(3))
    if t[0] == 0 and rng.random() < 0.3:
        t = (0, t[1], t[2])
    return colour_text(rng, t)


def random_number_text(rng):
    """A short word of number-like characters, to probe the weight scan."""
    alphabet = "0123456789" * 2 + ".eE+-xXpPinfaINFAty( \t"
    return "".join(rng.choice(alphabet) for _ in range(rng.randint(1, 8)))


def gen_weight_value(rng):
    r = rng.random()
    if r < 0.08:
        return random_number_text(rng)
    if r < 0.55:
        return rng.choice(GOOD_WEIGHTS)
    if r < 0.75:
        return repr(rng.random())
    if r < 0.9:
        return rng.choice(BAD_RANGE_WEIGHTS)
    return rng.choice(NO_NUMBER_WEIGHTS)


def gen_options(rng, kind, maxval):
    words = []
    for _ in range(rng.choice([0, 1, 1, 2, 2, 3, 3, 4, 5, 6])):
        r = rng.random()
        if r < 0.3:
            kw = rng.choice(["-fgcolor", "-bgcolor"])
            words += [spell(rng, kw, 3), gen_colour_value(rng, kind, maxval)]
        elif r < 0.45:
            words += [spell(rng, "-weight", 2), gen_weight_value(rng)]
        elif r < 0.9:
            kw, m = rng.choice(FLAG_KEYWORDS)
            words.append(spell(rng, kw, m))
        elif r < 0.915:
            words.append(rng.choice(JUNK_WORDS))
        elif r < 0.93:
            # a keyword cut, lengthened or with a letter's case changed
            kw = rng.choice(["-fgcolor", "-bgcolor", "-weight"] + [k for k, _ in FLAG_KEYWORDS])
            word = kw[:rng.randint(1, len(kw))]
            t = rng.random()
            if t < 0.3:
                word += rng.choice("aAx-")
            elif t < 0.6:
                i = rng.randrange(1, len(word)) if len(word) > 1 else 0
                word = word[:i] + word[i].swapcase() + word[i + 1:]
            if rng.random() < 0.3:
                word = "-" + word
            words.append(word)
            if kw in ("-fgcolor", "-bgcolor"):
                words.append(colour_text(rng, (255, 0, 0)))
            elif kw == "-weight":
                words.append("0.5")
        elif r < 0.96:
            # a value keyword as the last word, or before a layer word
            kw, m = rng.choice([("-fgcolor", 3), ("-bgcolor", 3), ("-weight", 2)])
            if rng.random() < 0.5:
                words += [spell(rng, kw, m), "-plain",
                          colour_text(rng, (255, 255, 255)) if kw != "-weight" else "0.5"]
            else:
                words.append(spell(rng, kw, m))
                break
        else:
            words.append(rng.choice(["-plain", "--plain", "-quiet"]))
    if rng.random() < 0.15:
        words.insert(rng.randint(0, len(words)), rng.choice(["-plain", "--plain"]))
    if rng.random() < 0.1:
        words.insert(rng.randint(0, len(words)), "-quiet")
    if rng.random() < 0.25:
        words.insert(rng.randint(0, len(words)), rng.choice(["-verbose", "--verbose"]))
    return words


# ---------------------------------------------------------------------------
# Images

def fits(t, maxval):
    return all(v <= maxval for v in t)


def gen_pixels(rng, kind, w, h, maxval, fg, bg):
    """Rows of samples: bits for bitmaps (1 = black), triples otherwise."""
    if kind in ("P1", "P4"):
        palette = [1, 0]
        third = []
    else:
        gray = kind in ("P2", "P5")

        def rnd():
            if gray:
                return (0, 0, rng.randint(0, maxval))
            return tuple(rng.randint(0, maxval) for _ in range(3))
        palette = [c if fits(c, maxval) else rnd() for c in (fg, bg)]
        third = [rnd() for _ in range(rng.randint(1, 3))]
        if maxval >= 35 and rng.random() < 0.3:
            # raw samples that look like white space or a comment start
            v = rng.choice([9, 10, 11, 12, 13, 32, 35])
            third.append((0, 0, v) if gray else (v, rng.randint(0, maxval), v))
        if maxval > 255 and rng.random() < 0.5:
            # The boundary colours with the two bytes of each sample turned:
            # a program that turned a sample the wrong way would take them
            # for the colours.
            for c in palette:
                t = tuple((v & 0xFF) << 8 | v >> 8 for v in c)
                if t != c and fits(t, maxval):
                    third.append(t)
    p_third = rng.choice([0.0, 0.1, 0.2, 0.4]) if third else 0.0

    def pick(base):
        if third and rng.random() < p_third:
            return rng.choice(third)
        return base
    rows = []
    if rng.random() < 0.5:
        for _ in range(h):
            rows.append([pick(rng.choice(palette)) for _ in range(w)])
    else:
        back, fore = rng.sample(palette, 2) if palette[0] != palette[1] else palette
        grid = [[back] * w for _ in range(h)]
        for _ in range(rng.randint(1, 4)):
            x0, y0 = rng.randint(0, w - 1), rng.randint(0, h - 1)
            x1, y1 = rng.randint(x0, w - 1), rng.randint(y0, h - 1)
            if rng.random() < 0.3:
                for y in range(y0, h):  # a diagonal staircase
                    for x in range(x0, min(w, x0 + (y - y0) + 1)):
                        grid[y][x] = fore
            else:
                for y in range(y0, y1 + 1):
                    for x in range(x0, x1 + 1):
                        grid[y][x] = fore
        rows = [[pick(c) for c in row] for row in grid]
    return rows


def num_text(rng, v):
    if rng.random() < 0.08:
        return "0" * rng.randint(1, 3) + str(v)
    return str(v)


def encode_image(rng, kind, w, h, maxval, rows):
    """Returns (bytes, offset of the raster)."""
    head = kind
    toks = [w, h] + ([] if kind in ("P1", "P4") else [maxval])
    for t in toks:
        head += rng.choice(SEPARATORS) + num_text(rng, t)
    head += rng.choice(["\n"] * 6 + [" ", "\t", "\r"])
    hb = head.encode()
    body = bytearray()
    if kind == "P4":
        for row in rows:
            nb = (w + 7) // 8
            b = bytearray(nb)
            for x, bit in enumerate(row):
                if bit:
                    b[x >> 3] |= 0x80 >> (x & 7)
            if rng.random() < 0.3:
                b[-1] |= (1 << (nb * 8 - w)) - 1 if nb * 8 > w else 0
            body += b
    elif kind == "P1":
        sep = rng.choice(["", " ", "  ", "\n", "\t", "\r\n"])
        for row in rows:
            body += sep.join(str(b) for b in row).encode()
            body += rng.choice([b"\n", b" ", b"", b"\r\n"])
    elif kind in ("P5", "P6"):
        for row in rows:
            samples = [p[2] for p in row] if kind == "P5" else [s for p in row for s in p]
            for s in samples:
                if maxval < 256:
                    body.append(s)
                else:
                    body += bytes([s >> 8, s & 0xFF])
    else:
        for row in rows:
            samples = [p[2] for p in row] if kind == "P2" else [s for p in row for s in p]
            parts = []
            for s in samples:
                parts.append(num_text(rng, s))
                parts.append(rng.choice([" ", " ", " ", "\n", "  ", "\t", "\r\n", "\v", "\f"]))
            body += "".join(parts).encode()
            body += rng.choice([b"\n", b"", b" "])
        if rng.random() < 0.2:
            while body and body[-1:] in (b" ", b"\n", b"\t", b"\r", b"\v", b"\f"):
                body = body[:-1]
    return bytes(hb + body), len(hb)


HEADER_BREAKERS = [
    b"", b"P", b"P7\n2 2\n255\n", b"P0\n2 2\n", b"p5\n2 2\n255\n", b"Q5 2 2 255\n",
    b"P5\n0 2\n255\n\0\0", b"P5\n2 0\n255\n", b"P5\n2 2\n0\n\0\0\0\0",
    b"P5\n2 2\n65536\n", b"P5\n2147483648 2\n255\n", b"P5\n2 99999999999\n255\n",
    b"P2\n+2 2\n255\n1 2 3 4\n", b"P2\n2 -2\n255\n1 2 3 4\n", b"P1\n2 2 # eof",
    b"P6\n2 2\n", b"P3 2 2", b"P5 2x2 255\n", b"P4\n#only a comment", b"P2\n2 2\n1.5\n",
    b"P1\n00002 0\n", b"P3\n1 1\n255\n1 1 1\n", b"P5\n3 1\n255\nabc",
    b"P4 8 1\n\xff", b"P6\n100000 2\n255\n\1\2\3",
]


def mutate(rng, data, raster_at, kind, maxval):
    """Breaks the image in one of several ways."""
    r = rng.random()
    if r < 0.25:
        return rng.choice(HEADER_BREAKERS)
    if r < 0.55 and len(data) > raster_at:
        return data[:rng.randint(raster_at, len(data) - 1)]
    if r < 0.8:
        body = bytearray(data[raster_at:])
        if kind in ("P5", "P6") and maxval < 255 and body:
            i = rng.randrange(len(body)) if maxval < 256 else rng.randrange(len(body) // 2) * 2
            body[i] = rng.randint(maxval + 1, 255)
        elif kind in ("P5", "P6") and 255 < maxval < 65535 and len(body) >= 2:
            i = rng.randrange(len(body) // 2) * 2
            v = rng.randint(maxval + 1, 65535)
            body[i], body[i + 1] = v >> 8, v & 0xFF
        elif kind in ("P2", "P3"):
            text = body.decode()
            toks = text.split()
            if toks:
                k = rng.randrange(len(toks))
                toks[k] = rng.choice([str(maxval + rng.randint(1, 3)), "x", "-1", "99999999999999999999"])
                return data[:raster_at] + " ".join(toks).encode() + b"\n"
        elif kind == "P1" and body:
            i = rng.randrange(len(body))
            body[i] = ord(rng.choice("2x#-a\0"))
        return data[:raster_at] + bytes(body)
    # one row high
    return data.split(b"\n", 1)[0][:2] + b"\n3 1\n" + (b"" if kind in ("P1", "P4") else b"255\n") + b"\0" * 20


# ---------------------------------------------------------------------------
# Running and comparing

def run_binary(binary, args, stdin_bytes):
    try:
        p = subprocess.run([binary] + args, input=stdin_bytes, capture_output=True, timeout=20)
    except subprocess.TimeoutExpired:
        return None
    except OSError as e:
        sys.exit("difftest: cannot run %s: %s" % (binary, e))
    return p


def decode_output(out):
    """Decodes a PNM image written by softrim.

    Returns (dict, None) or (None, problem text).  dict has magic, cols,
    rows, maxval, samples (flat list) and for raw output the exact header.
    """
    if out[:2] in (b"P5", b"P6"):
        parts = out.split(b"\n", 3)
        if len(parts) < 4:
            return None, "raw header incomplete"
        try:
            cols, rows = (int(v) for v in parts[1].split(b" "))
            maxval = int(parts[2])
        except ValueError:
            return None, "raw header malformed: %r" % out[:40]
        header = b"\n".join(parts[:3]) + b"\n"
        if header != b"%s\n%d %d\n%d\n" % (out[:2], cols, rows, maxval):
            return None, "raw header not in the form P5\\n<cols> <rows>\\n<maxval>\\n: %r" % header
        spp = 1 if out[:2] == b"P5" else 3
        bps = 1 if maxval < 256 else 2
        body = parts[3]
        need = cols * rows * spp * bps
        if len(body) != need:
            return None, "raster has %d bytes, expected %d" % (len(body), need)
        if bps == 1:
            samples = list(body)
        else:
            samples = [(body[2 * i] << 8) | body[2 * i + 1] for i in range(len(body) // 2)]
        return dict(magic=out[:2].decode(), cols=cols, rows=rows, maxval=maxval,
                    samples=samples, plain=False), None
    if out[:2] in (b"P2", b"P3"):
        try:
            text = out.decode("ascii")
        except UnicodeDecodeError:
            return None, "plain output not ASCII"
        for n, line in enumerate(text.split("\n")):
            if len(line) > 70:
                return None, "plain output line %d has %d characters" % (n + 1, len(line))
        toks = text[2:].split()
        if len(toks) < 3 or not all(t.isdigit() for t in toks):
            return None, "plain output has a token that is not a number"
        cols, rows, maxval = int(toks[0]), int(toks[1]), int(toks[2])
        samples = [int(t) for t in toks[3:]]
        spp = 1 if out[:2] == b"P2" else 3
        if len(samples) != cols * rows * spp:
            return None, "plain output has %d samples, expected %d" % (len(samples), cols * rows * spp)
        return dict(magic=out[:2].decode(), cols=cols, rows=rows, maxval=maxval,
                    samples=samples, plain=True), None
    return None, "output does not start with a P2/P3/P5/P6 magic: %r" % out[:20]


def expected_samples(res):
    s = []
    for row in res.out_rows:
        s.extend(ref.row_samples(row, res.out_gray))
    return s


def check_image(res, out):
    want_magic = ("P2" if res.out_gray else "P3") if res.plain else ("P5" if res.out_gray else "P6")
    got, problem = decode_output(out)
    if problem:
        return [problem]
    probs = []
    if got["magic"] != want_magic:
        probs.append("magic %s, expected %s" % (got["magic"], want_magic))
    if (got["cols"], got["rows"], got["maxval"]) != (res.cols, res.rows, res.maxval):
        probs.append("size/maxval %d %d %d, expected %d %d %d" % (
            got["cols"], got["rows"], got["maxval"], res.cols, res.rows, res.maxval))
    if probs:
        return probs
    want = expected_samples(res)
    if got["samples"] != want:
        spp = 1 if res.out_gray else 3
        for i, (a, b) in enumerate(zip(got["samples"], want)):
            if a != b:
                pix = i // spp
                probs.append("first differing sample at row %d column %d component %d: got %d, expected %d"
                             % (pix // res.cols, pix % res.cols, i % spp, a, b))
                break
        nd = sum(1 for a, b in zip(got["samples"], want) if a != b)
        probs.append("%d samples differ" % nd)
    return probs


def stderr_lines(err):
    text = err.decode("utf-8", "replace")
    return text.split("\n")[:-1] if text.endswith("\n") else text.split("\n")


def compare(res, p):
    """List of problems (empty when the binary agrees with the model)."""
    if p is None:
        return ["softrim did not finish within the time limit"]
    probs = []
    if p.returncode != res.status:
        probs.append("exit status %d, expected %d" % (p.returncode, res.status))
    err = p.stderr.decode("utf-8", "replace")
    if res.status == 0:
        want_err = "".join(line + "\n" for line in res.lines)
        if err != want_err:
            probs.append("stderr %r, expected %r" % (err, want_err))
        if p.returncode == 0:
            probs += check_image(res, p.stdout)
        return probs
    kind = res.kind
    if kind in ("usage", "weight", "colour"):
        want_err = "".join(line + "\n" for line in res.lines)
        if err != want_err:
            probs.append("stderr %r, expected %r" % (err, want_err))
    else:
        lines = stderr_lines(p.stderr)
        # What the options said comes first, as the model has it.
        if lines[:len(res.notes)] != res.notes:
            probs.append("stderr %r: expected %r first" % (err, res.notes))
        lines = lines[len(res.notes):]
        if lines and lines[0] == ref.PROMOTE_LINE:
            if not res.promoted:
                probs.append("promotion message where none is due")
            lines = lines[1:]
        elif res.promoted and kind == "raster":
            probs.append("promotion message missing before a raster error")
        if not lines or not lines[0].startswith("softrim: ") or ref.PROMOTE_LINE in lines:
            probs.append("stderr %r: expected a 'softrim: ' error line (%s error)" % (err, kind))
    if p.stdout:
        if kind == "raster" and res.header_written:
            # rows before the failing row read may already be out
            want = res.stdout_bytes()
            if res.plain:
                toks = p.stdout.decode("ascii", "replace").split()
                want_toks = want.decode().split()
                if toks != want_toks[:len(toks)]:
                    probs.append("partial plain output is not a prefix of the rows written")
            elif p.stdout != want:
                probs.append("partial output (%d bytes) differs from header and rows before the failure "
                             "(%d bytes)" % (len(p.stdout), len(want)))
        else:
            probs.append("stdout not empty after an error (%d bytes)" % len(p.stdout))
    return probs


def show_case(label, args, use_stdin, data, res, p, probs):
    print("MISMATCH %s" % label)
    print("  command: softrim %s%s" % (" ".join(shlex.quote(a) for a in args),
                                       " < INPUT" if use_stdin else ""))
    print("  input (%d bytes): %s" % (len(data), data.hex()))
    print("  expected: status %d, %s" % (res.status, res.kind or "image"))
    if p is not None:
        print("  got: status %d, stdout %d bytes, stderr %r" % (p.returncode, len(p.stdout),
                                                                p.stderr.decode("utf-8", "replace")[:300]))
    for pr in probs:
        print("  - " + pr)
    sys.stdout.flush()


# ---------------------------------------------------------------------------
# Cases

KIND_CODES = {"P1": ref.P1, "P2": ref.P2, "P3": ref.P3, "P4": ref.P4, "P5": ref.P5, "P6": ref.P6}


def random_geometry(rng, kind):
    """Width, height and maxval of a random image: mostly small, and one in
    five a few rows of 30 to 300 pixels, wide enough for the filter's vector
    steps of 16 and 32 pixels and the tails after them. Now and then a tall
    narrow image, of rows that the program takes a block at a time: at six
    bytes a pixel, of more than one block of 64 KiB and a partial one."""
    r = rng.random()
    if r < 0.69:
        w, h = rng.randint(1, 12), rng.randint(2, 12)
    elif r < 0.72:
        w, h = rng.randint(3, 12), rng.randint(1000, 3000)
    elif r < 0.8:
        w, h = rng.randint(1, 40), rng.randint(2, 40)
    else:
        w, h = rng.randint(30, 300), rng.randint(3, 5)
    maxval = 1 if kind in ("P1", "P4") else rng.choice(MAXVALS + [rng.randint(1, 65535)])
    return w, h, maxval


def boundary_colours(words, kind, maxval):
    """The foreground and background as the model derives them from the
    command line, to draw pixels from; black for both when it is refused."""
    try:
        opts, _ = ref.parse_options(ref.split_layer_options(words)[0])
        fgr, bgr = opts["fg_request"], opts["bg_request"]
    except ref.Failure:
        fgr = bgr = (0, 0, 0)
    out_format, out_maxval, _ = ref.choose_working_format(KIND_CODES[kind], maxval)
    return ref.choose_boundary_colors(fgr, bgr, out_format, out_maxval)


def random_input(rng, kind, w, h, maxval, words):
    """The bytes of a random image for `words`, now and then mutated or with
    bytes after it."""
    fg, bg = boundary_colours(words, kind, maxval)
    rows = gen_pixels(rng, kind, w, h, maxval, fg, bg)
    data, raster_at = encode_image(rng, kind, w, h, maxval, rows)
    if rng.random() < 0.12:
        data = mutate(rng, data, raster_at, kind, maxval)
    elif rng.random() < 0.15:
        data += rng.choice([b"\n", b"trailing junk\n", b"P5\n1 1\n255\n\0", bytes(range(256))])
    return data


def input_words(rng, tmpdir, words, path):
    """The command line around the options: the file, standard input or a
    missing file, and now and then a word too many. Returns (args, use_stdin)."""
    r = rng.random()
    args = list(words)
    use_stdin = False
    if r < 0.3:
        use_stdin = True
    elif r < 0.34:
        args.append(os.path.join(tmpdir, "missing.pnm"))
    else:
        args.append(path)
    if not use_stdin:
        r = rng.random()
        if r < 0.05:
            args.append(rng.choice(["-bonly", "extra", path, ""]))
        elif r < 0.1:
            args.append(rng.choice(["-plain", "--plain", "-quiet"]))
    if not use_stdin and rng.random() < 0.02:
        args = words + [""]  # empty word: a file name that cannot be opened
    return args, use_stdin


def random_case(rng, tmpdir, index):
    """Builds one case: (args, use_stdin, input bytes)."""
    kind = rng.choice(KINDS)
    w, h, maxval = random_geometry(rng, kind)
    if w >= 30 and rng.random() < 0.4:
        # The defaults' decision, which has vector loops of its own, on a
        # wide image; random options seldom leave it.
        words = rng.choice([[], ["-verbose"], ["-plain"], ["--verbose", "-plain"]])
    else:
        words = gen_options(rng, kind, maxval)
    data = random_input(rng, kind, w, h, maxval, words)
    path = os.path.join(tmpdir, "in%d.pnm" % index)
    with open(path, "wb") as f:
        f.write(data)
    args, use_stdin = input_words(rng, tmpdir, words, path)
    return args, use_stdin, data


# Hand-worked neighbourhoods: args, input, expected centre sample.
WORKED = [
    ("bitmap, centre black: sum a hair above 85", [], b"P1\n3 3\n011\n011\n001\n", 85),
    ("bitmap, centre white: sum 170", [], b"P1\n3 3\n011\n001\n001\n", 170),
    ("raw bitmap, centre black", [], b"P4\n3 3\n" + bytes([0x60, 0x60, 0x20]), 85),
    ("halves go up", ["-weight", "0.5"], b"P2\n3 3\n255\n10 0 0\n255 0 0\n0 255 0\n", 33),
    ("sum just below 122.5 in double", [], b"P5\n3 3\n255\n" + bytes([4, 0, 0, 255, 139, 0, 255, 255, 145]), 122),
    ("255 x 0.3 is 76.5 in double", ["-weight", "0.3", "-balias"],
     b"P2\n3 3\n255\n0 0 0\n0 255 0\n0 0 0\n", 77),
    ("sum 178.5", ["-weight", "0.3", "-falias"],
     b"P2\n3 3\n255\n255 255 255\n255 0 255\n255 255 255\n", 179),
]

# Fixed command lines on a fixed image, each compared with the model.
FIXED_ARGS = [
    [], ["-w", "0.5"], ["--weight", "0.5"], ["-bo"], ["-bf"], ["-b"], ["-f"], ["-"], ["--"],
    ["-weight", "-0.5"], ["-fgcolor", "-bonly"], ["-weight", "1"], ["-weight", "0"],
    ["-weight", "1e-300"], ["-weight", "0.5x"], ["-weight", "1/3"], ["-weight", "abc"],
    ["-fgcolor", "black"], ["-weight", "0.2", "-weight", "0.6"], ["-weight", "2", "-weight", "0.5"],
    ["-balias", "-bfalias"], ["-bfalias", "-balias"], ["-bonly", "-fbalias"], ["-bonly", "-fonly"],
    ["-fgcolor"], ["-weight"], ["-bgcolor"], ["-fgcolor", "xyzzy"], ["-fg", "#f00", "-bg", "rgb:0/ff/0"],
    ["-weight", "inf"], ["-weight", "nan"], ["-weight", "infin"], ["-weight", " 0.5"],
    ["-plain"], ["--plain", "-quiet"], ["-fgcolor", "-plain", "white"],
    ["-verbose"], ["-verbose", "-fg", "black"], ["-verbose", "-quiet"], ["-bg", "red", "--verbose"],
    ["-quiet", "-weight", "2"], ["-fgcolour", "red"], ["--weight=0.5"],
    ["-weight", "1/4"], ["-scale", "-fg", "white"], ["-bg", "white"], ["-fg", "blue"],
    ["-verbose", "-fg", "rgb(255, 0, 0)", "-bg", "srgb(0%,100%,0%)"], ["-verbose", "-bg", "white"],
]
FIXED_IMAGES = [
    b"P1\n6 5\n000000\n011100\n010100\n011100\n000000\n",
    b"P5\n5 4\n255\n" + bytes([0, 0, 255, 255, 255, 0, 255, 0, 255, 0, 255, 0, 0, 0, 255, 0, 255, 255, 0, 0]),
    b"P3\n4 4\n255\n" + b" ".join(b"%d %d %d" % c for c in [
        (0, 0, 0), (255, 0, 0), (255, 0, 0), (0, 0, 0), (0, 255, 0), (255, 255, 255), (0, 0, 0), (255, 0, 0),
        (0, 0, 0), (0, 0, 0), (255, 255, 255), (255, 255, 255), (0, 255, 0), (255, 255, 255), (0, 0, 0),
        (0, 0, 0)]) + b"\n",
]


SCAN_SAMPLES = ["0x", "0xg", "-0x", "0x.", "0x.p1", "0x1p", "0x1p+", "0xp", "0x1.", "infin",
                "infinity", "infx", "nanx", "nan(", "na", "1e", "1e+x", ".", "-.", "+.5", "0x1p-1075",
                "0x1p99999", "-infi", "  -0x1.8p1", "1.5.3", "00.5", "0x0.0000000000001p-1022",
                "2.4703282292062328e-324", "0.1e", "0x1.fffffffffffff8p0", "9" * 400]


def check_scanner(rng):
    """The model's weight scan against the C library's sscanf("%lf").

    Returns a list of (text, C result, model result) that disagree, or None
    when the C library cannot be reached from here.
    """
    try:
        import ctypes
        import ctypes.util
        libc = ctypes.CDLL(ctypes.util.find_library("c") or "libc.so.6")
        libc.sscanf.restype = ctypes.c_int
    except (OSError, AttributeError):
        return None
    texts = (GOOD_WEIGHTS + BAD_RANGE_WEIGHTS + NO_NUMBER_WEIGHTS + SCAN_SAMPLES
             + [random_number_text(rng) for _ in range(3000)])
    bad = []
    for t in texts:
        d = ctypes.c_double()
        n = libc.sscanf(t.encode(), b"%lf", ctypes.byref(d))
        c = d.value if n == 1 else None
        m = ref.scan_double(t)
        same = (c is None and m is None) or (
            c is not None and m is not None and (c == m or (c != c and m != m)))
        if same and c == 0.0 and m == 0.0:
            same = str(c) == str(m)  # the sign of zero
        if not same:
            bad.append((t, c, m))
    return bad


class Tally:
    """Counts the cases and shows the first 20 mismatches."""

    def __init__(self, verbose):
        self.verbose = verbose
        self.passed = self.failed = self.shown = 0

    def record(self, label, args, use_stdin, data, res, probs, p):
        if probs:
            self.failed += 1
            if self.shown < 20:
                show_case(label, args, use_stdin, data, res, p, probs)
            self.shown += 1
        else:
            self.passed += 1
            if self.verbose:
                print("ok %s" % label)


def write_file(path, data):
    with open(path, "wb") as f:
        f.write(data)


def check_worked(binary, tmpdir, seed, tally):
    """The worked examples: the model and the binary must both give them."""
    for label, args, data, centre in WORKED:
        for use_stdin in (False, True):
            path = os.path.join(tmpdir, "worked.pnm")
            write_file(path, data)
            argv = args if use_stdin else args + [path]
            res = ref.run(argv, data)
            probs = []
            if res.status != 0 or res.out_rows[1][1][2] != centre:
                probs.append("REFERENCE MODEL gives %r for the centre, expected %d" % (
                    res.out_rows[1][1] if res.status == 0 else res.kind, centre))
            p = run_binary(binary, argv, data if use_stdin else b"")
            probs += compare(res, p)
            if p is not None and p.returncode == 0 and not probs:
                got, _ = decode_output(p.stdout)
                if got["samples"][4] != centre:
                    probs.append("binary centre %d, expected %d" % (got["samples"][4], centre))
            tally.record("worked example: %s (seed %d)" % (label, seed), argv, use_stdin, data, res, probs, p)


def check_fixed(binary, tmpdir, tally):
    """The fixed command lines on the fixed images, and a word too many."""
    for img_no, data in enumerate(FIXED_IMAGES):
        path = os.path.join(tmpdir, "fixed%d.pnm" % img_no)
        write_file(path, data)
        for args in FIXED_ARGS:
            argv = args + [path]
            res = ref.run(argv)
            p = run_binary(binary, argv, b"")
            tally.record("fixed command line %r on image %d" % (args, img_no), argv, False, data,
                         res, compare(res, p), p)
        # surplus word after the file, and after a missing file
        for argv, want in (([path, "extra"], "usage"),
                           ([os.path.join(tmpdir, "nope.pnm"), "extra"], "open")):
            res = ref.run(argv)
            probs = [] if res.kind == want else ["REFERENCE MODEL gives %s" % res.kind]
            p = run_binary(binary, argv, b"")
            probs += compare(res, p)
            tally.record("surplus word %r" % argv, argv, False, data, res, probs, p)


def check_version_and_scanner(binary, seed, tally):
    """-version, and the model's number scan against the C library's."""
    p = run_binary(binary, ["-version"], b"")
    probs = []
    if p is None or p.returncode != 0 or not (p.stdout + p.stderr).startswith(b"softrim "):
        probs.append("-version: expected exit 0 and 'softrim <version>'")
    tally.record("-version", ["-version"], False, b"", ref.Result(), probs, p)
    bad = check_scanner(random.Random(seed))
    if bad is not None:
        probs = ["REFERENCE MODEL scans %r as %r, the C library as %r" % (t, m, c)
                 for t, c, m in bad[:10]]
        tally.record("weight scan of the model against sscanf", [], False, b"", ref.Result(), probs, None)


def check_corpus(binary, corpus, tally):
    """The sample files kept beside the tests; without them the run fails."""
    corpus = corpus or os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "corpus")
    if not os.path.exists(os.path.join(corpus, "MANIFEST.tsv")):
        tally.record("sample files in %s" % corpus, [], False, b"", ref.Result(),
                     ["no MANIFEST.tsv in %s" % corpus], None)
        return
    with open(os.path.join(corpus, "MANIFEST.tsv")) as f:
        lines = f.read().splitlines()[1:]
    for line in lines:
        name = line.split("\t")[0]
        path = os.path.join(corpus, name)
        with open(path, "rb") as f:
            data = f.read()
        # A PNG among the samples goes through a program built with PNG as
        # a PNG (its own tests hold that path to the PNM one); the model
        # reads PNM only, and one built without PNG refuses it as the model
        # does.
        if data.startswith(b"\x89PNG"):
            p = run_binary(binary, [path], b"")
            if p is not None and p.returncode == 0 and p.stdout.startswith(b"\x89PNG"):
                continue
        for extra in ([], ["-plain", "-ba", "-fa", "-w", "0.4"]):
            argv = extra + [path]
            res = ref.run(argv)
            p = run_binary(binary, argv, b"")
            tally.record("corpus %s %s" % (name, " ".join(extra)), argv, False, data, res,
                         compare(res, p), p)


def check_random(binary, tmpdir, seed, cases, only, tally):
    """The random cases, or only case `only` when it is given."""
    for i in range(cases):
        if only is not None and i != only:
            continue
        rng = random.Random(seed * 1000003 + i)
        args, use_stdin, data = random_case(rng, tmpdir, i)
        res = ref.run(args, data if use_stdin else b"")
        p = run_binary(binary, args, data if use_stdin else b"")
        label = "random case %d (seed %d; rerun with --seed %d --only %d)" % (i, seed, seed, i)
        tally.record(label, args, use_stdin, data, res, compare(res, p), p)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--softrim", required=True)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--cases", type=int, default=500)
    ap.add_argument("--only", type=int, default=None, help="run just this random case")
    ap.add_argument("--corpus", default=None, help="directory with MANIFEST.tsv")
    ap.add_argument("--verbose", action="store_true")
    a = ap.parse_args()
    binary = os.path.abspath(a.softrim)
    tally = Tally(a.verbose)
    with tempfile.TemporaryDirectory(prefix="softrim-difftest-") as tmpdir:
        if a.only is None:
            check_worked(binary, tmpdir, a.seed, tally)
            check_fixed(binary, tmpdir, tally)
            check_version_and_scanner(binary, a.seed, tally)
            check_corpus(binary, a.corpus, tally)
        check_random(binary, tmpdir, a.seed, a.cases, a.only, tally)
    if tally.shown > 20:
        print("(%d more mismatches not shown)" % (tally.shown - 20))
    print("difftest: %d passed, %d failed" % (tally.passed, tally.failed))
    return 1 if tally.failed else 0


if __name__ == "__main__":
    sys.exit(main())
