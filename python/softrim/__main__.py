"""python3 -m softrim IN OUT [options]: softrim on image files, from Python.

For Python users who do not have the softrim program on PATH. It takes the
program's options, before or after the two file names, and reads and writes PBM, PGM and PPM itself (every
maxval, plain or raw, and streams of images with -all), and any other
format through Pillow: PNG, BMP, TIFF (its pages with -all), GIF in. The
output's format follows OUT's extension. What Pillow would lose is refused
in one line: a 16-bit RGB PNG (Pillow reads it as 8 bits), RGB written as
GIF when the blended shades would be requantised to a palette, 16-bit RGB
or a maxval other than 255 and 65535 written by Pillow, and images with an
alpha channel.
"""

import io
import os
import re
import sys
import warnings

import numpy as np

from . import Counts, SoftrimWarning, __version__, _run

USAGE = ("usage: python3 -m softrim [-fg[color] color] [-bg[color] color] [-w[eight] w] "
         "[-bo[nly]] [-fo[nly]] [-ba[lias]] [-fa[lias]] [-bf[alias]] [-fb[alias]] [-sc[ale]] "
         "[-all] [-plain] [-quiet] [-verbose] IN OUT")

HELP = [
    ("-fg[color] color", "the foreground colour; default white (black means white)"),
    ("-bg[color] color", "the background colour; default black"),
    ("-w[eight] w", "the pixel's own weight in the blend, 0 < w < 1; default 1/3"),
    ("-bo[nly]", "never change a pixel of the foreground colour"),
    ("-fo[nly]", "never change a pixel of the background colour"),
    ("-ba[lias]", "also blend pixels on a background corner alone"),
    ("-fa[lias]", "also blend pixels on a foreground corner alone"),
    ("-bf[alias]", "cancel an earlier -balias and -falias"),
    ("-fb[alias]", "the same as -bfalias"),
    ("-sc[ale]", "scale the colours from 0..255 to the image's maxval"),
    ("-all", "every image (TIFF page, PNM of a stream) in turn, not the first alone"),
    ("-plain", "write plain (ASCII) PGM or PPM; OUT must be .pgm, .ppm or .pnm"),
    ("-quiet", "no messages on a successful run"),
    ("-verbose", "the pixel counts of each image at the end"),
    ("-help", "this text"),
    ("-version", "the version"),
]

# Keyword, the shortest part accepted, whether it takes a value.
OPTIONS = [("-fgcolor", 3, True), ("-bgcolor", 3, True), ("-weight", 2, True),
           ("-bonly", 3, False), ("-fonly", 3, False), ("-balias", 3, False),
           ("-falias", 3, False), ("-bfalias", 3, False), ("-fbalias", 3, False),
           ("-scale", 3, False), ("-all", 4, False), ("-plain", 6, False),
           ("-quiet", 6, False), ("-verbose", 8, False), ("-help", 5, False),
           ("-version", 8, False)]

PNM_EXTENSIONS = (".pbm", ".pgm", ".ppm", ".pnm")


class Failure(Exception):
    """One line for standard error; the run ends with status 1."""


def say(text):
    print(f"softrim: {text}", file=sys.stderr)


def usage_error(text):
    say(text)
    print(USAGE, file=sys.stderr)
    sys.exit(1)


