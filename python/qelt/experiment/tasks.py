"""The Dask tasks of a sweep: reading a picture, its references, and the runs of one picture
that differ only in Q, each becoming a row of the table."""

from __future__ import annotations

import os
from typing import Any, Dict, Iterator, List, Optional, Tuple, Union

import numpy as np

from .._segment import read_picture, segment_multiq
from .measures import IGNORE, Reference, prepare_reference
from .method_runs import failure_text, fill_row, kept_kinds, references_only, run_key, strip_only
from .methods import METHODS
from .outputs import keep_files
from .pictures import Picture, read_truth, truth_digests
from .table import COLUMNS, STAGES
from .thumbnails import strip_parts

__all__ = ["failure_text", "load", "noiseless_references", "pixel_count", "references_only", "row_start",
           "run_group", "run_key", "strip_only", "task_bytes", "truth_reference"]

# A picture that cannot be read, or whose truth map is wrong, travels from task to task as
# the message that says why, so that its runs become rows with that error.


def load(picture: Picture, max_pixels: int) -> Union[np.ndarray, str]:
    """Task: read a picture as the programs read it; the reason when it cannot be read."""
    try:
        return read_picture(picture.file, max_pixels=max_pixels)
    except OSError as error:
        return str(error)


def noiseless_references(image: Union[np.ndarray, str], qs: List[float], connexity: str, occlusions: str,
                          threads: int, strip: Optional[float] = None) -> Any:
    """Task: the references of the runs of one picture, connexity and occlusion mode, by Q:
    the picture segmented at each Q without noise, the couples sorted once for all. With
    ``strip``, a Q, also the report's picture of that Q's segmentation: then the references
    and that part as a pair (see references_only and strip_only)."""
    if isinstance(image, str):
        return image
    runs = [dict(q=q, connexity=connexity, occlusions=occlusions) for q in qs]
    references, parts = {}, {}
    for settings, result in _segmented(image, runs, threads):
        references[settings["q"]] = prepare_reference(result.labels, IGNORE)
        if settings["q"] == strip:
            parts = strip_parts("qelt", result, ("clean",))
    return references if strip is None else (references, parts)


def truth_reference(picture: Picture, image: Union[np.ndarray, str], ignore: Optional[int]
                    ) -> Union[Reference, str]:
    """Task: the reference of every run of one picture, its ground-truth maps, ``ignore`` left out."""
    if isinstance(image, str):
        return image
    try:
        return prepare_reference([read_truth(path, image.shape[:2], ignore) for path in picture.truths], IGNORE)
    except ValueError as error:
        return str(error)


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
               group: List[Dict[str, Any]], keep: Tuple[str, ...], keep_dir: str, threads: int,
               strip: Optional[Tuple[float, Tuple[str, ...]]] = None) -> Any:
    """Task: the runs of one picture that differ only in Q, segmented together (see
    _segmented), each measured against its reference; their rows, in the group's order.
    With ``strip``, a Q and the kinds of the report's pictures its run gives (see
    thumbnails.strip_parts), the rows and those parts as a pair."""
    if isinstance(references, str) or isinstance(image, str):
        failed = []
        for settings in group:
            row = row_start(picture, settings)
            row["error"] = references if isinstance(references, str) else image
            failed.append(row)
        return failed
    rows, parts = [], {}
    for settings, result in _segmented(image, group, threads):
        reference = references if isinstance(references, Reference) else references[settings["q"]]
        rows.append(_row(picture, image, reference, settings, result, keep, keep_dir))
        if strip is not None and settings["q"] == strip[0]:
            parts = strip_parts("qelt", result, strip[1])
    return rows if strip is None else (rows, parts)


def _row(picture: Picture, image: np.ndarray, reference: Reference, settings: Dict[str, Any], result: Any,
         keep: Tuple[str, ...], keep_dir: str) -> Dict[str, Any]:
    """One run's row: its result measured against its reference, its files kept if asked."""
    row = row_start(picture, settings)
    if keep:
        try:
            keep_files(os.path.join(keep_dir, picture.name), run_key(settings), kept_kinds(settings, keep), result)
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
