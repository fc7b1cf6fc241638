#!/usr/bin/env python3
"""Reference model of softrim, written in plain Python for differential testing.

It reads one PNM image (P1..P6), parses the command line the way softrim
does, and computes the exact output image, exit status and message lines.
Only the standard library is used; floating-point work is done in Python
floats, which are IEEE doubles with every operation rounded on its own.

Used as a module by difftest.py (see run()), or stand-alone:
    python3 softrim_ref.py [options] [pnmfile] > out.pnm
"""

import re
import sys

USAGE_TEXT = ("[-bgcolor <color>] [-fgcolor <color>] [-bonly] [-fonly] "
              "[-balias] [-falias] [-weight <w>] [-png|-pnm] [-alpha] [imagefile]")
USAGE_LINE = "usage: softrim " + USAGE_TEXT
WEIGHT_LINE = "softrim: weight factor w must be 0.0 < w < 1.0"
MORE_IMAGES_LINE = ("softrim: another image follows the first in the input; only the first was "
                    "read (-all reads every image)")
PROMOTE_LINE = "softrim: promoting from PBM to PGM"
COLOUR_HINT = (" (use a CSS name, #rgb, #rrggbb, rgb(r,g,b), rgb(r g b), srgb(r,g,b), gray(n), "
               "rgb:r/g/b or rgbi:r/g/b)")

DEFAULT_WEIGHT = float.fromhex("0x1.5555555555555p-2")  # nearest double to 1/3
assert DEFAULT_WEIGHT == 1.0 / 3.0

P1, P2, P3, P4, P5, P6 = 0x5031, 0x5032, 0x5033, 0x5034, 0x5035, 0x5036
GRAY_CODES = (P2, P5)
BITMAP_CODES = (P1, P4)

WHITESPACE = b" \t\r\n\v\f"
MAX_HEADER_NUMBER = 2147483647


class Failure(Exception):
    """Ends a run: exit status 1 and an error class.

    kind is one of 'usage', 'weight', 'colour', 'open', 'header', 'rows',
    'raster'.  text is the exact message where it is fixed.
    """

    def __init__(self, kind, text=None):
        super().__init__(kind, text)
        self.kind = kind
        self.text = text


# ---------------------------------------------------------------------------
# Quoting in messages

def escape(text, size=256):
    """A word as messages quote it: printable ASCII as it is, every other
    byte as \\xNN, cut before a byte whose escape might not fit in `size`
    bytes with the terminator.  Returns (shown, bytes taken)."""
    data = text.encode("utf-8", "surrogateescape")
    out = ""
    taken = 0
    for c in data:
        if len(out) + 5 > size:
            break
        out += chr(c) if 0x20 <= c < 0x7F else "\\x%02x" % c
        taken += 1
    return out, taken


def colour_error_line(text):
    """The colour message: the text kept to the few bytes an error holds,
    and the name a mistyped name of letters alone most likely meant."""
    n = len(text.encode("utf-8", "surrogateescape"))
    shown, taken = escape(text, 45)
    if n >= 48 or taken < n:
        shown += "..."
    meant = nearest_colour_name(text)
    if meant:
        return "softrim: unrecognised colour '%s' (did you mean %s?)" % (shown, meant)
    return "softrim: unrecognised colour '%s'%s" % (shown, COLOUR_HINT)


def nearest_colour_name(text):
    """The CSS name nearest a text of ASCII letters: within one slip of a
    name of five letters or fewer, two of a longer one; the first in
    alphabetical order of the nearest."""
    if not re.fullmatch(r"[A-Za-z]*", text):
        return None
    best, best_d = None, 9
    for name in CSS_NAMES:
        d = edit_distance(text, name)
        if d <= (1 if len(name) <= 5 else 2) and d < best_d:
            best, best_d = name, d
    return best


def usage_failure(fault):
    """A command-line error: the line naming the fault, then the usage line."""
    return Failure("usage", ["softrim: " + fault, USAGE_LINE])


def surplus_failure(file_name, word):
    """A word left after the file name."""
    if word.startswith("-"):
        return usage_failure("'%s' comes after the file name; options go first" % escape(word)[0])
    return usage_failure("only one file can be given ('%s' and '%s')"
                         % (escape(file_name)[0], escape(word)[0]))


# ---------------------------------------------------------------------------
# Option words

# keyword, minimum length, takes a value
OPTION_TABLE = [
    ("-fgcolor", 3, True),
    ("-bgcolor", 3, True),
    ("-weight", 2, True),
    ("-bonly", 3, False),
    ("-fonly", 3, False),
    ("-balias", 3, False),
    ("-falias", 3, False),
    ("-bfalias", 3, False),
    ("-fbalias", 3, False),
    ("-scale", 3, False),
]
# The stream layer's words, spelled in full; they count for suggestions.
LAYER_WORDS = ["-plain", "-quiet", "-verbose", "-help", "-version"]

ASCII_LETTERS = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"


def keymatch(word, keyword, minlen):
    """Option-word matching: case-sensitive prefix of at least minlen chars.

    A word of two dashes followed by a letter is matched as if it had one
    dash; a word longer than the keyword never matches.
    """
    if len(word) > 2 and word.startswith("--") and word[2] in ASCII_LETTERS:
        word = word[1:]
    if len(word) < minlen or len(word) > len(keyword):
        return False
    return keyword.startswith(word)