def parse_arguments(argv):
    settings = {"fg": None, "bg": None, "weight": 1 / 3, "bonly": False, "fonly": False,
                "balias": False, "falias": False, "scale": False}
    flags = {"all": False, "plain": False, "quiet": False, "verbose": False}
    files = []
    i = 0
    while i < len(argv):
        word = argv[i]
        if not word.startswith("-") or word in ("-", "--"):
            files.append(word)
            i += 1
            continue
        name = word[1:] if word.startswith("--") else word
        match = [o for o in OPTIONS if len(name) >= o[1] and o[0].startswith(name.lower())]
        if "=" in name or not match:
            usage_error(f"unknown option '{word}'")
        keyword, _, takes_value = match[0]
        value = None
        if takes_value:
            if i + 1 >= len(argv):
                usage_error(f"option '{keyword}' needs a value")
            value = argv[i + 1]
            i += 1
        i += 1
        if keyword == "-fgcolor":
            settings["fg"] = value
        elif keyword == "-bgcolor":
            settings["bg"] = value
        elif keyword == "-weight":
            # As the program reads it: the leading number only.
            m = re.match(r"\s*[-+]?(\d+\.?\d*|\.\d+)([eE][-+]?\d+)?", value)
            if not m:
                usage_error(f"weight '{value}' is not a number")
            w = float(m.group(0))
            if not 0.0 < w < 1.0:
                usage_error("weight factor w must be 0.0 < w < 1.0")
            settings["weight"] = w
        elif keyword in ("-bfalias", "-fbalias"):
            settings["balias"] = settings["falias"] = False
        elif keyword == "-help":
            print(USAGE)
            for option, text in HELP:
                print(f"  {option:<18} {text}")
            sys.exit(0)
        elif keyword == "-version":
            print(f"softrim {__version__} (Python)")
            sys.exit(0)
        elif keyword[1:] in settings:
            settings[keyword[1:]] = True
        else:
            flags[keyword[1:]] = True
    if len(files) != 2:
        usage_error("give the input file and the output file: IN OUT")
    return settings, flags, files[0], files[1]


# ---------------------------------------------------------------------------
# PBM, PGM and PPM, read and written here: Pillow rescales a maxval other
# than 255 and reads 16-bit PPM as 8 bits.

class PnmReader:
    def __init__(self, data, name):
        self.data, self.name, self.pos = data, name, 0

    def fail(self, text):
        raise Failure(f"{self.name}: {text}")

    def skip_space(self):
        data = self.data
        while self.pos < len(data):
            c = data[self.pos]
            if c == 0x23:  # a comment runs to the end of its line
                end = data.find(b"\n", self.pos)
                self.pos = len(data) if end < 0 else end + 1
            elif c in b" \t\r\n\v\f":
                self.pos += 1
            else:
                break

    def number(self, what):
        self.skip_space()
        m = re.compile(rb"\d+").match(self.data, self.pos)
        if not m:
            self.fail(f"the header's {what} is missing or not a number")
        self.pos = m.end()
        return int(m.group(0))

    def image(self):
        magic = self.data[self.pos:self.pos + 2]
        if magic not in (b"P1", b"P2", b"P3", b"P4", b"P5", b"P6"):
            self.fail("not a PBM, PGM or PPM image")
        self.pos += 2
        kind = magic[1] - 0x30
        width, height = self.number("width"), self.number("height")
        bitmap = kind in (1, 4)
        maxval = 1 if bitmap else self.number("maxval")
        if not 1 <= maxval <= 65535:
            self.fail(f"maxval {maxval} is not 1..65535")
        channels = 3 if kind in (3, 6) else 1
        count = width * height * channels
        if kind in (4, 5, 6):
            self.pos += 1  # the one white-space character after the header
        if kind == 4:
            stride = (width + 7) // 8
            raw = self.take(stride * height)
            bits = np.unpackbits(np.frombuffer(raw, np.uint8).reshape(height, stride), axis=1)
            return bits[:, :width] == 0, 1, True
        if kind in (5, 6):
            dtype = np.dtype(np.uint8) if maxval < 256 else np.dtype(">u2")
            raw = self.take(count * dtype.itemsize)
            samples = np.frombuffer(raw, dtype)
        elif kind == 1:
            samples = self.plain_bits(count)
            return samples.reshape(height, width) == 0, 1, True
        else:
            samples = self.plain_numbers(count)
            if samples.size and samples.max() > maxval:
                self.fail(f"a sample is above the maxval, {maxval}")
            samples = samples.astype(np.uint8 if maxval < 256 else np.uint16)
        shape = (height, width, 3) if channels == 3 else (height, width)
        return samples.reshape(shape), maxval, False

    def take(self, n):
        if self.pos + n > len(self.data):
            self.fail("the image data ends early (truncated file?)")
        raw = self.data[self.pos:self.pos + n]
        self.pos += n
        return raw

    def plain_bits(self, count):
        out = []
        while len(out) < count:
            self.skip_space()
            if self.pos >= len(self.data):
                self.fail("the image data ends early (truncated file?)")
            c = self.data[self.pos]
            if c not in b"01":
                self.fail(f"a bitmap's pixel is 0 or 1, not {chr(c)!r}")
            out.append(c - 0x30)
            self.pos += 1
        return np.array(out, np.uint8)

    def plain_numbers(self, count):
        out = []
        while len(out) < count:
            self.skip_space()
            if self.pos >= len(self.data):
                self.fail("the image data ends early (truncated file?)")
            out.append(self.number("sample"))
        return np.array(out, np.int64)

    def another_follows(self):
        self.skip_space()
        return self.pos < len(self.data)


