"""softrim.soften's errors, warnings, Pillow images, threads and the cache of
filter objects; the README's Python example and the docstrings' examples."""
import doctest
import os
import re
import shutil
import subprocess
import sys
import threading
import warnings

import numpy as np
import pytest
from PIL import Image

import softrim
from softrim import _softrim
from conftest import REPO

GRAY8 = np.zeros((4, 5), np.uint8)
RGB8 = np.zeros((4, 5, 3), np.uint8)
GRAY16 = np.zeros((4, 5), np.uint16)
BITMAP = np.zeros((4, 5), bool)
TOO_HIGH = np.zeros((4, 5), np.uint16)
TOO_HIGH[2, 3] = 4096
TOO_HIGH_RGB = np.zeros((3, 4, 3), np.uint8)
TOO_HIGH_RGB[1, 2, 1] = 101

# (image, keyword arguments, exception, a part of its message)
ERRORS = [
    (np.zeros((4, 5), np.int32), {}, TypeError, "dtype int32 is not uint8, uint16 or bool"),
    (np.zeros((4, 5), np.float64), {}, TypeError, "dtype float64"),
    ([[0, 1], [1, 0]], {}, TypeError, "numpy array or a Pillow image, not list"),
    (np.zeros((4, 5, 4), np.uint8), {}, ValueError, "shape (4, 5, 4) is not (height, width)"),
    (np.zeros(5, np.uint8), {}, ValueError, "shape (5,)"),
    (np.zeros((4, 5, 3), bool), {}, ValueError, "as a bool bitmap is"),
    (np.zeros((1, 5), np.uint8), {}, ValueError, "two rows or more"),
    (np.zeros((0, 5), np.uint8), {}, ValueError, "two rows or more"),
    (np.zeros((3, 0), np.uint16), {}, ValueError, "a column or more"),
    (GRAY8, {"maxval": 256}, ValueError, "maxval=256 is beyond a uint8 image's range, 1..255"),
    (GRAY16, {"maxval": 0}, ValueError, "maxval=0 is beyond a uint16"),
    (GRAY16, {"maxval": "255"}, TypeError, "maxval must be an int, not str"),
    (BITMAP, {"maxval": 255}, ValueError, "bool bitmap, which has none"),
    (TOO_HIGH, {"maxval": 4095}, ValueError, "sample 4096 at row 2, column 3 is above the maxval, 4095"),
    (TOO_HIGH_RGB, {"maxval": 100}, ValueError, "sample 101 at row 1, column 2, channel 1"),
    (GRAY8, {"fg": "navvy"}, ValueError, "fg='navvy' is not a colour (use a CSS name"),
    (GRAY8, {"fg": "white", "bg": "navvy"}, ValueError, "bg='navvy' is not a colour"),
    (GRAY8, {"bg": "navvy"}, ValueError, "bg='navvy' is not a colour"),
    (GRAY8, {"fg": (1, 2, 3)}, ValueError, "fg=(1, 2, 3) has unequal samples, but the image is gray"),
    (BITMAP, {"bg": (0, 0, 9)}, ValueError, "unequal samples"),
    (GRAY8, {"fg": 256}, ValueError, "fg=256 is above the image's maxval, 255"),
    (GRAY16, {"fg": 5000, "maxval": 4095}, ValueError, "above the image's maxval, 4095"),
    (RGB8, {"bg": (0, -1, 0)}, ValueError, "bg=(0, -1, 0) is negative"),
    (GRAY8, {"fg": 1.5}, TypeError, "fg must be a colour text, an int or a tuple of three ints"),
    (GRAY8, {"fg": True}, TypeError, "not bool"),
    (RGB8, {"fg": (1, 2)}, TypeError, "not tuple"),
    (RGB8, {"fg": (1, 2.0, 3)}, TypeError, "each of the three samples must be an int, not float"),
    (GRAY8, {"fg": "a\0b"}, ValueError, "NUL"),
    (GRAY8, {"weight": 0}, ValueError, "weight must be strictly between 0 and 1"),
    (GRAY8, {"weight": 1.0}, ValueError, "not 1.0"),
    (GRAY8, {"weight": float("nan")}, ValueError, "not nan"),
    (GRAY8, {"weight": "0.5"}, TypeError, "weight must be a number"),
    (Image.new("RGBA", (4, 4)), {}, TypeError, "convert it first: image.convert('RGB'), which drops the alpha"),
    (Image.new("P", (4, 4)), {}, TypeError, "image.convert('RGB')"),
    (Image.new("F", (4, 4)), {}, TypeError, "image.convert('I')"),
    (Image.new("I", (4, 4), -3), {}, ValueError, "values 0..65535, not -3..-3"),
]