_C_SPACE = " \t\n\v\f\r"
_DEC_RE = re.compile(r"[+-]?(?:[0-9]+\.?[0-9]*|\.[0-9]+)(?:[eE][+-]?[0-9]+)?")
_HEX_RE = re.compile(r"([+-]?)0[xX]((?:[0-9a-fA-F]+\.?[0-9a-fA-F]*|\.[0-9a-fA-F]+))"
                     r"(?:[pP]([+-]?[0-9]+))?")


def scan_double(text):
    """sscanf(text, "%lf") as the GNU C library does it.

    Returns the double, or None when no conversion is made.  Leading white
    space is skipped; the longest leading number is taken; anything after it
    is ignored.  After "inf" a following 'i' commits the scan to the full
    word "infinity" (the scan cannot back up), so "infin" converts nothing.
    """
    i = 0
    while i < len(text) and text[i] in _C_SPACE:
        i += 1
    s = text[i:]
    sign = 1.0
    body = s
    if body[:1] in ("+", "-"):
        if body[0] == "-":
            sign = -1.0
        body = body[1:]
    low = body.lower()
    if low.startswith("nan"):
        return float("nan")
    if low.startswith("inf"):
        rest = low[3:]
        if rest[:1] == "i":
            if rest.startswith("inity"):
                return sign * float("inf")
            return None
        return sign * float("inf")
    if body[:2] in ("0x", "0X"):
        # a hex prefix commits the scan: it needs a hex digit or a point next
        nxt = body[2:3]
        if nxt == "" or nxt not in _HEXDIGITS + ".":
            return None
        m = _HEX_RE.match(s)
        if not m:  # "0x." with no digits: the scan gives zero
            return sign * 0.0
        exp = m.group(3)
        spelled = m.group(1) + "0x" + m.group(2) + ("p" + exp if exp is not None else "")
        # fromhex rounds correctly (to nearest, ties to even) and
        # overflows to an error where C gives an infinity
        try:
            return float.fromhex(spelled)
        except OverflowError:
            return sign * float("inf")
    m = _DEC_RE.match(s)
    if not m:
        return None
    return float(m.group(0))


def scan_double_length(text):
    """Where strtod ends the number that scan_double reads, for the numbers
    a weight can be (decimal or hexadecimal, no infinity, no NaN)."""
    i = len(text) - len(text.lstrip(_C_SPACE))
    s = text[i:]
    m = _HEX_RE.match(s) if s.lstrip("+-")[:2] in ("0x", "0X") else None
    m = m or _DEC_RE.match(s)
    return i + (m.end() if m else 0)


def plain_number_length(text):
    """Length of the plain decimal number at the start of text (digits with
    at most one point, an exponent after them), or 0."""
    m = re.match(r"(?:[0-9]+\.?[0-9]*|\.[0-9]+)", text)
    if not m:
        return 0
    n = m.end()
    e = re.match(r"[eE][+-]?[0-9]+", text[n:])
    return n + (e.end() if e else 0)


def ignored_note(text, weight):
    """The line for an accepted weight whose word goes on after its number,
    or None."""
    used = scan_double_length(text)
    rest = text[used:]
    if not rest.strip(_C_SPACE):
        return None
    return "softrim: weight '%s' is read as %g: the '%s' after the number is ignored" % (
        escape(text)[0], weight, escape(rest)[0])


def weight_note(text, weight):
    """The line said before the range message when a plain number out of
    range is followed by more, or None."""
    lead = len(text) - len(text.lstrip(_C_SPACE))
    number = text[lead:]
    if number[:1] in ("+", "-"):
        number = number[1:]
    length = plain_number_length(number)
    rest = number[length:]
    hexa = length == 1 and number[0] == "0" and rest[:1] in ("x", "X")
    if length == 0 or not rest.strip(_C_SPACE) or hexa:
        return None
    shown = escape(text)[0]
    below = plain_number_length(rest[1:]) if rest[:1] == "/" else 0
    if below and len(rest) == 1 + below:
        top, bottom = float(number[:length]), float(rest[1:1 + below])
        if number is not text[lead:]:  # signed: the fraction keeps its sign
            top = -top if text[lead] == "-" else top
        q = top / bottom if bottom != 0 else (float("inf") if top > 0 else float("nan"))
        if -1.0 < q < 1.0 and q != 0.0:
            return "softrim: weight '%s' is read as %g; write it as a decimal number: %g" % (
                shown, weight, q)
    return "softrim: weight '%s' is read as %g; write it as one decimal number, such as 0.25" % (
        shown, weight)


# ---------------------------------------------------------------------------
# Colour texts (the notations the tests use)

NAMED_COLOURS = {
    "black": (0, 0, 0),
    "white": (255, 255, 255),
    "red": (255, 0, 0),
    "lime": (0, 255, 0),
    "blue": (0, 0, 255),
    "gray": (128, 128, 128),
}

