"""The compiled core of qelt; use the functions of the qelt package instead."""

from typing import Any, Dict, List, Optional, Tuple

import numpy as np
import numpy.typing as npt

CONNEXITIES: Tuple[str, ...]
NOISES: Tuple[str, ...]
OCCLUSIONS: Tuple[str, ...]
WRITABLE: Tuple[str, ...]
PICTURE_SUFFIXES: Tuple[str, ...]
STAGES: Tuple[str, ...]
DEFAULTS: Dict[str, Any]
SUMMARY_FILE_NAME: str
MAX_PICTURE_PIXELS: int
MAX_THREADS: int

def usable_cores() -> int: ...
LARGEST_REGIONS: int
RUN_STAGES: Tuple[str, ...]
SETTINGS: Tuple[Dict[str, Any], ...]
VERSION: str

def segment(
    image: npt.NDArray[np.uint8],
    q: float,
    connexity: str,
    noise: str,
    amount: int,
    occlusions: str,
    seed: int,
    threads: int = 1,
) -> Dict[str, Any]: ...
def segment_multiq(
    image: npt.NDArray[np.uint8],
    qs: List[float],
    connexity: str,
    noise: str,
    amount: int,
    occlusions: str,
    seed: int,
    threads: int = 1,
) -> List[Dict[str, Any]]: ...
def label_regions_multiq(
    image: npt.NDArray[np.uint8],
    qs: List[float],
    connexity: str,
    noise: str,
    amount: int,
    occlusions: str,
    seed: int,
    threads: int = 1,
) -> Tuple[npt.NDArray[np.int32], Tuple[Optional[str], ...]]: ...
def read_picture(path: str) -> Tuple[Optional[npt.NDArray[np.uint8]], Optional[str]]: ...
def segment_picture(
    path: str,
    out_dir: str,
    q: float,
    connexity: str,
    noise: str,
    amount: int,
    occlusions: str,
    export_regions: bool,
    seed: int,
    region: int,
    write: List[str],
    max_pixels: int,
    threads: int = 1,
) -> Tuple[bool, str, str]: ...
def picture_folders(paths: List[str], out_dir: str) -> List[str]: ...
def output_over_picture(paths: List[bytes], folders: List[bytes], write: List[str], export_regions: bool) -> None: ...
def list_pictures(paths: List[bytes], recursive: bool, subfolders: str = ...) -> List[str]: ...
