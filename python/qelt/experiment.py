"""Experiment sweeps: how noise, Q, the connexity and occlusion merging change a segmentation.

A sweep runs every combination of its settings on every picture, each as one Dask task, and
measures each segmentation's agreement with a reference: by default the same picture
segmented with the same Q, connexity and occlusion mode without noise (computed once for
all the noisy runs that share it), or a ground-truth label map per picture. The output
folder gets ``runs.csv`` (one row per run), plots as PNG and SVG, and ``report.html``.

Functions
---------
run
    Run a sweep and write its table, plots and report.
agreement
    The agreement measures between a reference label map and a segmentation.
main
    The ``qelt-experiment`` command.
"""

from __future__ import annotations

import argparse
import base64
import csv
import html
import io
import itertools
import math
import os
import sys
import time
from contextlib import ExitStack
from dataclasses import dataclass
from typing import Any, Dict, Iterable, List, Optional, Sequence, Tuple, Union

import numpy as np

from . import _qelt
from ._checks import CONNEXITIES, MAX_PICTURE_PIXELS, NOISES, OCCLUSIONS, PathLike
from ._checks import DEFAULTS as _DEFAULTS
from ._checks import choice as _choice
from ._checks import max_pixels as _max_pixels
from ._checks import positive_number as _number
from ._checks import path_bytes as _path_bytes
from ._checks import settings as _settings
from ._checks import whole as _whole
from ._cluster import connect as _connect
from ._cluster import local_client as _local_client
from ._cluster import result as _result
from ._cluster import submit as _submit
from ._command import print_closing_line as _print_closing_line
from ._command import q_argument as _q_argument
from ._files import check_out_dir as _check_out_dir
from ._files import write_whole as _write_whole
from ._progress import ProgressBar as _ProgressBar
from ._segment import read_picture, segment
from .dataset import picture_folders

__all__ = ["COLUMNS", "KEEPABLE", "MEASURES", "TABLE_FILE_NAME", "REPORT_FILE_NAME", "agreement", "main", "run"]

#: The table of a sweep, one row per run, in the output folder.
TABLE_FILE_NAME = "runs.csv"
#: The report page in the output folder.
REPORT_FILE_NAME = "report.html"
# Rows of an unfinished sweep, appended as the runs end; --resume reads them back.
_JOURNAL_FILE_NAME = "runs.partial.csv"

#: The settings that make a run, in the order of the table's columns.
SETTINGS: Tuple[str, ...] = ("q", "connexity", "noise", "amount", "occlusions", "seed")
# The stages whose seconds a segmentation reports.
_STAGES: Tuple[str, ...] = ("grid", "noise", "merging", "absorption", "occlusions", "painting")
#: The agreement measures, as the table names them.
MEASURES: Tuple[str, ...] = ("vi_split", "vi_merge", "adapted_rand_error", "adapted_rand_precision",
                             "adapted_rand_recall", "boundary_precision", "boundary_recall", "boundary_f")
# The measures plotted against the noise amount, with their axis titles.
_PLOTTED: Tuple[Tuple[str, str], ...] = (
    ("vi_split", "variation of information: split (bits)"),
    ("vi_merge", "variation of information: merge (bits)"),
    ("adapted_rand_error", "adapted Rand error"),
    ("boundary_precision", "boundary precision"),
    ("boundary_recall", "boundary recall"),
    ("boundary_f", "boundary F-measure"),
)
#: The columns of ``runs.csv``, in order.
COLUMNS: Tuple[str, ...] = (
    ("picture", "file", "width", "height") + SETTINGS + ("reference", "regions", "largest_regions") + MEASURES
    + tuple(f"seconds_{stage}" for stage in _STAGES) + ("seconds_segmentation", "seconds_agreement", "warnings", "error"))
#: What ``keep`` can ask to be written for every run.
KEEPABLE: Tuple[str, ...] = ("labels", "mean", "noisy", "segments")
# How many of the largest region sizes a row lists.
_LARGEST = 5
# How far, in pixels, a boundary pixel may lie from the other map's boundary and still match.
BOUNDARY_TOLERANCE = 2
# The picture files a folder given as input contributes.
_PICTURE_SUFFIXES = (".bmp", ".png", ".jpg", ".jpeg", ".pbm", ".pgm", ".ppm")
# Every plot is this many inches at this many dots per inch: 960 x 600 pixels as PNG.
_PLOT_INCHES = (9.6, 6.0)
_PLOT_DPI = 100
# The widest a thumbnail of the report is, in pixels.
_THUMBNAIL_WIDTH = 240


# ---------------------------------------------------------------------------------------------
# Agreement measures


@dataclass(frozen=True)
class _Reference:
    """A reference label map with what every comparison against it needs once."""

    labels: np.ndarray
    boundary: np.ndarray
    near: np.ndarray


def _boundary(labels: np.ndarray) -> np.ndarray:
    """Pixels with a 4-neighbour of another label: the inner boundary of every region."""
    from skimage.segmentation import find_boundaries

    return find_boundaries(labels, connectivity=1, mode="inner")


def _near(boundary: np.ndarray) -> np.ndarray:
    """Pixels within the boundary tolerance (Euclidean) of a boundary pixel."""
    near = boundary.copy()
    height, width = boundary.shape
    # The boundary shifted by every offset within the tolerance, a few whole-array ORs.
    for dy, dx in _TOLERANCE_OFFSETS:
        near[max(dy, 0):height + min(dy, 0), max(dx, 0):width + min(dx, 0)] |= \
            boundary[max(-dy, 0):height + min(-dy, 0), max(-dx, 0):width + min(-dx, 0)]
    return near


# The offsets of the pixels within the boundary tolerance of a pixel, itself left out.
_TOLERANCE_OFFSETS = tuple((dy, dx) for dy in range(-BOUNDARY_TOLERANCE, BOUNDARY_TOLERANCE + 1)
                           for dx in range(-BOUNDARY_TOLERANCE, BOUNDARY_TOLERANCE + 1)
                           if 0 < dy * dy + dx * dx <= BOUNDARY_TOLERANCE ** 2)


def _reference(labels: np.ndarray) -> _Reference:
    boundary = _boundary(labels)
    return _Reference(labels, boundary, _near(boundary))


def _share(part: np.ndarray, whole: np.ndarray) -> float:
    """The share of ``whole``'s pixels that are also in ``part``; 1 when ``whole`` has none."""
    count = int(np.count_nonzero(whole))
    return 1.0 if count == 0 else int(np.count_nonzero(part & whole)) / count