# The 148 CSS names, for the name a mistyped one most likely meant.
CSS_NAMES = ["aliceblue", "antiquewhite", "aqua", "aquamarine", "azure", "beige", "bisque",
    "black", "blanchedalmond", "blue", "blueviolet", "brown", "burlywood", "cadetblue",
    "chartreuse", "chocolate", "coral", "cornflowerblue", "cornsilk", "crimson", "cyan",
    "darkblue", "darkcyan", "darkgoldenrod", "darkgray", "darkgreen", "darkgrey", "darkkhaki",
    "darkmagenta", "darkolivegreen", "darkorange", "darkorchid", "darkred", "darksalmon",
    "darkseagreen", "darkslateblue", "darkslategray", "darkslategrey", "darkturquoise",
    "darkviolet", "deeppink", "deepskyblue", "dimgray", "dimgrey", "dodgerblue", "firebrick",
    "floralwhite", "forestgreen", "fuchsia", "gainsboro", "ghostwhite", "gold", "goldenrod",
    "gray", "green", "greenyellow", "grey", "honeydew", "hotpink", "indianred", "indigo", "ivory",
    "khaki", "lavender", "lavenderblush", "lawngreen", "lemonchiffon", "lightblue", "lightcoral",
    "lightcyan", "lightgoldenrodyellow", "lightgray", "lightgreen", "lightgrey", "lightpink",
    "lightsalmon", "lightseagreen", "lightskyblue", "lightslategray", "lightslategrey",
    "lightsteelblue", "lightyellow", "lime", "limegreen", "linen", "magenta", "maroon",
    "mediumaquamarine", "mediumblue", "mediumorchid", "mediumpurple", "mediumseagreen",
    "mediumslateblue", "mediumspringgreen", "mediumturquoise", "mediumvioletred", "midnightblue",
    "mintcream", "mistyrose", "moccasin", "navajowhite", "navy", "oldlace", "olive", "olivedrab",
    "orange", "orangered", "orchid", "palegoldenrod", "palegreen", "paleturquoise",
    "palevioletred", "papayawhip", "peachpuff", "peru", "pink", "plum", "powderblue", "purple",
    "rebeccapurple", "red", "rosybrown", "royalblue", "saddlebrown", "salmon", "sandybrown",
    "seagreen", "seashell", "sienna", "silver", "skyblue", "slateblue", "slategray", "slategrey",
    "snow", "springgreen", "steelblue", "tan", "teal", "thistle", "tomato", "turquoise", "violet",
    "wheat", "white", "whitesmoke", "yellow", "yellowgreen"]
assert len(CSS_NAMES) == 148

_HEXDIGITS = "0123456789abcdefABCDEF"


def scale_hex(digits):
    """A 1..4-digit hex component scaled to 0..255, rounded to nearest."""
    top = 16 ** len(digits) - 1
    v = int(digits, 16)
    return (2 * v * 255 + top) // (2 * top)


def parse_colour(text):
    """The triple on the scale 0..255, or None for a text it cannot read."""
    if text in NAMED_COLOURS:
        return NAMED_COLOURS[text]
    if text.startswith("#"):
        h = text[1:]
        if len(h) not in (3, 6, 9, 12) or any(c not in _HEXDIGITS for c in h):
            return None
        n = len(h) // 3
        return tuple(scale_hex(h[k * n:(k + 1) * n]) for k in range(3))
    if text.startswith("rgb:"):
        parts = text[4:].split("/")
        if len(parts) != 3:
            return None
        for p in parts:
            if not 1 <= len(p) <= 4 or any(c not in _HEXDIGITS for c in p):
                return None
        return tuple(scale_hex(p) for p in parts)
    low = text.lower()
    for prefix in ("rgb(", "srgb("):
        if low.startswith(prefix):
            return parse_rgb_function(text[len(prefix):])
    for prefix in ("gray(", "grey("):
        if low.startswith(prefix):
            m = re.fullmatch(r"[ \t]*([0-9.]*%?)[ \t]*\)", text[len(prefix):])
            v = rgb_component(m.group(1)) if m else None
            return None if v is None else (v, v, v)
    if text.startswith("rgbi:"):
        parts = text[5:].split("/")
        if len(parts) != 3:
            return None
        out = []
        for p in parts:
            if not re.fullmatch(r"[0-9]*\.?[0-9]+|[0-9]+\.", p):
                return None
            f = float(p)
            if not 0.0 <= f <= 1.0:
                return None
            out.append(int(f * 255 + 0.5))
        return tuple(out)
    return None


def rgb_component(number):
    """A whole number 0..255 or a percentage 0..100 (which may have a
    fraction) on the scale 0..255, or None."""
    pct = number.endswith("%")
    digits = number[:-1] if pct else number
    if not re.fullmatch(r"[0-9.]+", digits) or digits.count(".") > 1 or digits == ".":
        return None
    if pct:
        v = float(digits)
        return None if v > 100.0 else int(v / 100.0 * 255 + 0.5)
    if "." in digits or len(digits) > 3 or int(digits) > 255:
        return None
    return int(digits)


def parse_rgb_function(body):
    """R, G, B ")" of rgb(...) and srgb(...): whole numbers 0..255 or
    percentages, blanks around the numbers and commas; or the three with
    blanks alone between them."""
    blank = r"[ \t]*"
    number = r"([0-9.]*%?)"
    m = (re.fullmatch(blank + number + blank + "," + blank + number + blank + "," + blank
                      + number + blank + r"\)", body)
         or re.fullmatch(blank + number + r"[ \t]+" + number + r"[ \t]+" + number + blank + r"\)",
                         body))
    if not m:
        return None
    out = [rgb_component(g) for g in m.groups()]
    return None if None in out else tuple(out)