@pytest.mark.parametrize("image,kwargs,error,text", ERRORS,
                         ids=[f"{e[3][:40]}" for e in ERRORS])
def test_errors_name_the_argument_and_the_reason(image, kwargs, error, text):
    with pytest.raises(error) as raised:
        softrim.soften(image, **kwargs)
    assert text in str(raised.value)


def test_a_failed_call_leaves_the_cached_object_working(against_program):
    """A filter object that failed on a sample is reset before its next image."""
    image = np.zeros((6, 9), np.uint16)
    image[2:, 3:] = 4095
    bad = image.copy()
    bad[3, 4] = 4096
    with pytest.raises(ValueError):
        softrim.soften(bad, maxval=4095, bg=0, fg=4095)
    for h in (6, 3, 11):  # other heights through the same object
        img = np.resize(image, (h, 9))
        assert np.array_equal(softrim.soften(img, maxval=4095, bg=0, fg=4095),
                              against_program(img, 4095, {"fg": "rgb(255,255,255)", "scale": True}))


# (image, keyword arguments, the warnings' texts in part; none when empty)
WARNINGS = [
    (GRAY8, {}, []),
    (BITMAP, {}, []),
    (GRAY16, {"fg": 255}, []),
    (GRAY16, {"fg": "white", "scale": True}, []),
    (GRAY8, {"fg": "black"}, ["fg='black' names black", "bg='black' (fg=0 is the sample 0 itself)"]),
    (GRAY8, {"fg": "gray", "bg": "gray"}, ["the same colour, gray 128", "give fg and bg"]),
    (RGB8, {"fg": 7, "bg": (7, 7, 7)}, ["the same colour, (7, 7, 7)"]),
    (GRAY16, {"fg": "white"}, ["maxval is 65535, so white is gray 65535", "pass scale=True"]),
    (GRAY8, {"fg": "cornsilk"}, ["only the red of a colour counts, so fg='cornsilk' is gray 255"]),
    (GRAY8, {"bg": "navy"}, ["so bg='navy' is gray 0"]),
    (GRAY8, {"maxval": 1}, ["maxval is 1"]),
]


@pytest.mark.parametrize("image,kwargs,texts", WARNINGS,
                         ids=[repr(w[1]) or "none" for w in WARNINGS])
def test_warnings_are_softrim_warnings_worded_for_python(image, kwargs, texts):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        softrim.soften(image, **kwargs)
    got = [str(w.message) for w in caught]
    assert all(w.category is softrim.SoftrimWarning for w in caught)
    # Each points at the line that called soften, not into the package.
    assert all(w.filename == __file__ for w in caught), [w.filename for w in caught]
    for text in texts:
        assert any(text in g for g in got), (text, got)
    if not texts:
        assert got == []
    assert not any("-fg" in g or "-scale" in g for g in got)


def test_a_warning_made_an_error_raises():
    assert issubclass(softrim.SoftrimWarning, UserWarning)
    with warnings.catch_warnings():
        warnings.simplefilter("error", softrim.SoftrimWarning)
        with pytest.raises(softrim.SoftrimWarning, match="names black"):
            softrim.soften(GRAY8, fg="black")


# Pillow modes: (mode, the mode out, an array of its pixels, maxval)
rng = np.random.default_rng(11)
PILLOW = [
    ("1", "L", rng.random((9, 13)) < 0.5),
    ("L", "L", np.where(rng.random((9, 13)) < 0.5, 0, 255).astype(np.uint8)),
    ("I;16", "I;16", np.where(rng.random((9, 13)) < 0.5, 0, 65535).astype(np.uint16)),
    ("I;16B", "I;16B", np.where(rng.random((9, 13)) < 0.5, 0, 65535).astype(">u2")),
    ("I", "I", np.where(rng.random((9, 13)) < 0.5, 0, 65535).astype(np.int32)),
    ("RGB", "RGB", np.where(rng.random((9, 13, 1)) < 0.5, 0, 255).astype(np.uint8).repeat(3, 2)),
]