def _compare(reference: _Reference, labels: np.ndarray) -> Dict[str, float]:
    """The agreement measures of ``labels`` against a prepared reference."""
    from skimage.metrics import adapted_rand_error, variation_of_information

    # One contingency table serves both of scikit-image's measures: counts for the Rand
    # error, shares of the pixels for the variation of information.
    truth = reference.labels.reshape(-1)
    test = labels.reshape(-1)
    counts = _contingency(truth, test)
    # scikit-image checks the maps' shapes even when given the table.
    split, merge = variation_of_information(reference.labels, labels, table=counts / truth.size)
    if counts.nnz == len(np.unique(counts.nonzero()[0])) == len(np.unique(counts.nonzero()[1])):
        # Every region of one map is a region of the other: the entropies are 0, not a rounding above it.
        split = merge = 0.0
    with np.errstate(divide="ignore", invalid="ignore"):
        error, precision, recall = adapted_rand_error(table=counts)
    boundary = _boundary(labels)
    boundary_precision = _share(reference.near, boundary)
    boundary_recall = _share(_near(boundary), reference.boundary)
    total = boundary_precision + boundary_recall
    return {
        # Rounding can leave -0.0 or a few ulps below 0 where the maps agree exactly.
        "vi_split": max(float(split), 0.0),
        "vi_merge": max(float(merge), 0.0),
        "adapted_rand_error": max(float(error), 0.0),
        "adapted_rand_precision": float(precision),
        "adapted_rand_recall": float(recall),
        "boundary_precision": boundary_precision,
        "boundary_recall": boundary_recall,
        "boundary_f": 0.0 if total == 0 else 2 * boundary_precision * boundary_recall / total,
    }


def _contingency(truth: np.ndarray, test: np.ndarray) -> Any:
    """The table of pixel counts of every pair of labels (truth, test), as a sparse matrix.

    Built as scikit-image builds it when the pairs are too many to count in a dense array;
    otherwise counted at once, the rows and columns already in order.
    """
    from scipy import sparse

    rows = int(truth.max()) + 1
    columns = int(test.max()) + 1
    if rows * columns > 4 * truth.size:
        return sparse.coo_matrix((np.ones(truth.size), (truth, test)), shape=(rows, columns)).tocsr()
    dense = np.bincount(truth.astype(np.int64) * columns + test, minlength=rows * columns).reshape(rows, columns)
    row, column = np.nonzero(dense)
    pointers = np.zeros(rows + 1, np.int64)
    np.cumsum(np.bincount(row, minlength=rows), out=pointers[1:])
    return sparse.csr_matrix((dense[row, column].astype(float), column, pointers), shape=(rows, columns))


def agreement(reference: np.ndarray, labels: np.ndarray) -> Dict[str, float]:
    """The agreement of a segmentation with a reference segmentation of the same picture.

    Parameters
    ----------
    reference, labels : numpy.ndarray
        ``(H, W)`` label maps of non-negative integers; ``reference`` is taken as the truth.

    Returns
    -------
    dict of str to float
        ``vi_split`` and ``vi_merge``: the variation of information in bits, split in its
        two conditional entropies (``vi_split`` grows when ``labels`` cuts reference regions
        apart, ``vi_merge`` when it joins them); ``adapted_rand_error`` with its precision
        and recall (scikit-image's measures, no label ignored); ``boundary_precision``,
        ``boundary_recall`` and ``boundary_f``: the share of each map's boundary pixels (those
        with a 4-neighbour of another label) lying within 2 pixels of the other map's
        boundary, and their harmonic mean. A map without boundary pixels has nothing to
        match: its share is 1.

    Raises
    ------
    ValueError
        If the maps differ in shape, are not 2-D, or hold negative labels.
    """
    reference = _label_map("reference", reference)
    labels = _label_map("labels", labels)
    if reference.shape != labels.shape:
        raise ValueError(f"reference has shape {reference.shape} and labels {labels.shape}; they must be equal")
    return _compare(_reference(reference), labels)


def _label_map(name: str, value: Any) -> np.ndarray:
    """``value`` as a 2-D array of non-negative integer labels."""
    array = np.asarray(value)
    if array.ndim != 2 or not np.issubdtype(array.dtype, np.integer) and array.dtype != bool:
        raise ValueError(f"{name} must be a 2-D array of whole-number labels; got {array.dtype} of shape {array.shape}")
    if array.size and array.min() < 0:
        raise ValueError(f"{name} holds negative labels")
    return array.astype(np.int64, copy=False)


# ---------------------------------------------------------------------------------------------
# The sweep


@dataclass(frozen=True)
class _Picture:
    """A picture of the sweep: its file, the name the table gives it, its truth map if any."""

    file: str
    name: str
    truth: Optional[str]

    @property
    def reference(self) -> str:
        """What its runs are compared with, as the table names it."""
        return "noiseless" if self.truth is None else "truth"


def _list(name: str, values: Any, check: Any) -> Tuple[Any, ...]:
    """A sweep's values of one setting: one value or several, each checked, duplicates dropped."""
    if isinstance(values, (str, bytes)) or not isinstance(values, Iterable):
        values = (values,)
    checked = tuple(dict.fromkeys(check(value) for value in values))
    if not checked:
        raise ValueError(f"{name}: the sweep needs at least one value")
    return checked


def _combinations(sweep: Dict[str, Tuple[Any, ...]]) -> List[Dict[str, Any]]:
    """Every run's settings, in the sweep's order; without noise, only the amount 0 runs.

    Each combination is checked as a run takes it, so that an amount a noise does not take
    is refused before anything runs.
    """
    runs = []
    for values in itertools.product(*(sweep[name] for name in SETTINGS)):
        settings = dict(zip(SETTINGS, values))
        if settings["noise"] == "none" and settings["amount"] != 0:
            continue
        _settings(**settings)
        runs.append(settings)
    if not runs:
        raise ValueError("amount: without noise only the amount 0 runs; the sweep has no run")
    return runs


def _picture_files(paths: Iterable[PathLike]) -> List[str]:
    """The picture files given: files as they are, folders as the picture files directly in them."""
    files: List[str] = []
    for path in paths:
        name = os.fsdecode(_path_bytes("pictures", path))
        if os.path.isdir(name):
            found = sorted(entry.path for entry in os.scandir(name)
                           if entry.is_file() and os.path.splitext(entry.name)[1].lower() in _PICTURE_SUFFIXES)
            if not found:
                raise ValueError(f"{name}: the folder holds no picture file ({', '.join(_PICTURE_SUFFIXES)})")
            files.extend(found)
        else:
            files.append(name)
    if not files:
        raise ValueError("pictures: no picture given")
    return files


