"""Area-exact scaling, rotation and shift of numpy arrays (signatures for editors)."""

import os
from typing import Optional, Sequence, Tuple, Union

import numpy as np
import numpy.typing as npt

# uint8 or uint16, shaped (H, W) or (H, W, C) with C from 1 to 4.
Image = npt.NDArray[Union[np.uint8, np.uint16]]
Number = Union[int, float]
Background = Optional[Sequence[int]]

class ImageFileError(OSError):
    """A file that could not be read or written; the message says why."""

def scale(
    img: Image,
    *,
    sx: Number,
    sy: Optional[Number] = None,
    background: Background = None,
    alpha: bool = True,
    threads: Optional[int] = None,
) -> Image:
    """Scales img by sx horizontally and sy vertically (sy defaults to sx)."""

def rotate(
    img: Image,
    *,
    angle: Number,
    centre: Optional[Tuple[Number, Number]] = None,
    counter_clockwise: bool = False,
    background: Background = None,
    alpha: bool = True,
    threads: Optional[int] = None,
) -> Image:
    """Rotates img clockwise by angle degrees about centre, into the rotated frame."""

def shift(
    img: Image,
    *,
    dx: Number,
    dy: Number = 0,
    background: Background = None,
    alpha: bool = True,
    threads: Optional[int] = None,
) -> Image:
    """Moves the picture dx pixels right and dy down inside a frame of the same size."""

def transform(
    img: Image,
    *,
    scale: Union[None, Number, Tuple[Number, Number]] = None,
    angle: Number = 0,
    centre: Optional[Tuple[Number, Number]] = None,
    counter_clockwise: bool = False,
    shift: Union[None, Number, Tuple[Number, Number]] = None,
    background: Background = None,
    alpha: bool = True,
    threads: Optional[int] = None,
) -> Image:
    """Runs scale, rotate and shift in that order, each skipped when it changes nothing."""

def load(path: Union[str, os.PathLike[str]]) -> Image:
    """Reads a BMP, PNG, JPEG or TIFF file; colour as blue, green, red (then alpha)."""

def save(
    path: Union[str, os.PathLike[str]],
    img: Image,
    *,
    quality: int = 92,
    format: Optional[str] = None,
) -> None:
    """Writes img through a flushed temporary file that replaces the target when complete."""
