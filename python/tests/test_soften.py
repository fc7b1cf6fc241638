"""softrim.soften against the softrim program: the same pixels written as PNM
and run through the program give the same bytes, on the corpus and on random
images of every dtype, shape and option set, through any strides."""
import contextlib
import warnings

import numpy as np
import pytest

import softrim
from softrim.__main__ import PnmReader
from conftest import CORPUS, parse_pnm, pnm_of, program_words, run_program

# Each image kind: (name, dtype, channels, maxval given to soften or None,
# maxval of its PNM).
KINDS = [
    ("bitmap", np.bool_, 1, None, 1),
    ("gray8", np.uint8, 1, None, 255),
    ("gray8 maxval 1", np.uint8, 1, 1, 1),
    ("gray8 maxval 100", np.uint8, 1, 100, 100),
    ("rgb8", np.uint8, 3, None, 255),
    ("gray16", np.uint16, 1, None, 65535),
    ("gray16 12-bit", np.uint16, 1, 4095, 4095),
    ("rgb16", np.uint16, 3, None, 65535),
    ("gray16 big-endian maxval 1000", np.dtype(">u2"), 1, 1000, 1000),
    ("rgb16 big-endian", np.dtype(">u2"), 3, None, 65535),
    ("rgb16 maxval 300", np.uint16, 3, 300, 300),
]

# Option sets: soften's keyword arguments, each with the program's words
# made by program_words. Samples (ints, tuples) only where the program's
# rgb() text names the same values: 0..255, no black foreground, unscaled.
OPTIONS = [
    {},
    {"weight": 0.25},
    {"weight": 0.9, "balias": True},
    {"falias": True, "bonly": True},
    {"fonly": True, "balias": True, "falias": True},
    {"bonly": True, "fonly": True},
    {"fg": "white", "bg": "black", "scale": True},
    {"fg": "#333", "bg": "rgb:cc/cc/cc", "balias": True},
    {"fg": "cornsilk", "bg": "navy", "weight": 0.4},
    {"fg": "black"},
    {"fg": "gray", "bg": "gray"},
    {"fg": 51, "bg": 1},
    {"fg": (255, 248, 220), "bg": [0, 0, 128], "falias": True},
]