def _pictures(files: List[str], out: str, truth: Optional[PathLike]) -> List[_Picture]:
    """The sweep's pictures, named as the dataset runs name their folders, each with its truth map."""
    names = [os.path.basename(folder) for folder in picture_folders(files, out)]
    truth_dir = None if truth is None else os.fsdecode(_path_bytes("truth", truth))
    if truth_dir is not None and not os.path.isdir(truth_dir):
        raise ValueError(f"truth: {truth_dir} is not a folder")
    pictures = []
    for file, name in zip(files, names):
        truth_file = None
        if truth_dir is not None:
            stem = os.path.splitext(os.path.basename(file))[0]
            candidates = [os.path.join(truth_dir, stem + suffix) for suffix in (".npy", ".png")]
            truth_file = next((c for c in candidates if os.path.isfile(c)), None)
            if truth_file is None:
                raise ValueError(f"truth: no label map for {file} ({' or '.join(candidates)})")
        pictures.append(_Picture(file, name, truth_file))
    return pictures


def _read_truth(path: str, shape: Tuple[int, int]) -> np.ndarray:
    """A ground-truth label map: an ``.npy`` array of whole numbers, or a PNG whose every grey
    level or colour is one region. Raises ValueError naming the file and what is wrong."""
    try:
        if path.endswith(".npy"):
            array = np.load(path, allow_pickle=False)
        else:
            from PIL import Image

            with Image.open(path) as image:
                array = np.asarray(image if image.mode in ("1", "L", "I", "I;16") else image.convert("RGB"))
    except (OSError, ValueError) as error:
        raise ValueError(f"{path}: not a label map ({error})") from error
    if array.ndim == 3 and array.shape[:2] == tuple(shape):
        # Every colour is one region.
        array = np.unique(array.reshape(-1, array.shape[2]), axis=0, return_inverse=True)[1].reshape(shape)
    if array.ndim != 2 or not (np.issubdtype(array.dtype, np.integer) or array.dtype == bool):
        raise ValueError(f"{path}: a label map must be a 2-D array of whole numbers; it is {array.dtype} "
                         f"of shape {array.shape}")
    if tuple(array.shape) != tuple(shape):
        raise ValueError(f"{path}: the label map is {array.shape[1]} x {array.shape[0]}, "
                         f"the picture {shape[1]} x {shape[0]}")
    # Labels numbered from 0 keep the contingency table small whatever numbers the map uses.
    return np.unique(array, return_inverse=True)[1].reshape(shape).astype(np.int64)


# A picture that cannot be read, or whose truth map is wrong, travels from task to task as
# the message that says why, so that its runs become rows with that error.


def _load(picture: _Picture, max_pixels: int) -> Union[np.ndarray, str]:
    """Task: read a picture as the programs read it; the reason when it cannot be read."""
    try:
        return read_picture(picture.file, max_pixels=max_pixels)
    except OSError as error:
        return str(error)


def _noiseless_reference(image: Union[np.ndarray, str], q: float, connexity: str, occlusions: str
                         ) -> Union[_Reference, str]:
    """Task: the reference of the runs of one picture and setting, segmented without noise."""
    if isinstance(image, str):
        return image
    return _reference(segment(image, q, connexity=connexity, occlusions=occlusions, threads=1).labels)


def _truth_reference(picture: _Picture, image: Union[np.ndarray, str]) -> Union[_Reference, str]:
    """Task: the reference of every run of one picture, its ground-truth map."""
    if isinstance(image, str):
        return image
    assert picture.truth is not None
    try:
        return _reference(_read_truth(picture.truth, image.shape[:2]))
    except ValueError as error:
        return str(error)


def _run_key(settings: Dict[str, Any]) -> str:
    """A run's settings as a file name stem: ``q32-planar-normal-20-none-s1``."""
    return (f"q{settings['q']:g}-{settings['connexity']}-{settings['noise']}-{settings['amount']}-"
            f"{settings['occlusions']}-s{settings['seed']}")


def _png(picture: np.ndarray) -> bytes:
    """A picture as the bytes of a PNG file."""
    from PIL import Image

    buffer = io.BytesIO()
    Image.fromarray(picture).save(buffer, format="PNG")
    return buffer.getvalue()


def _keep(result: Any, folder: str, key: str, keep: Tuple[str, ...]) -> None:
    """Write the asked-for pictures and label map of one run into ``folder``."""
    os.makedirs(folder, exist_ok=True)
    for kind in keep:
        path = os.path.join(folder, f"{key}-{kind}")
        if kind == "labels":
            buffer = io.BytesIO()
            np.save(buffer, result.labels, allow_pickle=False)
            _write_whole(path + ".npy", buffer.getvalue())
        else:
            _write_whole(path + ".png", _png(getattr(result, kind)))


def _run_one(picture: _Picture, image: Union[np.ndarray, str], reference: Union[_Reference, str],
             settings: Dict[str, Any], keep: Tuple[str, ...], keep_dir: str) -> Dict[str, Any]:
    """Task: one run of the sweep, measured against its reference; a row of the table."""
    if isinstance(reference, str) or isinstance(image, str):
        row = _row_start(picture, settings)
        row["error"] = reference if isinstance(reference, str) else image
        return row
    # One thread a run: the workers already run as many runs side by side as there are cores.
    result = segment(image, **settings, threads=1)
    started = time.perf_counter()
    measures = _compare(reference, result.labels)
    measured = time.perf_counter() - started
    if keep:
        _keep(result, os.path.join(keep_dir, picture.name), _run_key(settings), keep)
    row = _row_start(picture, settings)
    row.update(width=image.shape[1], height=image.shape[0], regions=result.regions,
               largest_regions=" ".join(str(size) for size in np.sort(result.sizes)[::-1][:_LARGEST]),
               warnings="; ".join(result.warnings), error="")
    row.update(measures)
    for stage in _STAGES:
        row[f"seconds_{stage}"] = result.seconds.get(stage, 0.0)
    row["seconds_segmentation"] = sum(result.seconds.get(stage, 0.0) for stage in _STAGES)
    row["seconds_agreement"] = measured
    return row


def _row_start(picture: _Picture, settings: Dict[str, Any]) -> Dict[str, Any]:
    """A row with every column, empty but for the picture, the settings and the reference."""
    row: Dict[str, Any] = {column: "" for column in COLUMNS}
    row.update(picture=picture.name, file=picture.file, reference=picture.reference, **settings)
    return row


# ---------------------------------------------------------------------------------------------
# The table


