# Type stubs of the softrim package: what soften and soften_counted take
# and give.
from typing import NamedTuple, Optional, Tuple, TypeVar, Union, overload

import numpy as np
import numpy.typing as npt

try:
    from PIL.Image import Image as _PillowImage
except ImportError:  # Pillow is optional
    _PillowImage = object  # type: ignore[misc,assignment]

__version__: str
__all__: list[str]

class SoftrimWarning(UserWarning): ...

class Counts(NamedTuple):
    pixels: int
    foreground: int
    background: int
    blended: int
    fg: Tuple[int, ...]
    bg: Tuple[int, ...]

# A colour: a text in the program's notations, a gray sample, or the red,
# green and blue samples; None for the default.
Colour = Union[None, str, int, Tuple[int, int, int]]

_Samples = TypeVar("_Samples", np.uint8, np.uint16)

@overload
def soften(image: npt.NDArray[np.bool_], fg: Colour = ..., bg: Colour = ...,
           weight: float = ..., *, bonly: bool = ..., fonly: bool = ..., balias: bool = ...,
           falias: bool = ..., scale: bool = ..., maxval: None = ...) -> npt.NDArray[np.uint8]: ...
@overload
def soften(image: npt.NDArray[_Samples], fg: Colour = ..., bg: Colour = ...,
           weight: float = ..., *, bonly: bool = ..., fonly: bool = ..., balias: bool = ...,
           falias: bool = ..., scale: bool = ..., maxval: Optional[int] = ...) -> npt.NDArray[_Samples]: ...
@overload
def soften(image: _PillowImage, fg: Colour = ..., bg: Colour = ..., weight: float = ..., *,
           bonly: bool = ..., fonly: bool = ..., balias: bool = ..., falias: bool = ...,
           scale: bool = ..., maxval: Optional[int] = ...) -> _PillowImage: ...

@overload
def soften_counted(image: npt.NDArray[np.bool_], fg: Colour = ..., bg: Colour = ...,
                   weight: float = ..., *, bonly: bool = ..., fonly: bool = ...,
                   balias: bool = ..., falias: bool = ..., scale: bool = ...,
                   maxval: None = ...) -> Tuple[npt.NDArray[np.uint8], Counts]: ...
@overload
def soften_counted(image: npt.NDArray[_Samples], fg: Colour = ..., bg: Colour = ...,
                   weight: float = ..., *, bonly: bool = ..., fonly: bool = ...,
                   balias: bool = ..., falias: bool = ..., scale: bool = ...,
                   maxval: Optional[int] = ...) -> Tuple[npt.NDArray[_Samples], Counts]: ...
@overload
def soften_counted(image: _PillowImage, fg: Colour = ..., bg: Colour = ...,
                   weight: float = ..., *, bonly: bool = ..., fonly: bool = ...,
                   balias: bool = ..., falias: bool = ..., scale: bool = ...,
                   maxval: Optional[int] = ...) -> Tuple[_PillowImage, Counts]: ...
