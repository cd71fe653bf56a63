"""The Dask tasks of a sweep: reading a picture, its references, and the runs of one picture
that differ only in Q, each becoming a row of the table."""

from __future__ import annotations

import io
import os
from typing import Any, Dict, Iterator, List, Optional, Tuple, Union

import numpy as np

from .._segment import read_picture, segment_multiq
from .measures import IGNORE, Reference, prepare_reference
from .method_runs import fill_row
from .methods import METHODS
from .outputs import write_file
from .pictures import Picture, read_truth, truth_digests
from .table import COLUMNS, STAGES, q_text

__all__ = ["failure_text", "load", "noiseless_references", "pixel_count", "row_start", "run_group", "run_key",
           "task_bytes", "truth_reference"]

# A picture that cannot be read, or whose truth map is wrong, travels from task to task as
# the message that says why, so that its runs become rows with that error.


def load(picture: Picture, max_pixels: int) -> Union[np.ndarray, str]:
    """Task: read a picture as the programs read it; the reason when it cannot be read."""
    try:
        return read_picture(picture.file, max_pixels=max_pixels)
    except OSError as error:
        return str(error)


def noiseless_references(image: Union[np.ndarray, str], qs: List[float], connexity: str, occlusions: str,
                          threads: int) -> Union[Dict[float, Reference], str]:
    """Task: the references of the runs of one picture, connexity and occlusion mode, by Q:
    the picture segmented at each Q without noise, the couples sorted once for all."""
    if isinstance(image, str):
        return image
    runs = [dict(q=q, connexity=connexity, occlusions=occlusions) for q in qs]
    return {settings["q"]: prepare_reference(result.labels, IGNORE)
            for settings, result in _segmented(image, runs, threads)}


def truth_reference(picture: Picture, image: Union[np.ndarray, str], ignore: Optional[int]
                    ) -> Union[Reference, str]:
    """Task: the reference of every run of one picture, its ground-truth maps, ``ignore`` left out."""
    if isinstance(image, str):
        return image
    try:
        return prepare_reference([read_truth(path, image.shape[:2], ignore) for path in picture.truths], IGNORE)
    except ValueError as error:
        return str(error)


def run_key(settings: Dict[str, Any]) -> str:
    """A run's settings as a file name stem: ``q32-planar-normal-20-none-s1``."""
    return (f"q{q_text(settings['q'])}-{settings['connexity']}-{settings['noise']}-{settings['amount']}-"
            f"{settings['occlusions']}-s{settings['seed']}")


def _png(picture: np.ndarray) -> bytes:
    """A picture as the bytes of a PNG file."""
    from PIL import Image

    buffer = io.BytesIO()
    Image.fromarray(picture).save(buffer, format="PNG")
    return buffer.getvalue()


def _keep(result: Any, folder: str, key: str, keep: Tuple[str, ...]) -> None:
    """Write the asked-for pictures and label map of one run into ``folder``."""
    try:
        os.makedirs(folder, exist_ok=True)
    except OSError as error:
        raise OSError(error.errno, f"{folder}: cannot be made ({error.strerror})") from error
    for kind in keep:
        path = os.path.join(folder, f"{key}-{kind}")
        if kind == "labels":
            buffer = io.BytesIO()
            np.save(buffer, result.labels, allow_pickle=False)
            write_file(path + ".npy", buffer.getvalue())
        else:
            write_file(path + ".png", _png(getattr(result, kind)))


# How much memory the results of runs segmented together may take at once; more runs are
# segmented in parts, each of which sorts the couples anew.
_TOGETHER_BYTES = 1 << 30
# What one run's result takes per pixel: the labels and three painted pictures.
_RESULT_BYTES_PER_PIXEL = 4 + 3 * 3


# A task's peak memory, measured on pictures of 0.5 and 2.2 megapixels (docs/experiments.md):
# about 110 bytes a pixel for the segmentation's work and the measures, 16 more for each run
# whose results are held together, and the interpreter's own beside them; a task of
# references holds each reference it made (its labels, 8 bytes a pixel) to its end.
_TASK_FIXED_BYTES = 64 << 20
_TASK_BYTES_PER_PIXEL = 112
_HELD_BYTES_PER_PIXEL = 16
_REFERENCE_BYTES_PER_PIXEL = 8