def _cell(value: Any) -> str:
    """A value as the table writes it; floats in full, so that a table read back is the same."""
    return repr(value) if isinstance(value, float) else str(value)


def _csv_line(row: Dict[str, Any]) -> str:
    buffer = io.StringIO()
    csv.writer(buffer, lineterminator="\n").writerow([_cell(row[column]) for column in COLUMNS])
    return buffer.getvalue()


def _row_key(row: Dict[str, Any]) -> Tuple[str, ...]:
    """What identifies a run in the table: its picture, settings and reference, as text."""
    return tuple(_cell(row[name]) for name in ("picture",) + SETTINGS + ("reference",))


def _table_bytes(rows: List[Dict[str, Any]]) -> bytes:
    """The table file: its header and rows. A file name's bytes that are not UTF-8 are
    written as they are, as the name holds them."""
    text = _csv_line({column: column for column in COLUMNS}) + "".join(_csv_line(row) for row in rows)
    return text.encode("utf-8", "surrogateescape")


def _read_rows(path: str) -> List[Dict[str, str]]:
    """The complete rows of a table written by an earlier sweep; none if there is no table.

    A last line cut short (the sweep was stopped while writing it) is left out.
    """
    try:
        with open(path, encoding="utf-8", errors="surrogateescape", newline="") as file:
            text = file.read()
    except FileNotFoundError:
        return []
    except OSError as error:
        raise OSError(error.errno, f"{path}: cannot be read ({error.strerror})") from error
    if not text.endswith("\n"):
        text = text[: text.rfind("\n") + 1]
    rows = list(csv.DictReader(io.StringIO(text)))
    if rows and list(rows[0]) != list(COLUMNS):
        raise ValueError(f"{path}: its columns are not those of this version's table; move it away or use a new folder")
    return [row for row in rows if None not in row and None not in row.values()]


class _Journal:
    """The rows of a sweep appended as its runs end, so that a stopped sweep can resume."""

    def __init__(self, path: str, rows: List[Dict[str, Any]]) -> None:
        self.path = path
        # An earlier journal's rows are written again: the file then holds only complete lines.
        _write_whole(path, _table_bytes(rows))
        try:
            self._file = open(path, "a", encoding="utf-8", errors="surrogateescape", newline="")
        except OSError as error:
            raise OSError(error.errno, f"{path}: cannot be written ({error.strerror})") from error

    def append(self, row: Dict[str, Any]) -> None:
        try:
            self._file.write(_csv_line(row))
            self._file.flush()
        except OSError as error:
            raise OSError(error.errno, f"{self.path}: cannot be written ({error.strerror})") from error

    def close(self) -> None:
        try:
            self._file.close()
        except OSError as error:
            raise OSError(error.errno, f"{self.path}: cannot be written ({error.strerror})") from error


def _frame(rows: List[Dict[str, Any]]) -> Any:
    """The rows as a DataFrame with the table's columns and types, as ``pandas.read_csv`` gives them."""
    import pandas

    text = {name: str for name in _TEXT_COLUMNS}
    return pandas.read_csv(io.BytesIO(_table_bytes(rows)), encoding="utf-8", encoding_errors="surrogateescape",
                           dtype=text, keep_default_na=False,
                           na_values={name: [""] for name in COLUMNS if name not in _TEXT_COLUMNS})


# The columns that hold text, empty where there is nothing to say.
_TEXT_COLUMNS = ("picture", "file", "connexity", "noise", "occlusions", "reference", "largest_regions", "warnings",
                 "error")


# ---------------------------------------------------------------------------------------------
# Running


def _schedule(client: Any, pictures: List[_Picture], runs: List[Dict[str, Any]], todo: List[Tuple[int, int]],
              keep: Tuple[str, ...], out: str, max_pixels: int) -> Dict[Any, Tuple[int, int]]:
    """Submit the runs still to do, with the picture reads and the references they need, each
    computed once; returns each run's future with its (picture, run) indices."""
    loads: Dict[int, Any] = {}
    references: Dict[Tuple[Any, ...], Any] = {}
    futures: Dict[Any, Tuple[int, int]] = {}
    keep_dir = os.path.join(out, "kept")
    for index, run_index in todo:
        picture, settings = pictures[index], runs[run_index]
        if index not in loads:
            loads[index] = _submit(client, _load, picture, max_pixels, pure=False)
        if picture.truth is not None:
            key: Tuple[Any, ...] = (index,)
            if key not in references:
                references[key] = _submit(client, _truth_reference, picture, loads[index], pure=False)
        else:
            key = (index, settings["q"], settings["connexity"], settings["occlusions"])
            if key not in references:
                references[key] = _submit(client, _noiseless_reference, loads[index], settings["q"],
                                          settings["connexity"], settings["occlusions"], pure=False)
        future = _submit(client, _run_one, picture, loads[index], references[key], settings, keep, keep_dir,
                         pure=False)
        futures[future] = (index, run_index)
    return futures


def _failure(failure: BaseException) -> str:
    """What a run's failure says: the picture's own message for a file that could not be read."""
    if isinstance(failure, OSError) and failure.strerror and failure.filename is None:
        # The message of a file that could not be written names it, without the error number.
        return failure.strerror
    if isinstance(failure, (OSError, ValueError)) and str(failure):
        return str(failure)
    return f"the run failed ({type(failure).__name__}: {failure})"