def edit_distance(a, b):
    """Insertions, deletions, changes and swaps of neighbours from a to b,
    ASCII letter case aside; 9 at most."""
    a = a.encode("utf-8", "surrogateescape").lower()
    b = b.encode("utf-8", "surrogateescape").lower()
    if len(a) >= 24 or len(b) >= 24:
        return 9
    d = [[0] * (len(b) + 1) for _ in range(len(a) + 1)]
    for i in range(len(a) + 1):
        d[i][0] = i
    for j in range(len(b) + 1):
        d[0][j] = j
    for i in range(1, len(a) + 1):
        for j in range(1, len(b) + 1):
            best = min(d[i - 1][j - 1] + (a[i - 1] != b[j - 1]), d[i - 1][j] + 1, d[i][j - 1] + 1)
            if i > 1 and j > 1 and a[i - 1] == b[j - 2] and a[i - 2] == b[j - 1]:
                best = min(best, d[i - 2][j - 2] + 1)
            d[i][j] = best
    return min(d[len(a)][len(b)], 9)


def unknown_option_failure(word):
    """A word that is no option, with what it was likely meant to be."""
    shown = escape(word)[0]
    if word in ("-", "--"):
        return usage_failure("unknown option '%s': standard input is read when no file is named; "
                             "a file whose name starts with a dash is written ./-name" % shown)
    if "=" in word:
        name, value = word.split("=", 1)
        if len(name.encode("utf-8", "surrogateescape")) < 64:
            for keyword, minlen, takes_value in OPTION_TABLE:
                if takes_value and keymatch(name, keyword, minlen):
                    return usage_failure("unknown option '%s' (did you mean '%s %s'?)"
                                         % (shown, name, escape(value)[0]))
    w = word[1:] if word.startswith("--") else word
    # -all (every image of a stream) and the PNG words are not modelled
    # here, but are keywords.
    keywords = [k for k, _, _ in OPTION_TABLE] + ["-all", "-png", "-pnm", "-alpha"] + LAYER_WORDS
    # A word that begins one or two keywords names them.
    shortened = [k for k in keywords if len(w) >= 2 and k.startswith(w)]
    if len(shortened) == 1:
        return usage_failure("unknown option '%s' (did you mean %s?)" % (shown, shortened[0]))
    if len(shortened) == 2:
        return usage_failure("unknown option '%s' (did you mean %s or %s?)"
                             % (shown, shortened[0], shortened[1]))
    best, best_d = None, 9
    for word_, meant in [(k, [k]) for k in keywords] + OTHER_WORDS:
        d = edit_distance(w, word_)
        if d <= (1 if len(word_) <= 5 else 2) and d < best_d:
            best, best_d = meant, d
    if best:
        return usage_failure("unknown option '%s' (did you mean %s?)" % (shown, " or ".join(best)))
    return usage_failure("unknown option '%s'" % shown)


# Words of other programs, or near a keyword in meaning alone, with the
# keywords they most likely stand for.
OTHER_WORDS = [("-foreground", ["-fgcolor"]), ("-background", ["-bgcolor"]),
               ("-color", ["-fgcolor", "-bgcolor"]), ("-colour", ["-fgcolor", "-bgcolor"])]


# ---------------------------------------------------------------------------
# Command line

def split_layer_options(args):
    """Takes the stream-layer words out of the argument list.

    Returns (remaining words, plain output, quiet, verbose, the first of
    "version" and "help" given, or None).  The first of -version and -help
    ends the run, so the words after it are never looked at.
    """
    rest = []
    plain = quiet = verbose = False
    for a in args:
        if a in ("-plain", "--plain"):
            plain = True
        elif a in ("-quiet", "--quiet"):
            quiet = True
        elif a in ("-verbose", "--verbose"):
            verbose = True
        elif a in ("-version", "--version", "-help", "--help"):
            return rest, plain, quiet, verbose, a.lstrip("-")
        else:
            rest.append(a)
    return rest, plain, quiet, verbose, None