def task_bytes(pixels: int, runs: int, references: bool = False) -> int:
    """The estimated peak memory of a task of ``runs`` runs (or, with ``references``, of as
    many references) that differ only in Q, on a picture of ``pixels`` pixels; its runs are
    held together in parts (see _segmented)."""
    together = min(runs, max(1, _TOGETHER_BYTES // (_RESULT_BYTES_PER_PIXEL * pixels))) if pixels else runs
    held = _REFERENCE_BYTES_PER_PIXEL * runs if references else 0
    return _TASK_FIXED_BYTES + pixels * (_TASK_BYTES_PER_PIXEL + _HELD_BYTES_PER_PIXEL * together + held)


def pixel_count(image: Union[np.ndarray, str]) -> int:
    """Task: the pixels of a picture read, 0 for one that could not be read."""
    return 0 if isinstance(image, str) else int(image.shape[0]) * int(image.shape[1])


def _segmented(image: np.ndarray, runs: List[Dict[str, Any]], threads: int) -> Iterator[Tuple[Dict[str, Any], Any]]:
    """Each run's settings with its segmentation, for runs that differ only in Q: one
    ``segment_multiq`` call for as many as fit in _TOGETHER_BYTES, so that they share the grid,
    the noise and the sorted couples, and each run's noisy picture and labels are those of a
    run of its own."""
    together = max(1, _TOGETHER_BYTES // (_RESULT_BYTES_PER_PIXEL * image.shape[0] * image.shape[1]))
    for first in range(0, len(runs), together):
        part = runs[first:first + together]
        shared = {name: value for name, value in part[0].items() if name != "q"}
        # One thread a run by default: the workers already run as many tasks side by side as there are cores.
        yield from zip(part, segment_multiq(image, [settings["q"] for settings in part], **shared, threads=threads))


def run_group(picture: Picture, image: Union[np.ndarray, str], references: Union[Reference, Dict[float, Any], str],
               group: List[Dict[str, Any]], keep: Tuple[str, ...], keep_dir: str, threads: int
               ) -> List[Dict[str, Any]]:
    """Task: the runs of one picture that differ only in Q, segmented together (see
    _segmented), each measured against its reference; their rows, in the group's order."""
    if isinstance(references, str) or isinstance(image, str):
        failed = []
        for settings in group:
            row = row_start(picture, settings)
            row["error"] = references if isinstance(references, str) else image
            failed.append(row)
        return failed
    rows = []
    for settings, result in _segmented(image, group, threads):
        reference = references if isinstance(references, Reference) else references[settings["q"]]
        rows.append(_row(picture, image, reference, settings, result, keep, keep_dir))
    return rows


def _row(picture: Picture, image: np.ndarray, reference: Reference, settings: Dict[str, Any], result: Any,
         keep: Tuple[str, ...], keep_dir: str) -> Dict[str, Any]:
    """One run's row: its result measured against its reference, its files kept if asked."""
    row = row_start(picture, settings)
    if keep:
        try:
            _keep(result, os.path.join(keep_dir, picture.name), run_key(settings), keep)
        except OSError as error:
            row["error"] = failure_text(error)
            return row
    seconds = {stage: result.seconds.get(stage, 0.0) for stage in STAGES}
    return fill_row(row, image, reference, result.labels, result.sizes, seconds, list(result.warnings))


def row_start(picture: Picture, settings: Dict[str, Any]) -> Dict[str, Any]:
    """A row with every column, empty but for the picture, the method, the settings and the reference."""
    row: Dict[str, Any] = {column: "" for column in COLUMNS}
    row.update(picture=picture.name, file=picture.file, picture_sha256=picture.sha256 or "",
               truth_sha256=truth_digests(picture), reference=picture.reference)
    if "method" in settings:
        row.update(settings, parameter=METHODS[settings["method"]].parameter if settings["method"] in METHODS else "")
    else:
        row.update(settings, method="qelt", parameter="q", parameter_value=settings["q"])
    return row



def failure_text(failure: BaseException) -> str:
    """What a run's failure says: the picture's own message for a file that could not be read."""
    if isinstance(failure, OSError) and failure.strerror and failure.filename is None:
        # The message of a file that could not be written names it, without the error number.
        return failure.strerror
    if isinstance(failure, (OSError, ValueError)) and str(failure):
        return str(failure)
    return f"the run failed ({type(failure).__name__}: {failure})"