def pnm_bytes(array, maxval, plain):
    gray = array.ndim == 2
    h, w = array.shape[:2]
    code = (2 if gray else 3) if plain else (5 if gray else 6)
    head = f"P{code}\n{w} {h}\n{maxval}\n".encode()
    if not plain:
        return head + array.astype(np.uint8 if maxval < 256 else ">u2").tobytes()
    lines = []
    for row in array.reshape(h, -1):
        line = ""
        for value in row.tolist():
            word = str(value)
            if line and len(line) + 1 + len(word) > 70:
                lines.append(line)
                line = ""
            line = f"{line} {word}" if line else word
        lines.append(line)
    return head + ("\n".join(lines) + "\n").encode()


# ---------------------------------------------------------------------------
# Other formats, through Pillow.

def png_is_rgb16(data):
    """A PNG whose IHDR says 16-bit RGB or RGBA: Pillow gives 8 bits of it."""
    return (data[:8] == b"\x89PNG\r\n\x1a\n" and len(data) >= 26 and data[12:16] == b"IHDR"
            and data[24] == 16 and data[25] in (2, 6))


def pillow_pages(data, name, every):
    try:
        from PIL import Image, ImageSequence
    except ImportError:
        raise Failure(f"{name}: not a PBM, PGM or PPM image, and Pillow, which reads the "
                      f"others, is not installed (apt-get install python3-pil)")
    if png_is_rgb16(data):
        raise Failure(f"{name} is a 16-bit RGB PNG, which Pillow reads as 8 bits; convert it "
                      f"to PPM first: convert {name} ppm:- > in.ppm")
    try:
        image = Image.open(io.BytesIO(data))
        frames = ImageSequence.Iterator(image) if every else [image]
        pages = []
        for frame in frames:
            page = frame.copy()
            if page.mode == "P":
                if "transparency" in page.info:
                    raise Failure(f"{name} has transparent pixels, which softrim does not "
                                  f"take; flatten it first")
                page = page.convert("RGB")
            if page.mode in ("RGBA", "LA", "PA", "RGBa", "La"):
                raise Failure(f"{name} has an alpha channel ({page.mode}), which softrim does "
                              f"not take; flatten it first (convert {name} -flatten ...)")
            if page.mode in ("I;16L", "I;16N"):
                page = page.convert("I")
            pages.append(page)
        more = not every and getattr(image, "n_frames", 1) > 1
    except Failure:
        raise
    except Exception as e:  # Pillow's many kinds of refusal
        raise Failure(f"{name}: {e}")
    return pages, more


