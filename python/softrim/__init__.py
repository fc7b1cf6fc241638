"""Soften the stair-stepped corners between a foreground and a background colour.

softrim blends every pixel that sits at a right-angled corner of the two
colours with its eight neighbours (the pixel weighs ``weight``, each
neighbour ``(1 - weight) / 8``); every other pixel, and the first and last
row and column, are copied. The results are those of the softrim program,
byte for byte.

    >>> import numpy as np, softrim
    >>> glyph = np.zeros((5, 5), np.uint8); glyph[2:, 2:] = 255
    >>> int(softrim.soften(glyph)[2, 2])  # 255 / 3 + 3 * 255 / 12, rounded
    149

``soften`` takes numpy arrays (uint8, uint16 or bool) and Pillow images
(modes 1, L, I;16, I;16B, I and RGB) and returns a new image of the same
kind. ``soften_counted`` also returns the pixel counts that the program's
-verbose prints. ``python3 -m softrim IN OUT [options]`` runs on image
files with the program's options.
"""

import sys
from typing import NamedTuple, Tuple

import numpy as np

from . import _softrim
from ._softrim import SoftrimWarning

__all__ = ["soften", "soften_counted", "Counts", "SoftrimWarning", "__version__"]

#: The version of the softrim library the extension was built with.
__version__ = _softrim.library_version


class Counts(NamedTuple):
    """What one call saw, as the program's -verbose reports it.

    pixels      every pixel of the image (height x width)
    foreground  input pixels of the foreground colour
    background  input pixels of the background colour (both counts include
                every pixel when the two colours are one)
    blended     interior pixels the filter blended (decided to blend, also
                where the average is the pixel's own value)
    fg, bg      the colours compared, as sample values at the image's
                maxval: (gray,) on a gray image, (red, green, blue) on RGB
    """

    pixels: int
    foreground: int
    background: int
    blended: int
    fg: Tuple[int, ...]
    bg: Tuple[int, ...]


# Pillow modes taken, and the conversion to name for the others.
_PILLOW_MODES = ("1", "L", "I;16", "I;16B", "I", "RGB")
_CONVERSIONS = {
    "LA": "image.convert('L'), which drops the alpha",
    "La": "image.convert('L'), which drops the alpha",
    "PA": "image.convert('RGB'), which drops the alpha",
    "RGBA": "image.convert('RGB'), which drops the alpha",
    "RGBa": "image.convert('RGB'), which drops the alpha",
    "RGBX": "image.convert('RGB')",
    "P": "image.convert('RGB'), or image.convert('L') for a gray palette",
    "F": "image.convert('I') for whole numbers 0..65535, or image.convert('L')",
    "I;16L": "image.convert('I')",
    "I;16N": "image.convert('I')",
}


def _is_pillow(image):
    pil = sys.modules.get("PIL.Image")
    return pil is not None and isinstance(image, pil.Image)


def _run(image, fg, bg, weight, bonly, fonly, balias, falias, scale, maxval, count, words=0):
    if isinstance(image, np.ndarray) or not _is_pillow(image):
        return _softrim.soften_array(image, fg, bg, weight, bonly, fonly, balias, falias,
                                     scale, maxval, count, words)
    mode = image.mode
    if mode not in _PILLOW_MODES:
        conversion = _CONVERSIONS.get(mode, "image.convert('RGB')")
        raise TypeError(f"Pillow image mode {mode!r} is not one softrim takes "
                        f"({', '.join(_PILLOW_MODES)}); convert it first: {conversion}")
    array = np.asarray(image)
    if mode == "I":
        if array.size and (array.min() < 0 or array.max() > 65535):
            raise ValueError(f"a Pillow image of mode 'I' must hold values 0..65535, "
                             f"not {array.min()}..{array.max()}")
        array = array.astype(np.uint16)
    got = _softrim.soften_array(array, fg, bg, weight, bonly, fonly, balias, falias, scale,
                                maxval, count, words)
    out = got[0] if count else got
    from PIL import Image

    if mode == "I":
        out = out.astype(np.int32)
    result = Image.fromarray(out)
    # What Pillow read besides the pixels (resolution, ICC profile) is kept.
    result.info.update(image.info)
    return (result, got[1]) if count else result