def run(
    pictures: Iterable[PathLike],
    out_dir: PathLike,
    *,
    q: Any = (_DEFAULTS["q"],),
    connexity: Any = (_DEFAULTS["connexity"],),
    noise: Any = (_DEFAULTS["noise"],),
    amount: Any = (_DEFAULTS["amount"],),
    occlusions: Any = (_DEFAULTS["occlusions"],),
    seed: Any = (_DEFAULTS["seed"],),
    truth: Optional[PathLike] = None,
    keep: Iterable[str] = (),
    strip: Optional[Dict[str, Any]] = None,
    resume: bool = False,
    client: Any = None,
    workers: Optional[int] = None,
    progress: Optional[bool] = None,
    max_pixels: int = MAX_PICTURE_PIXELS,
) -> Any:
    """Run a sweep: every combination of the settings on every picture, each as a Dask task.

    Each run is measured against its reference (see :func:`agreement` for the measures):
    the same picture segmented with the run's Q, connexity and occlusion mode without noise
    (computed once per picture and setting, so that each noise curve starts at perfect
    agreement), or, with ``truth``, the picture's ground-truth label map. Noise comes from
    the run's seed, so the same sweep gives the same table whatever the workers (times
    aside). Writes into ``out_dir``: ``runs.csv``, the plots (PNG and SVG) and ``report.html``;
    with ``keep``, the asked-for files of every run under ``kept/<picture>/``.

    Parameters
    ----------
    pictures : iterable of str, bytes or os.PathLike
        Picture files, and folders whose picture files (BMP, PNG, JPEG, PBM, PGM, PPM, not in
        subfolders) all take part. Pictures are named in the table by their stems, numbered
        on where stems clash (``photo``, ``photo-2``).
    out_dir : str, bytes or os.PathLike
        Where the table, plots and report go; made when missing.
    q, connexity, noise, amount, occlusions, seed
        The sweep: one value or a sequence of values of each setting, as
        :func:`qelt.segment` takes them. Without noise only the amount 0 runs, once.
    truth : str, bytes or os.PathLike, optional
        A folder holding a ground-truth label map for every picture: ``<stem>.npy`` (2-D
        whole numbers) or ``<stem>.png`` (every grey level or colour one region).
    keep : iterable of {"labels", "mean", "noisy", "segments"}
        What to write for every run: the label map (``.npy``), the mean colours, the noisy
        picture, the random colours of the regions (``.png``).
    strip : dict, optional
        The settings of the report's thumbnails, by default the middle Q, the first
        connexity, occlusion mode and seed, the last noise model and its largest amount.
    resume : bool, default False
        Keep the rows of an earlier run of this sweep into ``out_dir`` (finished, or stopped
        half-way) and run only those missing or failed.
    client : dask.distributed.Client, optional
        The cluster to run on; the pictures and ``out_dir`` must then be seen alike by the
        workers and this machine. Without one, ``workers`` threads in this process (the
        segmentation releases the interpreter lock; by default one per core).
    workers : int, optional
        Worker threads of the local cluster, 0 for one per core. Ignored with a client.
    progress : bool, optional
        Show a bar of the runs done on standard error; by default when it is a terminal.
    max_pixels : int, default MAX_PICTURE_PIXELS
        Pictures with more pixels are refused from their headers.

    Returns
    -------
    pandas.DataFrame
        The table as written to ``runs.csv``: one row per run in the sweep's order (pictures,
        then Q, connexity, noise, amount, occlusions, seed); a failed run has its reason in
        ``error`` and empty measures.

    Raises
    ------
    TypeError, ValueError
        If a setting, picture list, truth folder or map name is wrong, before anything runs.
    OSError
        If ``out_dir`` takes no file, or a file of the sweep cannot be written; the message
        names the file and the system's reason.
    """
    sweep = {
        "q": _list("q", q, lambda v: _number("q", v)),
        "connexity": _list("connexity", connexity, lambda v: _choice("connexity", v, CONNEXITIES)),
        "noise": _list("noise", noise, lambda v: _choice("noise", v, NOISES)),
        "amount": _list("amount", amount, lambda v: _whole("amount", v, -(2**31), 2**31 - 1)),
        "occlusions": _list("occlusions", occlusions, lambda v: _choice("occlusions", v, OCCLUSIONS)),
        "seed": _list("seed", seed, lambda v: _whole("seed", v, 0, 2**32 - 1)),
    }
    runs = _combinations(sweep)
    keep = [keep] if isinstance(keep, str) else list(keep)
    kept = _list("keep", keep, lambda v: _choice("keep", v, KEEPABLE)) if keep else ()
    max_pixels = _max_pixels(max_pixels)
    if workers is not None:
        _whole("workers", workers, 0, 4096)
    if not isinstance(resume, bool):
        raise TypeError(f"resume must be True or False; got {type(resume).__name__}")
    out = os.fsdecode(_path_bytes("out_dir", out_dir))
    files = _picture_files(pictures)
    _check_out_dir(out)
    sweep_pictures = _pictures(files, out, truth)
    strip_settings = _strip(sweep, strip)
    if progress is None:
        progress = sys.stderr.isatty()

    table_path = os.path.join(out, TABLE_FILE_NAME)
    journal_path = os.path.join(out, _JOURNAL_FILE_NAME)
    wanted = {}
    for index, picture in enumerate(sweep_pictures):
        for run_index, settings in enumerate(runs):
            row = _row_start(picture, settings)
            wanted[_row_key(row)] = (index, run_index)
    # The earlier rows of this sweep that succeeded; the table and the journal of a stopped
    # sweep both count.
    done: Dict[Tuple[int, int], Dict[str, Any]] = {}
    if resume:
        for row in _read_rows(table_path) + _read_rows(journal_path):
            place = wanted.get(_row_key(row))
            if place is not None and not row["error"]:
                done[place] = row
    todo = [place for place in wanted.values() if place not in done]

    started = time.perf_counter()
    journal = _Journal(journal_path, list(done.values()))
    rows: Dict[Tuple[int, int], Dict[str, Any]] = dict(done)
    try:
        if todo:
            with ExitStack() as stack:
                if client is None:
                    client = _local_client(stack, workers, processes=False)
                rows.update(_gather(client, _schedule(client, sweep_pictures, runs, todo, kept, out, max_pixels),
                                    sweep_pictures, runs, journal, bool(progress)))
    finally:
        journal.close()
    ordered = [rows[place] for place in sorted(rows)]
    _write_whole(table_path, _table_bytes(ordered))
    try:
        os.unlink(journal_path)
    except OSError as error:
        raise OSError(error.errno, f"{journal_path}: cannot be removed ({error.strerror})") from error
    table = _frame(ordered)
    plots = _plots(table, out)
    strips = _strips(sweep_pictures, table, strip_settings, max_pixels)
    report = _report(table, sweep, sweep_pictures, plots, strips, strip_settings, time.perf_counter() - started,
                     len(todo))
    # The page stays UTF-8: a name's undecodable bytes show as \xNN.
    _write_whole(os.path.join(out, REPORT_FILE_NAME), report.encode("utf-8", "backslashreplace"))
    return table


def _gather(client: Any, futures: Dict[Any, Tuple[int, int]], pictures: List[_Picture], runs: List[Dict[str, Any]],
            journal: _Journal, progress: bool) -> Dict[Tuple[int, int], Dict[str, Any]]:
    """Each run's row as its task ends, appended to the journal at once."""
    from dask.distributed import as_completed

    rows = {}
    with _ProgressBar(len(futures), progress, "runs") as bar:
        for future in as_completed(list(futures)):
            index, run_index = place = futures.pop(future)
            try:
                row = _result(future)
            except Exception as failure:
                picture = pictures[index]
                row = _row_start(picture, runs[run_index])
                row["error"] = _failure(failure)
            future.release()
            journal.append(row)
            rows[place] = row
            bar.advance()
    return rows


