"""The pictures of a sweep: the files given, the names the table gives them, their truth maps."""

from __future__ import annotations

import os
from dataclasses import dataclass
from typing import Any, Dict, Iterable, List, Optional, Tuple

import numpy as np

from .._checks import PathLike
from .._checks import path_bytes as _path_bytes
from .._files import picture_files as _listed
from ..dataset import picture_folders
from .measures import renumbered
from .outputs import file_identity, sha256, written_names

__all__ = ["Picture", "picture_files", "read_truth", "sweep_pictures"]


@dataclass(frozen=True)
class Picture:
    """A picture of the sweep: its file, the name the table gives it, its truth map if any, and
    the SHA-256 of their contents when the sweep began (None for a file that cannot be read)."""

    file: str
    name: str
    truth: Optional[str]
    sha256: Optional[str] = None
    truth_sha256: Optional[str] = None

    @property
    def reference(self) -> str:
        """What its runs are compared with, as the table names it."""
        return "noiseless" if self.truth is None else "truth"


def picture_files(paths: Iterable[PathLike], out: str, previous: Optional[Dict[str, Any]]) -> List[str]:
    """The picture files given, listed as qelt-segment and qelt-dataset list them: files as
    they are, folders as the picture files directly in them, hidden ones left out; less the
    files an earlier sweep into ``out`` wrote into a folder given (its plots are no pictures)."""
    written = {file_identity(os.path.join(out, name)) for name in written_names(previous)} - {None}
    files: List[str] = []
    for path in paths:
        name = os.fsdecode(_path_bytes("pictures", path))
        if not name:
            # Refused before anything runs, as a sweep of runs that all fail tells nothing.
            raise ValueError("pictures: an empty argument names no picture file")
        listed = _listed([path], argument="pictures")
        if not os.path.isdir(name):
            files.extend(listed)
            continue
        found = [file for file in listed if file_identity(file) not in written]
        if not found:
            raise ValueError(f"{name}: the folder holds no picture file but those the earlier sweep into {out} wrote")
        files.extend(found)
    if not files:
        raise ValueError("pictures: no picture given")
    return files


def sweep_pictures(files: List[str], out: str, truth: Optional[PathLike]) -> List[Picture]:
    """The sweep's pictures, named as the dataset runs name their folders, each with its truth map."""
    names = [os.path.basename(folder) for folder in picture_folders(files, out)]
    truth_dir = None if truth is None else os.fsdecode(_path_bytes("truth", truth))
    if truth_dir is not None and not os.path.isdir(truth_dir):
        raise ValueError(f"truth: {truth_dir} is not a folder")
    pictures = []
    for file, name in zip(files, names):
        truth_file = None
        if truth_dir is not None:
            # Looked up by the name the picture's results are filed under: photo-2 for a second photo.
            candidates = [os.path.join(truth_dir, name + suffix) for suffix in (".npy", ".png")]
            truth_file = next((c for c in candidates if os.path.isfile(c)), None)
            if truth_file is None:
                raise ValueError(f"truth: no label map for {file} ({' or '.join(candidates)})")
        pictures.append(Picture(file, name, truth_file, sha256(file), None if truth_file is None else sha256(truth_file)))
    return pictures


def read_truth(path: str, shape: Tuple[int, int]) -> np.ndarray:
    """A ground-truth label map: an ``.npy`` array of whole numbers (2-D, or one value per
    colour channel), or a PNG whose every grey level or colour, alpha included, is one region.
    Raises ValueError naming the file and what is wrong."""
    try:
        if path.endswith(".npy"):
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
    if array.size and array.min() < 0:
        raise ValueError(f"{path}: the label map holds negative labels")
    if array.ndim == 3:
        # Every colour is one region.
        return np.unique(array.reshape(-1, array.shape[2]), axis=0, return_inverse=True)[1].reshape(shape).astype(
            np.int64)
    return renumbered(array)