@contextlib.contextmanager
def quiet():
    """Set-up warnings are tested on their own; here they are let be."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", softrim.SoftrimWarning)
        yield


def fits(kind, options):
    """Whether the option set's samples fit the kind (gray takes equal
    samples only, none may pass the maxval)."""
    _, dtype, channels, maxval, pnm_max = kind
    top = 255 if dtype == np.bool_ else pnm_max
    for name in ("fg", "bg"):
        v = options.get(name)
        if isinstance(v, (tuple, list)):
            if channels == 1 and len(set(v)) > 1:
                return False
            if max(v) > top:
                return False
        elif isinstance(v, int) and v > top:
            return False
    return True


def random_image(rng, kind, h, w, colours):
    """Mostly the two boundary colours in blobs and strokes, with some other
    values, so that every kind of corner occurs."""
    _, dtype, channels, _, maxval = kind
    if dtype == np.bool_:
        return rng.random((h, w)) < rng.uniform(0.2, 0.8)
    pick = rng.integers(0, 12, (h, w))
    shape = (h, w, channels) if channels == 3 else (h, w)
    image = rng.integers(0, maxval + 1, shape).astype(dtype)
    fg, bg = colours
    for which, colour in ((pick < 5, fg), ((pick >= 5) & (pick < 10), bg)):
        if max(colour) <= maxval:  # a colour text unscaled may lie above it
            image[which] = colour if channels == 3 else colour[0]
    return image


# Narrow rows go through the library a block at a time, rows from 256
# pixels on one at a time.
SHAPES = [(2, 1), (2, 7), (3, 3), (5, 33), (17, 70), (9, 130), (6, 300)]


@pytest.mark.parametrize("kind,options", [(k, o) for k in KINDS for o in OPTIONS if fits(k, o)],
                         ids=lambda v: v[0] if isinstance(v, tuple) else repr(v) if v else "defaults")
def test_random_images_are_the_programs(kind, options, program, tmp_path):
    name, dtype, channels, maxval, pnm_max = kind
    rng = np.random.default_rng(abs(hash((name, repr(options)))) % 2**32)
    # The colours compared, from a first call: the images are drawn in them.
    probe = np.zeros((2, 2, 3) if channels == 3 else (2, 2), dtype)
    with quiet():
        _, counts = softrim.soften_counted(probe, maxval=maxval, **options)
    for h, w in SHAPES:
        image = random_image(rng, kind, h, w, (counts.fg, counts.bg))
        before = image.copy()
        with quiet():
            got = softrim.soften(image, maxval=maxval, **options)
        status, out, err = run_program(program, pnm_of(image, pnm_max), program_words(options),
                                       tmp_path)
        assert status == 0, err
        want, want_max = parse_pnm(out)
        assert got.dtype == (np.uint8 if dtype == np.bool_ else np.dtype(dtype))
        assert got.flags["C_CONTIGUOUS"] and got.shape == image.shape
        assert np.array_equal(got, want), f"{name} {h}x{w} {options}"
        assert np.array_equal(image, before), "the input was changed"


def corpus_files():
    lines = (CORPUS / "MANIFEST.tsv").read_text().splitlines()[1:]
    return [line.split("\t")[0] for line in lines if line.split("\t")[3] == "valid"]


CORPUS_OPTIONS = [{}, {"balias": True, "weight": 0.5}, {"fg": "white", "bg": "black", "scale": True},
                  {"fg": "rgb(80,60,40)", "bg": "#000", "falias": True}]


@pytest.mark.parametrize("name", corpus_files())
def test_corpus_is_the_programs(name, program, tmp_path):
    data = (CORPUS / name).read_bytes()
    image, maxval, bitmap = PnmReader(data, name).image()
    for options in CORPUS_OPTIONS:
        status, out, err = run_program(program, data, program_words(options), tmp_path)
        if status != 0:
            # The program refuses it (one row): so does soften.
            with pytest.raises(ValueError):
                softrim.soften(image, maxval=None if bitmap else maxval, **options)
            continue
        with quiet():
            got = softrim.soften(image, maxval=None if bitmap else maxval, **options)
        assert np.array_equal(got, parse_pnm(out)[0]), f"{name} {options}"


# Views of a bigger array: every way numpy lays out a row that is not one
# run of samples, and rows that are in place but not in order.
def base_image(dtype, channels, width):
    rng = np.random.default_rng(7)
    top = 255 if np.dtype(dtype).itemsize == 1 else 65535
    shape = (24, width, 3) if channels == 3 else (24, width)
    return np.where(rng.random(shape) < 0.5, 0, top).astype(dtype)


VIEWS = [
    ("every other row", lambda a: a[::2]),
    ("every other column", lambda a: a[:, ::2]),
    ("rows upside down", lambda a: a[::-1]),
    ("columns mirrored", lambda a: a[:, ::-1]),
    ("inner window", lambda a: a[3:-2, 5:-4]),
    ("transposed", lambda a: a.swapaxes(0, 1)),
    ("Fortran order", lambda a: np.asfortranarray(a)),
    ("one column", lambda a: a[:, 4:5]),
    ("channels reversed", lambda a: a[..., ::-1] if a.ndim == 3 else a[:, ::3]),
    ("not aligned", lambda a: np.frombuffer(b"\0" + a.tobytes(), a.dtype, a.size, 1).reshape(a.shape)),
]


@pytest.mark.parametrize("dtype,channels", [(np.uint8, 1), (np.uint8, 3), (np.uint16, 1),
                                            (np.dtype(">u2"), 3), (np.bool_, 1)],
                         ids=["gray8", "rgb8", "gray16", "rgb16be", "bitmap"])
@pytest.mark.parametrize("view", VIEWS, ids=lambda v: v[0])
@pytest.mark.parametrize("width", [40, 600], ids=["narrow", "wide"])
def test_any_strides_give_the_programs_bytes(dtype, channels, view, width, against_program):
    image = view[1](base_image(dtype, channels, width))
    before = image.copy()
    options = {"balias": True}
    got = softrim.soften(image, **options)
    maxval = 1 if dtype == np.bool_ else (255 if np.dtype(dtype).itemsize == 1 else 65535)
    assert got.flags["C_CONTIGUOUS"]
    assert np.array_equal(got, against_program(np.ascontiguousarray(image), maxval, options))
    assert np.array_equal(image, before)


def test_counts_are_the_programs_verbose_line(program, tmp_path):
    rng = np.random.default_rng(3)
    cases = [(rng.random((30, 41)) < 0.5, None, 1, {}),
             (np.where(rng.random((12, 9, 3)) < 0.5, 0, 255).astype(np.uint8), None, 255,
              {"balias": True}),
             (np.where(rng.random((8, 8)) < 0.3, 7, 4095).astype(np.uint16), 4095, 4095,
              {"bg": "rgb(7,7,7)", "falias": True})]
    for image, maxval, pnm_max, options in cases:
        with quiet():
            out, counts = softrim.soften_counted(image, maxval=maxval, **options)
            assert np.array_equal(out, softrim.soften(image, maxval=maxval, **options))
        status, _, err = run_program(program, pnm_of(image, pnm_max), program_words(options),
                                     tmp_path, verbose=True)
        gray = image.ndim == 2
        shown = (lambda c: f"gray {c[0]}") if gray else (lambda c: "(%d,%d,%d)" % c)
        line = (f"softrim: {counts.pixels} pixels: {counts.foreground} foreground "
                f"{shown(counts.fg)}, {counts.background} background {shown(counts.bg)}, "
                f"{counts.blended} blended")
        assert status == 0 and line in err.splitlines(), (line, err)
        assert isinstance(counts, softrim.Counts)



# Samples the program's colour texts cannot name (a black foreground, values
# above 255): held to the independent model of tests/reference, whose
# filter takes any two colours. (dtype, channels, maxval, fg, bg, options)
MODEL_CASES = [
    (np.uint8, 1, None, 0, 255, {}),
    (np.bool_, 1, None, 0, 255, {"balias": True}),
    (np.uint16, 1, None, 40000, 300, {"weight": 0.2}),
    (np.uint16, 3, 4095, (4095, 1000, 0), (0, 0, 0), {"falias": True, "fonly": True}),
    (np.dtype(">u2"), 3, None, (0, 0, 0), (65535, 257, 9), {"bonly": True, "balias": True}),
]


@pytest.mark.parametrize("dtype,channels,maxval,fg,bg,options", MODEL_CASES,
                         ids=[f"{np.dtype(c[0]).str}x{c[1]} fg={c[3]}" for c in MODEL_CASES])
def test_literal_samples_follow_the_model(dtype, channels, maxval, fg, bg, options):
    import sys
    sys.path.insert(0, str(CORPUS.parent / "reference"))
    import softrim_ref as ref

    rng = np.random.default_rng(9)
    h, w = 9, 12
    colours = [c if isinstance(c, tuple) else (c,) * 3 for c in (fg, bg)]
    if dtype == np.bool_:
        image = rng.random((h, w)) < 0.5
        rows = [[(0, 0, 255 if v else 0) for v in row] for row in image.tolist()]
    else:
        pick = rng.integers(0, 5, (h, w))
        samples = np.where(pick[..., None] < 2, colours[0], colours[1]).astype(np.int64)
        samples[pick == 4] = rng.integers(0, 300, 3)
        image = (samples if channels == 3 else samples[..., 0]).astype(dtype)
        rows = [[tuple(p) if channels == 3 else (0, 0, p) for p in row] for row in image.tolist()]
    gray = channels == 1
    work = [(0, 0, c[0]) if gray else c for c in colours]
    opts = {"bonly": 0, "fonly": 0, "balias": 0, "falias": 0, **options}
    weights = ref.make_blend_weights(options.get("weight", 1 / 3))
    fmt = ref.P5 if gray else ref.P6
    want = [rows[0]] + [[rows[y][0]] + [ref.filter_pixel(rows[y - 1], rows[y], rows[y + 1], x,
                                                           weights, fmt, work[0], work[1], opts)
                                          for x in range(1, w - 1)] + [rows[y][-1]]
                        for y in range(1, h - 1)] + [rows[-1]]
    want = np.array([[p if not gray else p[2] for p in row] for row in want])
    kwargs = {k: v for k, v in options.items()}
    got = softrim.soften(image, fg=fg, bg=bg, maxval=maxval, **kwargs)
    assert np.array_equal(got, want)
