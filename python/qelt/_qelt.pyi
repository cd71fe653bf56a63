"""The compiled core of qelt; use the functions of the qelt package instead."""

from typing import Any, Callable, Dict, List, Optional, Tuple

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
AMOUNT_RANGES: Dict[str, Tuple[int, int, str]]
VERSION: str

def segment(image: npt.NDArray[np.uint8], settings: Dict[str, Any]) -> Dict[str, Any]: ...
def segment_multiq(image: npt.NDArray[np.uint8], qs: List[float], settings: Dict[str, Any]) -> List[Dict[str, Any]]: ...
def label_regions_multiq(
    image: npt.NDArray[np.uint8], qs: List[float], settings: Dict[str, Any]
) -> Tuple[npt.NDArray[np.int32], Tuple[Optional[str], ...]]: ...
def read_picture(
    path: bytes, max_pixels: int, show_note: Optional[Callable[[str], None]] = None
) -> npt.NDArray[np.uint8]: ...
def segment_picture(path: bytes, out_dir: bytes, settings: Dict[str, Any]) -> Tuple[bool, str, str]: ...
def picture_folders(paths: List[str], out_dir: str) -> List[str]: ...
def output_over_picture(paths: List[bytes], folders: List[bytes], write: List[str], export_regions: bool) -> None: ...
def list_pictures(paths: List[bytes], recursive: bool, subfolders: str = ...) -> List[str]: ...