def parse_options(args, notes=None):
    """Option loop over args (program name excluded).

    Returns (options dict, position of the first word after the options).
    Raises Failure for a bad command line.  The lines said as the options
    are read go to `notes` as well as to the dict, so that a failure later
    on the command line still has them.
    """
    opts = {
        "fg_request": (0, 0, 0),
        "bg_request": (0, 0, 0),
        "weight": DEFAULT_WEIGHT,
        "bonly": 0, "fonly": 0, "balias": 0, "falias": 0,
        "fg_given": False,
        "scale": 0,
        "notes": [] if notes is None else notes,  # said as the options are read
    }
    pos = 0
    n = len(args)
    while pos < n:
        word = args[pos]
        if not word.startswith("-"):
            break
        hit = None
        for keyword, minlen, takes_value in OPTION_TABLE:
            if keymatch(word, keyword, minlen):
                hit = (keyword, takes_value)
                break
        if hit is None:
            raise unknown_option_failure(word)
        keyword, takes_value = hit
        if takes_value:
            pos += 1
            if pos == n:
                raise usage_failure("option '%s' needs a value" % keyword)
            value = args[pos]
            if keyword in ("-fgcolor", "-bgcolor"):
                triple = parse_colour(value)
                if triple is None:
                    raise Failure("colour", [colour_error_line(value)])
                opts["fg_request" if keyword == "-fgcolor" else "bg_request"] = triple
                if keyword == "-fgcolor":
                    opts["fg_given"] = True
            else:
                w = scan_double(value)
                if w is None:
                    raise usage_failure("weight '%s' is not a number" % escape(value)[0])
                if not (w > 0.0 and w < 1.0):
                    note = weight_note(value, w)
                    raise Failure("weight", ([note] if note else []) + [WEIGHT_LINE, USAGE_LINE])
                opts["weight"] = w
                note = ignored_note(value, w)
                if note:
                    opts["notes"].append(note)
        elif keyword == "-bonly":
            opts["bonly"] = 1
        elif keyword == "-fonly":
            opts["fonly"] = 1
        elif keyword == "-balias":
            opts["balias"] = 1
        elif keyword == "-falias":
            opts["falias"] = 1
        elif keyword == "-scale":
            opts["scale"] = 1
        else:  # -bfalias, -fbalias
            opts["balias"] = 0
            opts["falias"] = 0
        pos += 1
    return opts, pos


# ---------------------------------------------------------------------------
# Image reading

