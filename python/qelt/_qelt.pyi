"""The compiled core of qelt; use the functions of the qelt package instead."""

from typing import Any, Dict, List, Optional, Tuple

import numpy as np
import numpy.typing as npt

CONNEXITIES: Tuple[str, ...]
NOISES: Tuple[str, ...]
OCCLUSIONS: Tuple[str, ...]
MAX_PICTURE_PIXELS: int

def segment(
    image: npt.NDArray[np.uint8],
    q: float,
    connexity: int,
    noise: int,
    amount: int,
    occlusions: int,
    seed: int,
) -> Dict[str, Any]: ...
def read_picture(path: str) -> Tuple[Optional[npt.NDArray[np.uint8]], Optional[str]]: ...
def segment_picture(
    path: str,
    out_dir: str,
    q: float,
    connexity: int,
    noise: int,
    amount: int,
    occlusions: int,
    export_regions: bool,
    seed: int,
    region: int,
    write: List[str],
) -> Tuple[bool, str]: ...