def save_pillow(results, out, name):
    from PIL import Image

    ext = os.path.splitext(out)[1].lower()
    images = []
    for array, maxval in results:
        if maxval not in (1, 255, 65535):
            raise Failure(f"{name}: maxval {maxval} cannot be written to {out} without "
                          f"rescaling the samples; write .pgm or .ppm")
        if array.dtype != np.uint8 and array.ndim == 3:
            raise Failure(f"{name}: Pillow writes no 16-bit RGB; write {out} as .ppm")
        if ext == ".gif" and array.ndim == 3:
            packed = array.astype(np.uint32)
            colours = np.unique((packed[..., 0] << 16) | (packed[..., 1] << 8) | packed[..., 2])
            if colours.size > 256:
                raise Failure(f"{name}: the result has {colours.size} colours, which GIF would "
                              f"requantise to 256; write .png or .tiff")
        images.append(Image.fromarray(array.astype(array.dtype.newbyteorder("="))))
    if len(images) > 1 and ext not in (".tif", ".tiff"):
        raise Failure(f"{out} would hold {len(images)} images: write the pages to .tiff or "
                      f"a PNM stream (.pnm)")
    try:
        if len(images) > 1:
            images[0].save(out, save_all=True, append_images=images[1:])
        else:
            images[0].save(out)
    except Exception as e:
        raise Failure(f"cannot write '{out}': {e}")


# ---------------------------------------------------------------------------

def verbose_line(counts, gray):
    def shown(c):
        return f"gray {c[0]}" if gray else f"({','.join(str(v) for v in c)})"
    return (f"{counts.pixels} pixels: {counts.foreground} foreground {shown(counts.fg)}, "
            f"{counts.background} background {shown(counts.bg)}, {counts.blended} blended")


def main(argv):
    settings, flags, source, out = parse_arguments(argv)
    quiet = flags["quiet"]
    said = set()

    def say_once(text):
        if not quiet and text not in said:
            said.add(text)
            say(text)

    try:
        with open(source, "rb") as f:
            data = f.read()
    except OSError as e:
        raise Failure(f"cannot open '{source}': {e.strerror}")
    out_pnm = out.lower().endswith(PNM_EXTENSIONS)
    if flags["plain"] and not out_pnm:
        usage_error(f"-plain writes PGM or PPM, and '{out}' is not .pgm, .ppm or .pnm")

    inputs = []  # (array, maxval given to soften, was a bitmap)
    if data[:1] == b"P" and data[1:2] in b"123456" and len(data) > 1:
        reader = PnmReader(data, source)
        while True:
            array, maxval, bitmap = reader.image()
            inputs.append((array, None if bitmap else maxval, bitmap))
            if not reader.another_follows():
                break
            if not flags["all"]:
                say_once("another image follows the first in the input; only the first was "
                         "read (-all reads every image)")
                break
    else:
        pages, more = pillow_pages(data, source, flags["all"])
        for page in pages:
            inputs.append((page, None, page.mode == "1"))
        if more:
            say_once("another image follows the first in the input; only the first was read "
                     "(-all reads every image)")

    results = []
    for number, (image, maxval, bitmap) in enumerate(inputs, 1):
        where = source if len(inputs) == 1 else f"image {number} of {source}"
        if bitmap:
            say_once("promoting from PBM to PGM" if isinstance(image, np.ndarray)
                     else "promoting from a bitmap to 8-bit gray")
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always", SoftrimWarning)
            try:
                result, counts = _run(image, maxval=maxval, count=True, words=1, **settings)
            except (ValueError, TypeError) as e:
                raise Failure(f"{where}: {e}")
        for w in caught:
            say_once(str(w.message))
        counts = Counts(*counts)
        array = np.asarray(result)
        if array.dtype == np.int32:  # Pillow's mode I, values 0..65535
            array = array.astype(np.uint16)
        top = 255 if bitmap else (maxval or (255 if array.dtype == np.uint8 else 65535))
        results.append((array, top))
        if flags["verbose"] and not quiet:
            prefix = f"image {number}: " if len(inputs) > 1 else ""
            say(prefix + verbose_line(counts, array.ndim == 2))

    if out_pnm:
        try:
            with open(out, "wb") as f:
                for array, top in results:
                    f.write(pnm_bytes(array, top, flags["plain"]))
        except OSError as e:
            raise Failure(f"cannot write '{out}': {e.strerror}")
    else:
        save_pillow(results, out, source)
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main(sys.argv[1:]))
    except Failure as e:
        say(str(e))
        sys.exit(1)
