"""python3 -m softrim IN OUT [options]: the program's bytes on PNM, the same
pixels through PNG, BMP and TIFF pages, and one line for what it refuses."""
import subprocess
import sys

import numpy as np
import pytest
from PIL import Image

from conftest import parse_pnm, pnm_of, run_program


def module(*args, cwd):
    r = subprocess.run([sys.executable, "-m", "softrim", *map(str, args)], cwd=cwd,
                       capture_output=True, text=True, timeout=60)
    return r.returncode, r.stderr


def drawing(seed, shape, top=255, dtype=np.uint8):
    rng = np.random.default_rng(seed)
    return np.where(rng.random(shape) < 0.5, 0, top).astype(dtype)


# (name, PNM bytes, options): PNM in, PNM out, against the program's bytes.
PNM_CASES = [
    ("bitmap", pnm_of(drawing(1, (9, 20)) > 0, 1), ["-balias"]),
    ("plain bitmap", b"P1\n5 3\n01010\n1 0 1 0 1\n00110\n", []),
    ("gray maxval 100", pnm_of(drawing(2, (7, 9), 100), 100), ["-fg", "rgb(100,100,100)"]),
    ("plain gray 16-bit", b"P2 3 3 65535\n0 65535 0\n65535 0 65535\n0 0 65535\n", ["-w", "0.2"]),
    ("rgb 16-bit", pnm_of(drawing(3, (6, 8, 3), 65535, np.uint16), 65535), ["-scale", "-fg", "white"]),
    ("rgb with comments", b"P6 # c\n2 2\n255\n" + bytes(12), ["-fgcolor", "navy", "--bonly"]),
]


@pytest.mark.parametrize("name,data,options", PNM_CASES, ids=[c[0] for c in PNM_CASES])
def test_pnm_is_the_programs_bytes(name, data, options, program, tmp_path):
    (tmp_path / "in.pnm").write_bytes(data)
    status, err = module(*options, "-quiet", "in.pnm", "out.pnm", cwd=tmp_path)
    assert status == 0, err
    want = run_program(program, data, options, tmp_path)
    assert want[0] == 0 and (tmp_path / "out.pnm").read_bytes() == want[1]


def test_stream_with_all_and_plain_output(program, tmp_path):
    pages = [pnm_of(drawing(s, (5 + s, 6)), 255) for s in range(3)]
    # run_program writes in.pnm: the stream has a name of its own.
    (tmp_path / "pages.pnm").write_bytes(b"".join(pages))
    status, err = module("-all", "-plain", "-verbose", "pages.pnm", "out.pgm", cwd=tmp_path)
    assert status == 0, err
    assert [l.startswith("softrim: image ") for l in err.splitlines()] == [True] * 3
    text = (tmp_path / "out.pgm").read_bytes()
    got = [np.array(t.split(), int) for t in text.split(b"P2")[1:]]
    for page, numbers in zip(pages, got):
        want = parse_pnm(run_program(program, page, [], tmp_path)[1])[0]
        assert np.array_equal(numbers[3:], want.ravel()) and max(map(len, text.split(b"\n"))) <= 70
    status, err = module("pages.pnm", "first.pgm", cwd=tmp_path)
    assert status == 0 and "only the first was read (-all reads every image)" in err


# (name, Pillow mode of the file, pixels, extension in, extension out)
PILLOW_CASES = [
    ("png gray", drawing(4, (12, 30)), ".png", ".png"),
    ("png 1-bit", drawing(5, (12, 30)) > 0, ".png", ".png"),
    ("png 16-bit gray", drawing(6, (10, 11), 65535, np.uint16), ".png", ".png"),
    ("png rgb to bmp", drawing(7, (8, 9, 3)), ".png", ".bmp"),
    ("bmp rgb", drawing(8, (8, 9, 3)), ".bmp", ".png"),
    ("tiff gray to pnm", drawing(9, (6, 7)), ".tiff", ".pgm"),
]


@pytest.mark.parametrize("name,pixels,ext_in,ext_out", PILLOW_CASES, ids=[c[0] for c in PILLOW_CASES])
def test_pillow_formats_carry_the_programs_pixels(name, pixels, ext_in, ext_out, program, tmp_path):
    Image.fromarray(pixels).save(tmp_path / f"in{ext_in}")
    # The options after the file names, as well as before them.
    status, err = module("in" + ext_in, "out" + ext_out, "-fa", cwd=tmp_path)
    assert status == 0, err
    maxval = 1 if pixels.dtype == bool else (255 if pixels.dtype == np.uint8 else 65535)
    want = parse_pnm(run_program(program, pnm_of(pixels, maxval), ["-falias"], tmp_path)[1])[0]
    out = tmp_path / f"out{ext_out}"
    got = parse_pnm(out.read_bytes())[0] if ext_out == ".pgm" else np.asarray(Image.open(out))
    assert np.array_equal(got, want)


