"""Colour image segmentation by statistical region merging, for NumPy pictures.

Every pixel starts as a region of its own; the couples of neighbouring pixels are visited in
increasing order of colour difference, and two regions merge when their mean colours are
close enough for their sizes, the picture's size and the complexity parameter ``q``.

Pictures are NumPy arrays with row 0 the top row, as scikit-image, Pillow and imageio have
them: ``(H, W, 3)`` RGB, RGBA or grey, ``uint8``, ``uint16`` or floats from 0 to 1, with the channels on
``channel_axis`` as scikit-image's segmenters take them. The results are the same as those of the ``qelt-segment`` program
for the same settings and seed.

Functions
---------
segment
    Segment one picture held in memory: labels, sizes, painted pictures, seconds.
label_regions
    Segment one picture held in memory and return its label array alone.
label_regions_multiq
    The label arrays of one picture at several values of ``q``, sorting its couples once.
segment_multiq
    What ``segment`` gives, at several values of ``q``, sorting the couples once.
read_picture
    Read a BMP, PNG, JPEG, TIFF, GIF, WebP or binary PBM/PGM/PPM file as the programs read it.

See Also
--------
qelt.dataset.segment_many : segment many picture files as Dask tasks.
qelt.experiment.run : sweep settings over pictures and measure how the segmentations agree.
"""

from __future__ import annotations

import importlib
import sys
from typing import Any, List

# Without NumPy nothing here works: one line says so, instead of the extension's own failure.
try:
    import numpy  # noqa: F401
except ImportError:
    raise ImportError(f"qelt needs NumPy, which {sys.executable} does not have: pip install numpy "
                      "(Debian's /usr/bin/python3: apt-get install python3-numpy)") from None

from . import _qelt
from ._checks import CONNEXITIES, MAX_PICTURE_PIXELS, NOISES, OCCLUSIONS
from ._segment import Segmentation, label_regions, label_regions_multiq, read_picture, segment, segment_multiq

#: The project's version, as ``qelt-segment --version`` prints it.
__version__: str = _qelt.VERSION

__all__ = [
    "CONNEXITIES",
    "label_regions",
    "label_regions_multiq",
    "NOISES",
    "MAX_PICTURE_PIXELS",
    "OCCLUSIONS",
    "Segmentation",
    "read_picture",
    "segment",
    "segment_multiq",
]

# The subpackages, loaded on first use: they bring in Dask, pandas and matplotlib.
_SUBPACKAGES = ("dataset", "experiment")


def __getattr__(name: str) -> Any:
    if name in _SUBPACKAGES:
        return importlib.import_module(f"{__name__}.{name}")
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")


def __dir__() -> List[str]:
    return sorted([*globals(), *_SUBPACKAGES])
