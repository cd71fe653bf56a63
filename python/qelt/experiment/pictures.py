"""The pictures of a sweep: the files given, the names the table gives them, their truth maps."""

from __future__ import annotations

import os
from dataclasses import dataclass
from typing import Any, Dict, Iterable, List, Optional, Tuple

from .._checks import PathLike
from .._checks import path_bytes as _path_bytes
from .._files import picture_files as _listed
from ..dataset import picture_folders
from .outputs import file_identity, sha256, written_names
from .truths import find_truths, read_truth

__all__ = ["Picture", "picture_files", "read_truth", "sweep_pictures", "truth_digests"]


@dataclass(frozen=True)
class Picture:
    """A picture of the sweep: its file, the name the table gives it, its truth maps if any, and
    the SHA-256 of their contents when the sweep began (None for a file that cannot be read)."""

    file: str
    name: str
    truths: Tuple[str, ...]
    sha256: Optional[str] = None
    truth_sha256: Tuple[Optional[str], ...] = ()

    @property
    def reference(self) -> str:
        """What its runs are compared with, as the table names it."""
        return "truth" if self.truths else "noiseless"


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
    """The sweep's pictures, named as the dataset runs name their folders, each with its truth maps."""
    names = [os.path.basename(folder) for folder in picture_folders(files, out)]
    truth_dir = None if truth is None else os.fsdecode(_path_bytes("truth", truth))
    if truth_dir is not None and not os.path.isdir(truth_dir):
        raise ValueError(f"truth: {truth_dir} is not a folder")
    pictures = []
    for file, name in zip(files, names):
        truths: Tuple[str, ...] = ()
        if truth_dir is not None:
            # Looked up by the name the picture's results are filed under: photo-2 for a second photo.
            truths = find_truths(truth_dir, name)
            if not truths:
                base = os.path.join(truth_dir, name)
                raise ValueError(f"truth: no label map for {file} ({base}.npy or .png, maps in {base}, or numbered "
                                 f"maps {base}.1.npy ...)")
        pictures.append(Picture(file, name, truths, sha256(file), tuple(sha256(path) for path in truths)))
    return pictures


def truth_digests(picture: Picture) -> str:
    """The truth_sha256 column of a picture's rows: its truth maps' SHA-256s, space-separated."""
    return " ".join(digest or "" for digest in picture.truth_sha256)