def test_tiff_pages_with_all(program, tmp_path):
    pages = [drawing(10 + i, (9, 12)) for i in range(3)]
    images = [Image.fromarray(p) for p in pages]
    images[0].save(tmp_path / "in.tiff", save_all=True, append_images=images[1:])
    status, err = module("-all", "-bg", "black", "in.tiff", "out.tiff", cwd=tmp_path)
    assert status == 0, err
    out = Image.open(tmp_path / "out.tiff")
    assert out.n_frames == 3
    for i, page in enumerate(pages):
        out.seek(i)
        want = parse_pnm(run_program(program, pnm_of(page, 255), [], tmp_path)[1])[0]
        assert np.array_equal(np.asarray(out), want)
    status, err = module("in.tiff", "one.png", cwd=tmp_path)
    assert status == 0 and "only the first was read" in err


def rgb16_png(path):
    # Pillow writes no 16-bit RGB PNG: its header is made by hand, the rest
    # need not be read.
    import struct
    import zlib
    ihdr = struct.pack(">IIBBBBB", 2, 2, 16, 2, 0, 0, 0)
    chunk = lambda kind, body: (struct.pack(">I", len(body)) + kind + body +
                                struct.pack(">I", zlib.crc32(kind + body)))
    raw = b"".join(b"\0" + bytes(12) for _ in range(2))
    path.write_bytes(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) +
                     chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def many_colours(path):
    rng = np.random.default_rng(12)
    Image.fromarray(rng.integers(0, 256, (20, 20, 3)).astype(np.uint8)).save(path, format="PNG")


# (name, how the input is made, OUT, options, the one line's text in part)
REFUSALS = [
    ("16-bit rgb png", rgb16_png, "out.png", [], "16-bit RGB PNG, which Pillow reads as 8 bits"),
    ("requantised gif", many_colours, "out.gif", ["-balias"], "which GIF would requantise"),
    ("alpha", lambda p: Image.new("RGBA", (3, 3)).save(p, format="PNG"), "out.png", [], "has an alpha channel"),
    ("16-bit rgb by pillow", lambda p: p.write_bytes(pnm_of(drawing(1, (3, 3, 3), 65535, np.uint16), 65535)),
     "out.png", [], "Pillow writes no 16-bit RGB"),
    ("maxval 100 to png", lambda p: p.write_bytes(pnm_of(drawing(1, (3, 3), 100), 100)), "out.png", [],
     "maxval 100 cannot be written"),
    ("missing", lambda p: None, "out.png", [], "cannot open 'in.file': No such file or directory"),
    ("one row", lambda p: p.write_bytes(b"P5 4 1 255\n" + bytes(4)), "out.pgm", [], "two rows or more"),
    ("truncated", lambda p: p.write_bytes(b"P5 4 4 255\n" + bytes(5)), "out.pgm", [], "ends early"),
    ("plain png", lambda p: p.write_bytes(b"P5 2 2 255\n" + bytes(4)), "out.png", ["-plain"], "-plain writes PGM or PPM"),
    ("unknown option", lambda p: None, "out.png", ["-x"], "unknown option '-x'"),
    ("bad weight", lambda p: None, "out.png", ["-w", "1/4"], "weight factor w must be 0.0 < w < 1.0"),
    ("bad colour", lambda p: p.write_bytes(b"P5 2 2 255\n" + bytes(4)), "out.pgm", ["-fg", "navvy"],
     "unrecognised colour 'navvy' (use a CSS name"),
]


@pytest.mark.parametrize("name,make,out,options,text", REFUSALS, ids=[r[0] for r in REFUSALS])
def test_refusals_are_one_line(name, make, out, options, text, tmp_path):
    make(tmp_path / "in.file")
    status, err = module(*options, "in.file", out, cwd=tmp_path)
    lines = err.splitlines()
    assert status == 1 and text in lines[0], err
    assert len(lines) == 1 or lines[1].startswith("usage: ")
    assert not (tmp_path / out).exists()


def test_cli_warnings_use_the_programs_words(tmp_path):
    (tmp_path / "in.pgm").write_bytes(pnm_of(drawing(1, (4, 4), 65535, np.uint16), 65535))
    status, err = module("-fg", "white", "in.pgm", "out.pgm", cwd=tmp_path)
    assert status == 0 and "add -scale" in err and "scale=True" not in err
    status, err = module("-quiet", "-fg", "white", "in.pgm", "out.pgm", cwd=tmp_path)
    assert status == 0 and err == ""