def soften(image, fg=None, bg=None, weight=1 / 3, *, bonly=False, fonly=False, balias=False,
           falias=False, scale=False, maxval=None):
    """Soften the corners between the colours ``fg`` and ``bg`` of ``image``.

    Returns a new image of the same kind; the input is never changed.

    image
        A numpy array: ``uint8`` or ``uint16`` (either byte order) of shape
        (height, width) for gray or (height, width, 3) for RGB, with any
        strides; or a ``bool`` array (height, width), a bitmap with True as
        white, as Pillow's mode "1" has it, which gives ``uint8`` 0 and 255
        as the program promotes a bitmap. The result is C-contiguous, of the
        input's dtype (``uint8`` for a bitmap). Or a Pillow image of mode 1,
        L, I;16, I;16B, I (values 0..65535) or RGB, which gives an image of
        the same mode (mode 1 gives L). An image needs two rows or more.
    fg, bg
        The foreground (default white, the maxval) and background (default
        black, 0) colours. A string is a colour in the program's notations
        (a CSS name, ``#rrggbb``, ``rgb(r, g, b)``, ``rgb:r/g/b``, ...), read
        on the scale 0..255 and scaled to the maxval only with
        ``scale=True``; a foreground string that names black counts as no
        colour, so the foreground stays white (a SoftrimWarning says so). On
        a gray image only a string's red counts. An int (a gray) or a tuple
        of three ints (red, green, blue) is the literal sample value(s) at
        the image's maxval, black included, never scaled; on a gray image
        the three must be equal. None gives the default.
    weight
        The pixel's own weight, strictly between 0 and 1 (default 1/3);
        smaller is smoother.
    bonly, fonly
        Never change a pixel of the foreground (bonly) or of the background
        (fonly) colour.
    balias, falias
        Also blend a pixel on a corner of the background (balias) or of the
        foreground (falias) alone, which softens straight edges too.
    scale
        Scale colour strings from 0..255 to the image's maxval, so that
        ``fg='white'`` is the white of a 16-bit image.
    maxval
        The largest sample value: 255 for uint8 and 65535 for uint16 unless
        given (4095 for 12-bit data, say). Not given for a bitmap.

    Raises TypeError for an image or an argument of the wrong type, and
    ValueError with the reason for a wrong value: a sample above the maxval,
    a maxval beyond the dtype, a colour no notation matches, colour samples
    above the maxval, a weight out of range, an image of one row.

    Warns with SoftrimWarning when a setting keeps the filter from doing
    what was likely meant: a foreground string naming black, the two
    colours the same, colour strings unscaled on a maxval other than 255,
    a colour whose red alone counts on a gray image, maxval 1.

    Releases the GIL while it filters; any number of threads may call it.
    A thread's repeated calls with the same width, dtype, maxval and
    settings reuse a filter object from a small cache of that thread.
    """
    return _run(image, fg, bg, weight, bonly, fonly, balias, falias, scale, maxval, False)


def soften_counted(image, fg=None, bg=None, weight=1 / 3, *, bonly=False, fonly=False,
                   balias=False, falias=False, scale=False, maxval=None):
    """Soften ``image`` as ``soften`` does and count what the filter saw.

    Takes the same arguments as ``soften`` and always returns a pair:
    ``(image, Counts)``, the image being what ``soften`` returns and the
    Counts the numbers that the program's -verbose prints (the pixels, those
    of the foreground and of the background colour, the blended ones) with
    the two colours compared. Counting costs a little: call ``soften`` when
    the counts are not wanted.

        >>> import numpy as np, softrim
        >>> out, counts = softrim.soften_counted(np.eye(4, dtype=bool))
        >>> counts.pixels, counts.foreground, counts.background, counts.blended
        (16, 4, 12, 2)
    """
    out, counts = _run(image, fg, bg, weight, bonly, fonly, balias, falias, scale, maxval,
                       True)
    return out, Counts(*counts)