@pytest.mark.parametrize("mode,out_mode,pixels", PILLOW, ids=[p[0] for p in PILLOW])
def test_pillow_images_come_back_in_their_mode(mode, out_mode, pixels, against_program):
    image = Image.fromarray(pixels)
    assert image.mode == mode
    image.info["dpi"] = (300, 300)
    options = {"balias": True, "weight": 0.3}
    out = softrim.soften(image, **options)
    assert out.mode == out_mode and out.size == image.size
    assert out.info.get("dpi") == (300, 300)
    samples = pixels.astype(np.uint16) if mode == "I" else pixels
    maxval = 1 if mode == "1" else (255 if pixels.dtype == np.uint8 else 65535)
    assert np.array_equal(np.asarray(out), against_program(samples, maxval, options))
    counted, counts = softrim.soften_counted(image, **options)
    assert counted.mode == out_mode and counts.pixels == 9 * 13


def test_threads_give_each_call_its_own_result():
    """Eight threads, each with images of its own kinds and settings, get
    what one thread alone gets, call after call."""
    rng = np.random.default_rng(5)
    jobs = []
    for t in range(8):
        dtype = [np.uint8, np.uint16, bool, np.dtype(">u2")][t % 4]
        shape = (40 + t, 57 + 3 * t, 3) if t % 3 == 0 and dtype != bool else (40 + t, 57 + 3 * t)
        top = 255 if np.dtype(dtype).itemsize == 1 else 65535
        image = (rng.random(shape) < 0.5) if dtype == bool else \
            np.where(rng.random(shape) < 0.5, 0, top).astype(dtype)
        kwargs = {"weight": 0.1 + 0.1 * t, "balias": t % 2 == 0}
        jobs.append((image, kwargs, softrim.soften(image, **kwargs)))
    failures = []

    def work(image, kwargs, want):
        for _ in range(30):
            if not np.array_equal(softrim.soften(image, **kwargs), want):
                failures.append(kwargs)
                return

    threads = [threading.Thread(target=work, args=job) for job in jobs]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert failures == []


def test_the_cache_of_filter_objects_is_bounded_and_per_thread():
    for width in range(3, 3 + 3 * _softrim.cache_size):
        softrim.soften(np.zeros((3, width), np.uint8))
    assert _softrim.cached_filters() == _softrim.cache_size
    seen = []
    t = threading.Thread(target=lambda: seen.append(_softrim.cached_filters()))
    t.start()
    t.join()
    assert seen == [0]


def test_readme_python_example_runs(tmp_path):
    readme = (REPO / "README.md").read_text()
    section = re.search(r"^## Using softrim from Python\n(.*?)(?=^## )", readme, re.S | re.M)
    assert section, "the README has no section 'Using softrim from Python'"
    blocks = re.findall(r"```python\n(.*?)```", section.group(1), re.S)
    assert len(blocks) == 1
    shutil.copytree(REPO / "examples", tmp_path / "examples")
    script = tmp_path / "example.py"
    script.write_text(blocks[0])
    r = subprocess.run([sys.executable, str(script)], cwd=tmp_path, capture_output=True,
                       text=True, timeout=120, env=dict(os.environ))
    assert r.returncode == 0, r.stderr


def test_docstring_examples():
    failures, tried = doctest.testmod(softrim)
    assert tried > 0 and failures == 0


def test_help_and_stubs_describe_soften():
    text = softrim.soften.__doc__
    for word in ("fg, bg", "weight", "maxval", "SoftrimWarning", "GIL"):
        assert word in text
    stubs = os.path.join(os.path.dirname(softrim.__file__), "__init__.pyi")
    marker = os.path.join(os.path.dirname(softrim.__file__), "py.typed")
    assert os.path.isfile(marker)
    assert "def soften(" in open(stubs).read() and "def soften_counted(" in open(stubs).read()