class Reader:
    """Reads one PNM image from bytes, row by row."""

    def __init__(self, data):
        self.data = data
        self.pos = 0

    def _skip_space(self):
        d = self.data
        while True:
            if self.pos >= len(d):
                raise Failure("header")
            c = d[self.pos]
            if c in WHITESPACE:
                self.pos += 1
            elif c == 0x23:  # '#'
                while self.pos < len(d) and d[self.pos] not in (0x0A, 0x0D):
                    self.pos += 1
            else:
                return

    def _number(self):
        self._skip_space()
        d = self.data
        start = self.pos
        v = 0
        while self.pos < len(d) and 0x30 <= d[self.pos] <= 0x39:
            v = v * 10 + d[self.pos] - 0x30
            self.pos += 1
            if v > MAX_HEADER_NUMBER:
                raise Failure("header")
        if self.pos == start:
            raise Failure("header")
        return v

    def read_header(self):
        d = self.data
        if len(d) < 2 or d[0] != 0x50 or not 0x31 <= d[1] <= 0x36:
            raise Failure("header")
        self.fmt = 0x5000 | d[1]
        self.pos = 2
        # the magic number is followed by white space or a comment
        if len(d) < 3 or (d[2] not in WHITESPACE and d[2] != 0x23):
            raise Failure("header")
        self.cols = self._number()
        self.rows = self._number()
        if self.fmt in BITMAP_CODES:
            self.maxval = 1
        else:
            self.maxval = self._number()
        if self.cols < 1 or self.rows < 1:
            raise Failure("header")
        if not 1 <= self.maxval <= 65535:
            raise Failure("header")
        # exactly one white-space byte ends the header
        if self.pos >= len(d) or d[self.pos] not in WHITESPACE:
            raise Failure("header")
        self.pos += 1
        return self.fmt, self.cols, self.rows, self.maxval

    def _take(self, n):
        if self.pos + n > len(self.data):
            raise Failure("raster")
        b = self.data[self.pos:self.pos + n]
        self.pos += n
        return b

    def _plain_number(self):
        d = self.data
        while self.pos < len(d) and d[self.pos] in WHITESPACE:
            self.pos += 1
        start = self.pos
        while self.pos < len(d) and 0x30 <= d[self.pos] <= 0x39:
            self.pos += 1
        if self.pos == start:
            raise Failure("raster")
        v = int(d[start:self.pos])
        if v > self.maxval:
            raise Failure("raster")
        return v

    def _plain_bit(self):
        d = self.data
        while self.pos < len(d) and d[self.pos] in WHITESPACE:
            self.pos += 1
        if self.pos >= len(d) or d[self.pos] not in (0x30, 0x31):
            raise Failure("raster")
        self.pos += 1
        return d[self.pos - 1] == 0x31

    def _raw_samples(self, count):
        if self.maxval < 256:
            b = self._take(count)
            vals = list(b)
        else:
            b = self._take(2 * count)
            vals = [(b[2 * i] << 8) | b[2 * i + 1] for i in range(count)]
        if any(v > self.maxval for v in vals):
            raise Failure("raster")
        return vals

    def read_row(self, out_maxval):
        """One row of pixel triples on the scale of out_maxval."""
        w = self.cols
        f = self.fmt
        if f == P4:
            b = self._take((w + 7) // 8)
            bits = [(b[x >> 3] >> (7 - (x & 7))) & 1 for x in range(w)]
            return [(0, 0, 0) if bit else (0, 0, out_maxval) for bit in bits]
        if f == P1:
            return [(0, 0, 0) if self._plain_bit() else (0, 0, out_maxval) for _ in range(w)]
        if f == P5:
            return [(0, 0, v) for v in self._raw_samples(w)]
        if f == P2:
            return [(0, 0, self._plain_number()) for _ in range(w)]
        if f == P6:
            v = self._raw_samples(3 * w)
        else:
            v = [self._plain_number() for _ in range(3 * w)]
        return [(v[3 * x], v[3 * x + 1], v[3 * x + 2]) for x in range(w)]

    def image_follows(self):
        """After an image: whether, past white space, the bytes start
        another image ('P' and a digit 1..6, or a 'P' that ends the input)."""
        d, p = self.data, self.pos
        while p < len(d) and d[p] in WHITESPACE:
            p += 1
        return p < len(d) and d[p] == 0x50 and (p + 1 == len(d) or 0x31 <= d[p + 1] <= 0x36)


# ---------------------------------------------------------------------------
# Edge filter

def choose_working_format(fmt, maxval):
    """(out_format, out_maxval, promoted)"""
    if fmt in BITMAP_CODES:
        return P2, 255, True
    return fmt, maxval, False


def choose_boundary_colors(fg_request, bg_request, out_format, out_maxval):
    gray = out_format in GRAY_CODES
    if fg_request == (0, 0, 0):
        fg = (0, 0, out_maxval) if gray else (out_maxval,) * 3
    else:
        fg = (0, 0, fg_request[0]) if gray else tuple(fg_request)
    if bg_request == (0, 0, 0):
        bg = (0, 0, 0)
    else:
        bg = (0, 0, bg_request[0]) if gray else tuple(bg_request)
    return fg, bg


def make_blend_weights(weight):
    d = 1.0 - weight
    nw = d * 0.125
    return [nw, nw, nw, nw, weight, nw, nw, nw, nw]


def blend_sample(samples, weights):
    s = float(samples[0]) * weights[0]
    for k in range(1, 9):
        s = s + float(samples[k]) * weights[k]
    s = s + 0.5
    return int(s)


def corner(k, up, right, down, left):
    return ((up == k and right == k) or (right == k and down == k)
            or (down == k and left == k) or (left == k and up == k))


def blends(prev, cur, nxt, x, fg, bg, opts):
    """Whether the pixel at column x of cur is blended."""
    c = cur[x]
    if opts["bonly"] and c == fg:
        return False
    if opts["fonly"] and c == bg:
        return False
    up, right, down, left = prev[x], cur[x + 1], nxt[x], cur[x - 1]
    bgc = corner(bg, up, right, down, left)
    fgc = corner(fg, up, right, down, left)
    return (bgc and opts["balias"]) or (fgc and opts["falias"]) or (bgc and fgc)


def filter_pixel(prev, cur, nxt, x, weights, out_format, fg, bg, opts):
    if not blends(prev, cur, nxt, x, fg, bg, opts):
        return cur[x]
    hood = [prev[x - 1], prev[x], prev[x + 1],
            cur[x - 1], cur[x], cur[x + 1],
            nxt[x - 1], nxt[x], nxt[x + 1]]
    if out_format in GRAY_CODES:
        return (0, 0, blend_sample([p[2] for p in hood], weights))
    return tuple(blend_sample([p[k] for p in hood], weights) for k in range(3))


# ---------------------------------------------------------------------------
# The -verbose report

def shown_colour(c, gray):
    return "gray %d" % c[2] if gray else "(%d,%d,%d)" % tuple(c)


def setup_lines(fg, bg, out_format, out_maxval, opts):
    """The lines said before any row is read, unless -quiet."""
    gray = out_format in GRAY_CODES
    none = (0, 0, 0)
    lines = []
    if opts["fg_given"] and opts["fg_request"] == none:
        lines.append("softrim: -fgcolor black counts as no colour, so the foreground is white, %s; "
                     "for black on white name black as the background: -fg white -bg black (and "
                     "swap -bonly and -fonly, -balias and -falias)" % shown_colour(fg, gray))
    for option, request, colour in (("-fgcolor", opts["fg_request"], fg),
                                    ("-bgcolor", opts["bg_request"], bg)):
        if gray and request != none and len(set(request)) > 1:
            lines.append("softrim: on a gray image only the red of a colour counts, so %s "
                         "(%d,%d,%d) is %s; give a gray, whose three components are equal (such "
                         "as #808080)" % ((option,) + tuple(request) + (shown_colour(colour, gray),)))
    for option, request, colour in (("-fgcolor", opts["fg_request"], fg),
                                    ("-bgcolor", opts["bg_request"], bg)):
        if not opts["scale"] or request == none or out_maxval >= 255:
            continue
        back = [scale_between(scale_between(v, 255, out_maxval), out_maxval, 255) for v in request]
        if (back[0] == request[0]) if gray else (tuple(back) == tuple(request)):
            continue
        lines.append("softrim: -scale rounds %s (%d,%d,%d) to %s on the image's scale 0..%d"
                     % ((option,) + tuple(request) + (shown_colour(colour, gray), out_maxval)))
    if fg == bg:
        lines.append("softrim: the foreground and the background are the same colour, %s, so every "
                     "pixel on a corner of it is blended, boundary or not; give -fg and -bg the two "
                     "colours of the boundary" % shown_colour(fg, gray))
    if out_maxval != 255 and not opts["scale"] and (opts["fg_request"] != none
                                                    or opts["bg_request"] != none):
        lines.append("softrim: the image's maxval is %d, so white is %s and black %s on it, but the "
                     "colours given are on the scale 0..255 and compared with its samples unscaled; "
                     "add -scale to scale them to the maxval, or convert the image with -depth 8 "
                     "first" % (out_maxval, shown_colour((out_maxval,) * 3, gray),
                                shown_colour(none, gray)))
    if out_maxval == 1:
        lines.append("softrim: the image's maxval is 1, so a blended pixel can only be 0 or 1 and no "
                     "shade can be written; convert the image with -depth 8 first")
    return lines


def scale_between(v, top, to):
    """v on 0..top rescaled to 0..to, rounded to nearest (top is odd)."""
    return (2 * v * to + top) // (2 * top)


def report_lines(counts, fg, bg, out_format, cols, rows, opts):
    """The -verbose summary of a run and its end-of-run hint, if any."""
    gray = out_format in GRAY_CODES
    pixels, n_fg, n_bg, blended, kept = counts
    lines = ["softrim: %d pixels: %d foreground %s, %d background %s, %d blended"
             % (pixels, n_fg, shown_colour(fg, gray), n_bg, shown_colour(bg, gray), blended)]
    listing = ("list the image's colours (convert FILE -format %c histogram:info:- | sort -rn | "
               "head) and give")
    if rows < 3 or cols < 3:
        lines.append("softrim: the image is %d by %d pixels: it has no interior pixel, and only "
                     "interior pixels are blended (the first and last row and column are copied)"
                     % (cols, rows))
    elif n_fg == 0 and n_bg == 0:
        lines.append("softrim: no pixel has the foreground or the background colour, so nothing "
                     "was blended; %s two of them with -fg and -bg" % listing)
    elif n_fg == 0 or n_bg == 0:
        which, colour = ("foreground", fg) if n_fg == 0 else ("background", bg)
        lines.append("softrim: no pixel has the %s colour, %s; %s the two colours of the boundary "
                     "with -fg and -bg" % (which, shown_colour(colour, gray), listing))
    elif blended == 0 and kept > 0:
        which = " and ".join(o for o in ("-bonly", "-fonly") if opts[o[1:]])
        lines.append("softrim: %s kept %s that would have been blended, so nothing was (-bonly "
                     "keeps every pixel of the foreground colour, -fonly every pixel of the "
                     "background colour)"
                     % (which, "the 1 pixel" if kept == 1 else "all %d pixels" % kept))
    elif blended == 0:
        lines.append("softrim: the foreground and the background colour both occur but never meet "
                     "at a corner, so nothing was blended; -balias or -falias also blend a pixel on "
                     "a corner of one colour alone")
    return lines


def nothing_changed_line(n_fg, n_bg, blended, fg, bg, out_format):
    """The line said unasked at the end of a run of one image that blended
    nothing as a colour never occurs in it, or None."""
    if blended or (n_fg and n_bg):
        return None
    gray = out_format in GRAY_CODES
    give = ("list the image's colours (convert FILE -format %c histogram:info:- | sort -rn | "
            "head) and give the two colours of the boundary with -fg and -bg")
    if n_fg == 0 and n_bg == 0:
        return ("softrim: nothing changed: no pixel has the foreground colour, %s, or the "
                "background colour, %s; %s" % (shown_colour(fg, gray), shown_colour(bg, gray), give))
    which, colour = ("foreground", fg) if n_fg == 0 else ("background", bg)
    return "softrim: nothing changed: no pixel has the %s colour, %s; %s" % (
        which, shown_colour(colour, gray), give)


# ---------------------------------------------------------------------------
# Writing

def encode_header(plain, gray, cols, rows, maxval):
    magic = ("P2" if gray else "P3") if plain else ("P5" if gray else "P6")
    return ("%s\n%d %d\n%d\n" % (magic, cols, rows, maxval)).encode()


def row_samples(row, gray):
    if gray:
        return [p[2] for p in row]
    out = []
    for p in row:
        out.extend(p)
    return out


def encode_raw_row(row, gray, maxval):
    s = row_samples(row, gray)
    if maxval < 256:
        return bytes(s)
    b = bytearray()
    for v in s:
        b.append(v >> 8)
        b.append(v & 0xFF)
    return bytes(b)


def encode_plain_row(row, gray):
    lines = []
    line = ""
    for v in row_samples(row, gray):
        t = str(v)
        if line and len(line) + 1 + len(t) > 70:
            lines.append(line)
            line = t
        else:
            line = line + " " + t if line else t
    lines.append(line)
    return ("\n".join(lines) + "\n").encode()


# ---------------------------------------------------------------------------
# A whole run

class Result:
    """What one run gives.

    status       exit status
    kind         None on success, else the Failure kind
    lines        expected standard-error lines where the text is fixed
                 (list of str without line ends), or None where only the
                 "softrim: " prefix is fixed
    promoted     the promotion message is written (before any row is read)
    out_gray     output is a graymap
    plain        plain output requested
    cols, rows, maxval   output header values (when the header was written)
    out_rows     rows written, as lists of triples (all rows on success,
                 the rows before a failing row read otherwise)
    header_written   the output header was written
    """

    def __init__(self):
        self.status = 0
        self.kind = None
        self.lines = []
        self.promoted = False
        self.out_gray = True
        self.plain = False
        self.quiet = False
        self.cols = self.rows = self.maxval = 0
        self.out_rows = []
        self.header_written = False
        self.notes = []  # said as the options are read, before anything else

    def stdout_bytes(self):
        """The bytes that go to standard output."""
        if not self.header_written:
            return b""
        b = bytearray(encode_header(self.plain, self.out_gray, self.cols, self.rows, self.maxval))
        for row in self.out_rows:
            if self.plain:
                b += encode_plain_row(row, self.out_gray)
            else:
                b += encode_raw_row(row, self.out_gray, self.maxval)
        return bytes(b)


def run(args, stdin_bytes=b""):
    """Runs the model on args (program name excluded) with the given input."""
    res = Result()
    args, res.plain, res.quiet, verbose, ends = split_layer_options(list(args))
    if ends:
        res.lines = ["softrim"]
        res.kind = ends
        return res
    try:
        notes = []
        try:
            opts, pos = parse_options(args, notes)
        finally:
            res.notes = [] if res.quiet else notes
        if pos == len(args):
            data = stdin_bytes
        else:
            try:
                with open(args[pos], "rb") as f:
                    data = f.read()
            except OSError:
                raise Failure("open")
            pos += 1
        if pos != len(args):
            raise surplus_failure(args[pos - 1], args[pos])
        weights = make_blend_weights(opts["weight"])
        rd = Reader(data)
        fmt, cols, rows, maxval = rd.read_header()
        out_format, out_maxval, promoted = choose_working_format(fmt, maxval)
        if promoted and not res.quiet:
            res.promoted = True
        if rows < 2:
            raise Failure("rows")
        fg_request, bg_request = opts["fg_request"], opts["bg_request"]
        if opts["scale"]:
            fg_request, bg_request = (tuple(scale_between(v, 255, out_maxval) for v in r)
                                      for r in (fg_request, bg_request))
        fg, bg = choose_boundary_colors(fg_request, bg_request, out_format, out_maxval)
        # Black means white only as typed: a colour -scale rounds to black is black.
        if opts["fg_request"] != (0, 0, 0) and fg_request == (0, 0, 0):
            fg = (0, 0, 0)
        setup = [] if res.quiet else setup_lines(fg, bg, out_format, out_maxval, opts)
        res.out_gray = out_format in GRAY_CODES
        res.cols, res.rows, res.maxval = cols, rows, out_maxval
        window = [None, None, None]
        seen = []  # every input row, for the report
        window[0] = rd.read_row(out_maxval)
        window[1] = rd.read_row(out_maxval)
        seen += window[:2]
        res.header_written = True
        res.out_rows.append(window[0])
        blended = kept = 0
        unkept = dict(opts, bonly=0, fonly=0)
        y = 1
        while y < rows - 1:
            window[(y + 1) % 3] = rd.read_row(out_maxval)
            seen.append(window[(y + 1) % 3])
            prev, cur, nxt = window[(y - 1) % 3], window[y % 3], window[(y + 1) % 3]
            out = [cur[0]] + [None] * (cols - 1)
            for x in range(1, cols - 1):
                out[x] = filter_pixel(prev, cur, nxt, x, weights, out_format, fg, bg, opts)
                b = blends(prev, cur, nxt, x, fg, bg, opts)
                blended += b
                kept += not b and blends(prev, cur, nxt, x, fg, bg, unkept)
            out[cols - 1] = cur[cols - 1]
            res.out_rows.append(out)
            y += 1
        res.out_rows.append(window[y % 3])
        res.lines = res.notes + ([PROMOTE_LINE] if res.promoted else []) + setup
        counts = (cols * rows, sum(row.count(fg) for row in seen),
                  sum(row.count(bg) for row in seen), blended, kept)
        if verbose and not res.quiet:
            res.lines += report_lines(counts, fg, bg, out_format, cols, rows, opts)
        elif not res.quiet:
            line = nothing_changed_line(counts[1], counts[2], blended, fg, bg, out_format)
            if line:
                res.lines.append(line)
        if not res.quiet and rd.image_follows():
            res.lines.append(MORE_IMAGES_LINE)
        return res
    except Failure as e:
        res.status = 1
        res.kind = e.kind
        res.lines = None if e.text is None else res.notes + e.text
        if e.kind in ("usage", "weight", "colour"):
            res.promoted = False
        return res


def main(argv):
    stdin_bytes = b""
    args = argv[1:]
    rest = split_layer_options(args)[0]
    try:
        opts_end = parse_options(rest)[1]
    except Failure:
        opts_end = None
    if opts_end is not None and opts_end == len(rest):
        stdin_bytes = sys.stdin.buffer.read()
    res = run(args, stdin_bytes)
    if res.kind in ("version", "help"):
        print("softrim (reference model)")
        return 0
    if res.promoted:
        sys.stderr.write(PROMOTE_LINE + "\n")
    sys.stdout.buffer.write(res.stdout_bytes())
    sys.stdout.flush()
    if res.status:
        if res.lines:
            for line in res.lines:
                sys.stderr.write(line + "\n")
        else:
            sys.stderr.write("softrim: %s error\n" % res.kind)
    return res.status


if __name__ == "__main__":
    sys.exit(main(sys.argv))
