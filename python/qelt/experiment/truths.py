"""Ground-truth label maps: where a picture's maps are found (one or several), how they are read."""

from __future__ import annotations

import os
import re
from typing import List, Optional, Tuple

import numpy as np

from .measures import IGNORE, renumbered

__all__ = ["IGNORE", "find_truths", "read_truth"]

_SUFFIXES = (".npy", ".png")


def _is_map(name: str) -> bool:
    return name.lower().endswith(_SUFFIXES) and not name.startswith(".")


def find_truths(folder: str, name: str) -> Tuple[str, ...]:
    """The truth maps of the picture filed under ``name``: ``NAME.npy`` or ``NAME.png``; else
    every map in the folder ``NAME/`` (in name order); else the numbered maps ``NAME.1.npy``,
    ``NAME.2.png`` ... (in the order of their numbers). None found: an empty tuple."""
    single = [os.path.join(folder, name + suffix) for suffix in _SUFFIXES]
    found = next((path for path in single if os.path.isfile(path)), None)
    if found is not None:
        return (found,)
    own = os.path.join(folder, name)
    if os.path.isdir(own):
        return tuple(os.path.join(own, entry) for entry in sorted(os.listdir(own))
                     if _is_map(entry) and os.path.isfile(os.path.join(own, entry)))
    pattern = re.compile(re.escape(name) + r"\.(\d+)\.(npy|png)$")
    numbered = sorted((int(match.group(1)), entry) for entry in os.listdir(folder)
                      for match in [pattern.match(entry)] if match)
    return tuple(os.path.join(folder, entry) for _, entry in numbered)


def read_truth(path: str, shape: Tuple[int, int], ignore: Optional[int] = IGNORE) -> np.ndarray:
    """A ground-truth label map: an ``.npy`` array of whole numbers (2-D, or one value per
    colour channel), or a PNG whose every grey level or colour, alpha included, is one region.
    On a 2-D map, the label ``ignore`` marks pixels that no measure counts: they stay
    ``ignore``, the others are renumbered from 0. Raises ValueError naming the file and what is wrong."""
    try:
        if path.lower().endswith(".npy"):
            array = np.load(path, allow_pickle=False)
        else:
            from PIL import Image

            with Image.open(path) as image:
                if image.mode in ("1", "L", "I", "I;16"):
                    array = np.asarray(image)
                else:
                    # Regions that differ only in their alpha stay apart.
                    alpha = "A" in image.getbands() or "transparency" in image.info
                    array = np.asarray(image.convert("RGBA" if alpha else "RGB"))
    except (OSError, ValueError) as error:
        raise ValueError(f"{path}: not a label map ({error})") from error
    whole = np.issubdtype(array.dtype, np.integer) or array.dtype == bool
    if not whole or not (array.ndim == 2 or array.ndim == 3 and 1 <= array.shape[2] <= 4):
        raise ValueError(f"{path}: a label map must be a 2-D array of whole numbers, or one with 1 to 4 channels; "
                         f"it is {array.dtype} of shape {array.shape}")
    if tuple(array.shape[:2]) != tuple(shape):
        raise ValueError(f"{path}: the label map is {array.shape[1]} x {array.shape[0]}, "
                         f"the picture {shape[1]} x {shape[0]}")
    if array.ndim == 3:
        if array.size and array.min() < 0:
            raise ValueError(f"{path}: the label map holds negative labels")
        # Every colour is one region.
        return np.unique(array.reshape(-1, array.shape[2]), axis=0, return_inverse=True)[1].reshape(shape).astype(
            np.int64)
    if array.dtype == np.uint64 and array.size and array.max() >= 2 ** 63:
        array = renumbered(array)
    array = array.astype(np.int64, copy=False)
    ignored = array == ignore if ignore is not None else np.zeros(array.shape, bool)
    if (array[~ignored] < 0).any():
        raise ValueError(f"{path}: the label map holds negative labels"
                         + (f" other than {ignore}, the label of pixels to ignore" if ignore is not None else ""))
    numbered = np.full(array.shape, IGNORE, np.int64)
    if (~ignored).any():
        numbered[~ignored] = np.unique(array[~ignored], return_inverse=True)[1]
    return numbered