# ---------------------------------------------------------------------------------------------
# Plots


def _figure(panels: int = 1) -> Tuple[Any, List[Any]]:
    """A figure of the plots' size with ``panels`` axes in a grid, drawn without a display."""
    from matplotlib.backends.backend_agg import FigureCanvasAgg
    from matplotlib.figure import Figure

    figure = Figure(figsize=_PLOT_INCHES, dpi=_PLOT_DPI, layout="constrained")
    FigureCanvasAgg(figure)
    columns = min(panels, 3)
    rows = math.ceil(panels / columns)
    axes = figure.subplots(rows, columns, squeeze=False, sharey=True).ravel()
    for extra in axes[panels:]:
        extra.set_visible(False)
    return figure, list(axes[:panels])


def _save(figure: Any, out: str, name: str) -> str:
    """Write a figure as ``name.png`` and ``name.svg``, each whole or not at all; the PNG's bytes."""
    png = io.BytesIO()
    figure.savefig(png, format="png", dpi=_PLOT_DPI)
    svg = io.BytesIO()
    # No date, so that the same sweep writes the same file.
    figure.savefig(svg, format="svg", metadata={"Date": None})
    _write_whole(os.path.join(out, name + ".png"), png.getvalue())
    _write_whole(os.path.join(out, name + ".svg"), svg.getvalue())
    return name + ".png"


def _band(axes: Any, data: Any, x: str, y: str, label: str) -> None:
    """The mean of ``y`` against ``x`` as a line, with the band from its lowest to its highest."""
    grouped = data.groupby(x)[y].agg(["mean", "min", "max"]).sort_index()
    line, = axes.plot(grouped.index, grouped["mean"], marker="o", label=label)
    axes.fill_between(grouped.index, grouped["min"], grouped["max"], color=line.get_color(), alpha=0.15)


def _plots(table: Any, out: str) -> List[Tuple[str, str]]:
    """Draw the sweep's plots into ``out``; each plot's PNG file name with its caption."""
    good = table[table["error"] == ""]
    plots = []
    if good.empty:
        return plots
    # Region count against Q, at amount 0 (where noise changes nothing).
    figure, (axes,) = _figure()
    clean = good[good["amount"] == 0] if (good["amount"] == 0).any() else good
    for connexity in _ordered(clean["connexity"], CONNEXITIES):
        _band(axes, clean[clean["connexity"] == connexity], "q", "regions", connexity)
    axes.set_xscale("log", base=2)
    qs = sorted(clean["q"].unique())
    axes.set_xticks(qs, [f"{q:g}" for q in qs])
    axes.minorticks_off()
    axes.set_yscale("log")
    axes.set_xlabel("Q")
    axes.set_ylabel("regions")
    axes.set_title("Region count against Q, without noise")
    axes.legend(title="connexity")
    plots.append((_save(figure, out, "regions-vs-q"), "Region count against Q, one line per connexity, runs "
                  "without noise: the mean, and a band from the least to the most over the pictures, seeds and "
                  "occlusion modes."))

    noisy = good[good["noise"] != "none"]
    for measure, title in _PLOTTED if not noisy.empty else ():
        qs = sorted(noisy["q"].unique())
        figure, panels = _figure(len(qs))
        for axes, q in zip(panels, qs):
            at_q = noisy[noisy["q"] == q]
            for model in _ordered(at_q["noise"], NOISES):
                _band(axes, at_q[at_q["noise"] == model], "amount", measure, model)
            axes.set_title(f"Q = {q:g}")
            axes.set_xlabel("amount (% of pixels; deviation for normal)")
        panels[0].set_ylabel(title)
        panels[0].legend(title="noise")
        figure.suptitle(f"{title[0].upper()}{title[1:]} against the noise amount")
        name = "agreement-" + measure.replace("_", "-")
        plots.append((_save(figure, out, name), f"{title[0].upper()}{title[1:]} against the noise amount, one panel "
                      "per Q and one curve per noise model: the mean, and a band from the least to the most over "
                      "the pictures, seeds, connexities and occlusion modes."))

    # Time per megapixel against picture size, one point per picture.
    figure, (axes,) = _figure()
    timing = good.assign(megapixels=good["width"] * good["height"] / 1e6)
    timing = timing.assign(per_megapixel=timing["seconds_segmentation"] / timing["megapixels"])
    grouped = timing.groupby("megapixels")["per_megapixel"].agg(["mean", "min", "max"]).sort_index()
    axes.errorbar(grouped.index, grouped["mean"], yerr=[grouped["mean"] - grouped["min"],
                                                        grouped["max"] - grouped["mean"]], fmt="o", capsize=3)
    axes.set_xscale("log")
    axes.set_xlabel("picture size (megapixels)")
    axes.set_ylabel("seconds per megapixel")
    axes.set_title("Segmentation time per megapixel against picture size")
    plots.append((_save(figure, out, "time-per-megapixel"), "Segmentation time per megapixel (the run's stages, "
                  "without reading or measuring) against picture size: the mean of each picture size's runs, "
                  "with bars to the least and the most."))
    return plots


def _ordered(values: Any, order: Tuple[str, ...]) -> List[str]:
    present = set(values)
    return [value for value in order if value in present]


# ---------------------------------------------------------------------------------------------
# The report


