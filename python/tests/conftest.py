"""What the tests of the softrim package share: the program to compare with,
PNM bytes written and read, and the program's option words for soften's
arguments.

SOFTRIM_PROGRAM names the built program (the test command sets it); the
package itself is the one on PYTHONPATH: the build tree's or an installed
one.
"""
import os
import re
import subprocess
from pathlib import Path

import numpy as np
import pytest

REPO = Path(__file__).resolve().parents[2]
CORPUS = REPO / "tests" / "corpus"

# Child processes (the command, the README's example) import the very
# package under test, from whatever folder they run in.
import softrim  # noqa: E402

os.environ["PYTHONPATH"] = os.pathsep.join(
    [os.path.dirname(os.path.dirname(os.path.abspath(softrim.__file__)))] +
    [p for p in os.environ.get("PYTHONPATH", "").split(os.pathsep) if p])


@pytest.fixture(scope="session")
def program():
    path = os.environ.get("SOFTRIM_PROGRAM")
    if not path or not os.access(path, os.X_OK):
        pytest.fail("SOFTRIM_PROGRAM must name the built softrim program")
    return os.path.abspath(path)  # the tests run it from other folders


def pnm_of(image, maxval):
    """Raw PNM bytes of an array: P4 for bool, else P5 or P6, big-endian
    two-byte samples above maxval 255."""
    image = np.asarray(image)
    h, w = image.shape[:2]
    if image.dtype == np.bool_:
        bits = np.packbits(~image, axis=1)  # 1 is black
        return f"P4\n{w} {h}\n".encode() + bits.tobytes()
    code = 6 if image.ndim == 3 else 5
    samples = image.astype(np.uint8 if maxval < 256 else ">u2")
    return f"P{code}\n{w} {h}\n{maxval}\n".encode() + samples.tobytes()


def parse_pnm(data):
    """(array, maxval) of the program's raw P5 or P6 output."""
    m = re.match(rb"P([56])\s+(\d+)\s+(\d+)\s+(\d+)\s", data)
    assert m, data[:40]
    code, w, h, maxval = (int(g) for g in m.groups())
    dtype = np.dtype(np.uint8) if maxval < 256 else np.dtype(">u2")
    shape = (h, w, 3) if code == 6 else (h, w)
    count = h * w * (3 if code == 6 else 1)
    return np.frombuffer(data, dtype, count, m.end()).reshape(shape), maxval


def program_words(kwargs):
    """The program's options for soften's keyword arguments: colour texts,
    the weight written exactly, the flags."""
    words = []
    for name in ("fg", "bg"):
        value = kwargs.get(name)
        if isinstance(value, str):
            words += [f"-{name}", value]
        elif value is not None:
            # Samples: as the program's rgb() text, which it compares unscaled.
            v = (value,) * 3 if isinstance(value, int) else tuple(value)
            words += [f"-{name}", "rgb(%d,%d,%d)" % v]
    if "weight" in kwargs:
        words += ["-weight", repr(kwargs["weight"])]
    for flag in ("bonly", "fonly", "balias", "falias", "scale"):
        if kwargs.get(flag):
            words.append(f"-{flag}")
    return words


def run_program(program, data, words, tmp_path, verbose=False):
    """The program on PNM bytes: (status, stdout, stderr)."""
    source = tmp_path / "in.pnm"
    source.write_bytes(data)
    # A sanitizer's runtime loaded into the interpreter (LD_PRELOAD) is not
    # the one the program links.
    env = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}
    r = subprocess.run([program, "-quiet" if not verbose else "-verbose", *words, str(source)],
                       capture_output=True, timeout=60, env=env)
    return r.returncode, r.stdout, r.stderr.decode()


@pytest.fixture
def against_program(program, tmp_path):
    """program(image, maxval, kwargs) -> the program's output array for those
    pixels and settings."""
    def run(image, maxval, kwargs):
        status, out, err = run_program(program, pnm_of(image, maxval), program_words(kwargs),
                                       tmp_path)
        assert status == 0, err
        return parse_pnm(out)[0]
    return run