def _strip(sweep: Dict[str, Tuple[Any, ...]], strip: Optional[Dict[str, Any]]) -> Dict[str, Any]:
    """The settings of the report's thumbnails, checked as a run takes them."""
    noisy = [model for model in sweep["noise"] if model != "none"]
    chosen = {
        "q": sorted(sweep["q"])[(len(sweep["q"]) - 1) // 2],
        "connexity": sweep["connexity"][0],
        "noise": noisy[-1] if noisy else "none",
        "amount": max(sweep["amount"]) if noisy else 0,
        "occlusions": sweep["occlusions"][0],
        "seed": sweep["seed"][0],
    }
    if strip is not None:
        unknown = sorted(set(strip) - set(SETTINGS))
        if unknown:
            raise ValueError(f"strip: {', '.join(unknown)} is not a setting; the settings are {', '.join(SETTINGS)}")
        chosen.update(strip)
    return _settings(**chosen)


def _thumbnail(picture: np.ndarray) -> str:
    """A picture shrunk to the thumbnails' width, as a data URL of a PNG."""
    from PIL import Image

    image = Image.fromarray(picture)
    if image.width > _THUMBNAIL_WIDTH:
        image = image.resize((_THUMBNAIL_WIDTH, max(1, round(image.height * _THUMBNAIL_WIDTH / image.width))),
                             Image.LANCZOS)
    buffer = io.BytesIO()
    image.save(buffer, format="PNG")
    return "data:image/png;base64," + base64.b64encode(buffer.getvalue()).decode("ascii")


def _outlined(result: Any) -> np.ndarray:
    """The mean colours with the region boundaries in red, thick enough to survive the thumbnail."""
    from scipy.ndimage import binary_dilation

    boundary = _boundary(result.labels)
    shrink = result.labels.shape[1] / _THUMBNAIL_WIDTH
    if shrink > 2:
        boundary = binary_dilation(boundary, iterations=int(shrink // 2))
    picture = result.mean.copy()
    picture[boundary] = (255, 0, 0)
    return picture


def _strips(pictures: List[_Picture], table: Any, settings: Dict[str, Any], max_pixels: int
            ) -> List[Tuple[str, List[Tuple[str, str]]]]:
    """Each readable picture's thumbnails: the input, the noisy picture, its segmentation and
    the noiseless one, each with region boundaries drawn over the mean colours."""
    failed = set(table.loc[table["error"] != "", "picture"]) - set(table.loc[table["error"] == "", "picture"])
    strips = []
    for picture in pictures:
        if picture.name in failed:
            continue
        image = read_picture(picture.file, max_pixels=max_pixels)
        noisy = segment(image, **settings)
        clean = segment(image, settings["q"], connexity=settings["connexity"], occlusions=settings["occlusions"])
        strips.append((picture.name, [
            (_thumbnail(image), "input"),
            (_thumbnail(noisy.noisy), f"{settings['noise']} noise, amount {settings['amount']}"),
            (_thumbnail(_outlined(noisy)), f"its {noisy.regions} regions"),
            (_thumbnail(_outlined(clean)), f"without noise: {clean.regions} regions"),
        ]))
    return strips


_STYLE = """
body { font-family: sans-serif; margin: 2em; color: #222; max-width: 1100px; }
table { border-collapse: collapse; margin: 1em 0; }
th, td { border: 1px solid #bbb; padding: 0.25em 0.6em; text-align: right; }
th { background: #eee; } td.text, th.text { text-align: left; }
figure { margin: 1.5em 0; } figure img { max-width: 100%; border: 1px solid #ddd; }
.strip { display: flex; gap: 0.5em; flex-wrap: wrap; } .strip figure { margin: 0.5em 0; }
.strip figcaption, figcaption { font-size: 0.9em; color: #555; }
.failed { color: #a00; }
"""


def _summary(table: Any) -> Any:
    """Means of the region count and the main measures by noise model and amount."""
    good = table[table["error"] == ""]
    if good.empty:
        return None
    columns = ["regions", "vi_split", "vi_merge", "adapted_rand_error", "boundary_f", "seconds_segmentation"]
    summary = good.groupby(["noise", "amount"], sort=False)[columns].mean()
    summary.insert(0, "runs", good.groupby(["noise", "amount"], sort=False).size())
    order = {model: place for place, model in enumerate(NOISES)}
    return summary.reset_index().sort_values(["noise", "amount"], key=lambda c: c.map(order) if c.name == "noise"
                                             else c, kind="stable")


def _html_table(header: Sequence[str], rows: Iterable[Sequence[Any]], css: str = "") -> str:
    def cell(tag: str, value: Any) -> str:
        text = f"{value:.4g}" if isinstance(value, float) else str(value)
        kind = ' class="text"' if isinstance(value, str) else ""
        return f"<{tag}{kind}>{html.escape(text)}</{tag}>"

    head = "".join(cell("th", name) for name in header)
    body = "".join("<tr>" + "".join(cell("td", value) for value in row) + "</tr>\n" for row in rows)
    return f'<table{css}>\n<tr>{head}</tr>\n{body}</table>\n'


def _report(table: Any, sweep: Dict[str, Tuple[Any, ...]], pictures: List[_Picture], plots: List[Tuple[str, str]],
            strips: List[Tuple[str, List[Tuple[str, str]]]], strip: Dict[str, Any], seconds: float,
            ran: int) -> str:
    """The report page: settings, summary table, plots and thumbnails, all within the one file."""
    failed = table[table["error"] != ""]
    reference = "ground-truth label maps" if any(p.truth for p in pictures) else \
        "the same picture and settings without noise"
    settings = [
        ("pictures", ", ".join(picture.name for picture in pictures)),
        ("Q", ", ".join(f"{q:g}" for q in sweep["q"])),
        ("connexity", ", ".join(sweep["connexity"])),
        ("noise", ", ".join(sweep["noise"])),
        ("amount", ", ".join(str(a) for a in sweep["amount"])),
        ("occlusions", ", ".join(sweep["occlusions"])),
        ("seeds", ", ".join(str(s) for s in sweep["seed"])),
        ("reference", reference),
        ("runs", f"{len(table)} ({ran} run now, {len(table) - ran} kept from before), {len(failed)} failed"),
        ("time", f"{seconds:.1f} s"),
    ]
    parts = [f"<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
             f"<title>QELT experiment</title>\n<style>{_STYLE}</style>\n</head>\n<body>\n<h1>QELT experiment</h1>\n",
             "<h2>Sweep</h2>\n", _html_table(("setting", "values"), settings)]
    summary = _summary(table)
    parts.append("<h2>Summary</h2>\n<p>Means over the runs of each noise model and amount.</p>\n")
    if summary is None:
        parts.append('<p class="failed">No run succeeded.</p>\n')
    else:
        parts.append(_html_table(("noise", "amount", "runs", "regions", "VI split", "VI merge", "adapted Rand error",
                                  "boundary F", "seconds"), summary.itertuples(index=False), ' id="summary"'))
    if not failed.empty:
        parts.append('<h2 class="failed">Failed runs</h2>\n')
        parts.append(_html_table(("picture", "error"), failed[["picture", "error"]].drop_duplicates().itertuples(
            index=False)))
    parts.append("<h2>Plots</h2>\n")
    for name, caption in plots:
        parts.append(f'<figure><img src="{html.escape(name)}" alt="{html.escape(caption)}">'
                     f"<figcaption>{html.escape(caption)}</figcaption></figure>\n")
    parts.append(f"<h2>Pictures</h2>\n<p>At Q = {strip['q']:g}, {html.escape(strip['connexity'])}, occlusions "
                 f"{html.escape(strip['occlusions'])}, seed {strip['seed']}.</p>\n")
    for name, thumbnails in strips:
        parts.append(f"<h3>{html.escape(name)}</h3>\n<div class=\"strip\">\n")
        for url, caption in thumbnails:
            parts.append(f'<figure><img src="{url}" alt="{html.escape(caption)}">'
                         f"<figcaption>{html.escape(caption)}</figcaption></figure>\n")
        parts.append("</div>\n")
    parts.append("</body>\n</html>\n")
    return "".join(parts)


# ---------------------------------------------------------------------------------------------
# The command


def _values(kind: Any, allowed: Optional[Tuple[str, ...]] = None) -> Any:
    """An argparse type: a comma-separated list of values of ``kind``, each one of ``allowed``."""
    def parse(text: str) -> List[Any]:
        values = []
        for item in text.split(","):
            try:
                value = kind(item.strip())
            except ValueError:
                raise argparse.ArgumentTypeError(f"{item!r} is not a {kind.__name__}") from None
            if allowed is not None and value not in allowed:
                raise argparse.ArgumentTypeError(f"{item!r} is not one of {', '.join(allowed)}")
            values.append(value)
        return values
    parse.__name__ = "list"
    return parse


def _strip_option(text: str) -> Dict[str, Any]:
    """``--strip q=32,noise=normal,amount=20`` as settings."""
    chosen: Dict[str, Any] = {}
    for item in text.split(","):
        name, equals, value = item.partition("=")
        name = name.strip()
        if not equals or name not in SETTINGS:
            raise argparse.ArgumentTypeError(f"{item!r} is not SETTING=VALUE with a setting of {', '.join(SETTINGS)}")
        try:
            chosen[name] = _q_argument(value) if name == "q" else int(value) if name in ("amount", "seed") else value.strip()
        except ValueError:
            raise argparse.ArgumentTypeError(f"{item!r}: {value!r} is not a number") from None
    return chosen


def _arguments(argv: Optional[Sequence[str]]) -> argparse.Namespace:
    parser = argparse.ArgumentParser(
        prog="qelt-experiment",
        description="Run a sweep of segmentation settings over pictures as Dask tasks, measure each run's "
        "agreement with a reference, and write runs.csv, plots and report.html into OUT_DIR. Lists are "
        "comma-separated.",
    )
    parser.add_argument("pictures", nargs="+", help="picture files, or folders of picture files")
    parser.add_argument("-o", "--out-dir", default=".", help="folder of the results (default: .)")
    parser.add_argument("--q", type=_values(_q_argument), default=[_DEFAULTS["q"]],
                        help="Q values, each a positive finite number; the larger, the stricter the merge test "
                        "(see qelt.segment) (default: %(default)s)")
    parser.add_argument("--connexity", type=_values(str, CONNEXITIES), default=[_DEFAULTS["connexity"]],
                        help=f"of {','.join(CONNEXITIES)} (default: %(default)s)")
    parser.add_argument("--noise", type=_values(str, NOISES), default=[_DEFAULTS["noise"]],
                        help=f"of {','.join(NOISES)} (default: %(default)s)")
    parser.add_argument("--amount", type=_values(int), default=[_DEFAULTS["amount"]],
                        help="noise amounts: percent of pixels, the deviation for normal noise (default: %(default)s)")
    parser.add_argument("--occlusions", type=_values(str, OCCLUSIONS), default=[_DEFAULTS["occlusions"]],
                        help=f"of {','.join(OCCLUSIONS)} (default: %(default)s)")
    parser.add_argument("--seeds", type=_values(int), default=[_DEFAULTS["seed"]],
                        help="seeds of the noise (default: %(default)s)")
    parser.add_argument("--truth", metavar="DIR", help="folder of ground-truth label maps <stem>.npy or <stem>.png; "
                        "by default each run is compared with its settings without noise")
    parser.add_argument("--keep", type=_values(str, KEEPABLE), default=[],
                        help=f"files to write for every run, of {','.join(KEEPABLE)}")
    parser.add_argument("--strip", type=_strip_option, metavar="SETTING=VALUE,...",
                        help="settings of the report's thumbnails (default: middle Q, last noise, largest amount)")
    parser.add_argument("--resume", action="store_true", help="keep the rows already in OUT_DIR and run the rest")
    parser.add_argument("--max-pixels", type=int, default=MAX_PICTURE_PIXELS,
                        help="refuse pictures of more pixels, from their headers (default: %(default)s)")
    parser.add_argument("--scheduler", metavar="ADDRESS", help="run on the Dask cluster of this scheduler")
    parser.add_argument("-j", "--workers", type=int,
                        help="worker threads of the local cluster, 0 for one per core (default: one per core)")
    parser.add_argument("--no-progress", action="store_true",
                        help="show no progress bar (it is shown on standard error, when that is a terminal)")
    parser.add_argument("--version", action="version", version=f"qelt-experiment (QELT) {_qelt.VERSION}")
    args = parser.parse_args(argv)
    if args.scheduler and args.workers is not None:
        parser.error("--scheduler runs on its own cluster: -j/--workers is for the local one")
    return args


def main(argv: Optional[Sequence[str]] = None) -> int:
    """Run the ``qelt-experiment`` command.

    Returns
    -------
    int
        0 when every run succeeded, 1 when some failed or a file could not be written, 2 for
        bad arguments.
    """
    args = _arguments(argv)
    with ExitStack() as stack:
        try:
            client = _connect(stack, args.scheduler) if args.scheduler else None
            table = run(args.pictures, args.out_dir, q=args.q, connexity=args.connexity, noise=args.noise,
                        amount=args.amount, occlusions=args.occlusions, seed=args.seeds, truth=args.truth,
                        keep=args.keep, strip=args.strip, resume=args.resume, client=client, workers=args.workers,
                        progress=False if args.no_progress else None, max_pixels=args.max_pixels)
        except (TypeError, ValueError) as error:
            print(f"qelt-experiment: {error}", file=sys.stderr)
            return 2
        except OSError as error:
            print(f"qelt-experiment: {error.strerror if error.filename is None else error}", file=sys.stderr)
            return 1
    failed = table[table["error"] != ""]
    for picture, error in failed[["picture", "error"]].drop_duplicates().itertuples(index=False):
        print(f"qelt-experiment: {picture}: {error}", file=sys.stderr)
    if not _print_closing_line("qelt-experiment", f"{len(table) - len(failed)} of {len(table)} runs succeeded; "
                               f"table in {os.path.join(args.out_dir, TABLE_FILE_NAME)}, report in "
                               f"{os.path.join(args.out_dir, REPORT_FILE_NAME)}"):
        return 1
    return 1 if len(failed) else 0


if __name__ == "__main__":
    sys.exit(main())
