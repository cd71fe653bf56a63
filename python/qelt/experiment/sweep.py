"""The sweep: its pictures and settings, one Dask task per run, and the whole run of an experiment."""

from __future__ import annotations

import io
import itertools
import json
import os
import sys
import time
from contextlib import ExitStack
from dataclasses import dataclass
from typing import Any, Dict, Iterable, Iterator, List, Optional, Sequence, Tuple, Union

import numpy as np

from .._checks import CONNEXITIES, MAX_PICTURE_PIXELS, NOISES, OCCLUSIONS, PathLike
from .._checks import DEFAULTS as _DEFAULTS
from .._checks import INT32 as _AMOUNTS
from .._checks import SEED as _SEEDS
from .._checks import choice as _choice
from .._checks import max_pixels as _max_pixels
from .._checks import path_bytes as _path_bytes
from .._checks import positive_number as _number
from .._checks import settings as _settings
from .._checks import threads as _threads
from .._checks import whole as _whole
from .._cluster import local_client as _local_client
from .._cluster import result as _result
from .._cluster import submit as _submit
from .._files import check_out_dir as _check_out_dir
from .._files import picture_files as _listed
from .._progress import ProgressBar as _ProgressBar
from .._segment import read_picture, segment_multiq
from ..dataset import picture_folders
from .measures import IGNORE, Reference, prepare_reference
from .method_runs import external_runs, fill_row, method_references, method_runs, run_external, run_method_group
from .methods import EXTERNAL, METHODS, method_list
from .outputs import (RUN_FILE_NAME, check_not_inputs, file_identity, provenance, read_run_record, sha256,
                      write_file)
from .plots import PLOT_FILES, draw_plots
from .report import REPORT_FILE_NAME, page, strip_settings, thumbnail_strips
from .statistics import INTERVALS, STRATA
from .truths import find_truths, read_truth
from .table import (COLUMNS, JOURNAL_FILE_NAME, SETTINGS, STAGES, TABLE_FILE_NAME, Journal, frame, read_rows, row_key,
                    table_bytes)

__all__ = ["KEEPABLE", "Picture", "run"]

#: What ``keep`` can ask to be written for every run.
KEEPABLE: Tuple[str, ...] = ("labels", "mean", "noisy", "segments")


@dataclass(frozen=True)
class Picture:
    """A picture of the sweep: its file, the name the table gives it, its truth maps if any."""

    file: str
    name: str
    truths: Tuple[str, ...]

    @property
    def reference(self) -> str:
        """What its runs are compared with, as the table names it."""
        return "truth" if self.truths else "noiseless"


def _list(name: str, values: Any, check: Any) -> Tuple[Any, ...]:
    """A sweep's values of one setting: one value or several, each checked, duplicates dropped."""
    if isinstance(values, (str, bytes)) or not isinstance(values, Iterable):
        values = (values,)
    checked = tuple(dict.fromkeys(check(value) for value in values))
    if not checked:
        raise ValueError(f"{name}: the sweep needs at least one value")
    return checked


def _combinations(sweep: Dict[str, Tuple[Any, ...]]) -> List[Dict[str, Any]]:
    """Every run's settings, in the sweep's order, each run once.

    Without noise only the amount 0 runs, and the amount 0 of any noise model is that
    noiseless run (noise ``none``, amount 0): it runs once per picture and setting, and
    every noise model's curve starts from it. Each combination is checked as a run takes it,
    so that an amount a noise does not take is refused before anything runs.
    """
    runs: Dict[Tuple[Any, ...], Dict[str, Any]] = {}
    for values in itertools.product(*(sweep[name] for name in SETTINGS)):
        settings = dict(zip(SETTINGS, values))
        if settings["noise"] == "none" and settings["amount"] != 0:
            continue
        _settings(**settings)
        if settings["amount"] == 0:
            settings["noise"] = "none"
        runs.setdefault(tuple(settings.values()), settings)
    if not runs:
        raise ValueError("amount: without noise only the amount 0 runs; the sweep has no run")
    return list(runs.values())


def _picture_files(paths: Iterable[PathLike], out: str, previous: Optional[Dict[str, Any]]) -> List[str]:
    """The picture files given, listed as qelt-segment and qelt-dataset list them: files as
    they are, folders as the picture files directly in them, hidden ones left out; less the
    files an earlier sweep into ``out`` wrote into a folder given (its plots are no pictures)."""
    written = {file_identity(os.path.join(out, name)) for name in (previous or {}).get("written", [])
               if isinstance(name, str)} - {None}
    files: List[str] = []
    for path in paths:
        name = os.fsdecode(_path_bytes("pictures", path))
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


def _pictures(files: List[str], out: str, truth: Optional[PathLike]) -> List[Picture]:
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
        pictures.append(Picture(file, name, truths))
    return pictures


# A picture that cannot be read, or whose truth map is wrong, travels from task to task as
# the message that says why, so that its runs become rows with that error.


def _load(picture: Picture, max_pixels: int) -> Union[np.ndarray, str]:
    """Task: read a picture as the programs read it; the reason when it cannot be read."""
    try:
        return read_picture(picture.file, max_pixels=max_pixels)
    except OSError as error:
        return str(error)


def _noiseless_references(image: Union[np.ndarray, str], qs: List[float], connexity: str, occlusions: str,
                          threads: int) -> Union[Dict[float, Reference], str]:
    """Task: the references of the runs of one picture, connexity and occlusion mode, by Q:
    the picture segmented at each Q without noise, the couples sorted once for all."""
    if isinstance(image, str):
        return image
    runs = [dict(q=q, connexity=connexity, occlusions=occlusions) for q in qs]
    return {settings["q"]: prepare_reference(result.labels, IGNORE)
            for settings, result in _segmented(image, runs, threads)}


def _truth_reference(picture: Picture, image: Union[np.ndarray, str], ignore: Optional[int]
                     ) -> Union[Reference, str]:
    """Task: the reference of every run of one picture, its ground-truth maps, ``ignore`` left out."""
    if isinstance(image, str):
        return image
    try:
        return prepare_reference([read_truth(path, image.shape[:2], ignore) for path in picture.truths], IGNORE)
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


def _run_group(picture: Picture, image: Union[np.ndarray, str], references: Union[Reference, Dict[float, Any], str],
               group: List[Dict[str, Any]], keep: Tuple[str, ...], keep_dir: str, threads: int
               ) -> List[Dict[str, Any]]:
    """Task: the runs of one picture that differ only in Q, segmented together (see
    _segmented), each measured against its reference; their rows, in the group's order."""
    if isinstance(references, str) or isinstance(image, str):
        failed = []
        for settings in group:
            row = _row_start(picture, settings)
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
    row = _row_start(picture, settings)
    if keep:
        try:
            _keep(result, os.path.join(keep_dir, picture.name), _run_key(settings), keep)
        except OSError as error:
            row["error"] = _failure(error)
            return row
    seconds = {stage: result.seconds.get(stage, 0.0) for stage in STAGES}
    return fill_row(row, image, reference, result.labels, result.sizes, seconds, list(result.warnings))


def _row_start(picture: Picture, settings: Dict[str, Any]) -> Dict[str, Any]:
    """A row with every column, empty but for the picture, the method, the settings and the reference."""
    row: Dict[str, Any] = {column: "" for column in COLUMNS}
    row.update(picture=picture.name, file=picture.file, reference=picture.reference)
    if "method" in settings:
        row.update(settings, parameter=METHODS[settings["method"]].parameter if settings["method"] in METHODS else "")
    else:
        row.update(settings, method="qelt", parameter="q", parameter_value=settings["q"])
    return row


# ---------------------------------------------------------------------------------------------

def _schedule(client: Any, pictures: List[Picture], runs: List[Dict[str, Any]], todo: List[Tuple[int, int]],
              keep: Tuple[str, ...], out: str, max_pixels: int, threads: int, ignore: Optional[int],
              labels_dir: Optional[str]) -> Dict[Any, List[Tuple[int, int]]]:
    """Submit the runs still to do, with the picture reads and the references they need, each
    computed once. The runs of a picture that differ only in Q (or another method's parameter)
    go together, as one task, and so do the noiseless references of a picture that differ
    only in Q (or that parameter). Returns each task's future with the (picture, run) indices
    of its runs, in the order of its rows."""
    groups: Dict[Tuple[Any, ...], List[Tuple[int, int]]] = {}
    for index, run_index in todo:
        settings = runs[run_index]
        key = (index, *(value for name, value in settings.items() if name not in ("q", "parameter_value")))
        groups.setdefault(key, []).append((index, run_index))
    # The Qs (or parameter values) each noiseless reference task serves, in the order first needed.
    reference_values: Dict[Tuple[Any, ...], Dict[float, None]] = {}
    for index, run_index in (place for places in groups.values() for place in places):
        if not pictures[index].truths:
            reference_values.setdefault(_reference_key(index, runs[run_index]), {})[_value(runs[run_index])] = None

    loads: Dict[int, Any] = {}
    references: Dict[Tuple[Any, ...], Any] = {}
    futures: Dict[Any, List[Tuple[int, int]]] = {}
    keep_dir = os.path.join(out, "kept")
    for places in groups.values():
        index = places[0][0]
        picture, first = pictures[index], runs[places[0][1]]
        method = first.get("method", "qelt")
        if index not in loads:
            loads[index] = _submit(client, _load, picture, max_pixels, pure=False)
        key = (index,) if picture.truths else _reference_key(index, first)
        if key not in references:
            if picture.truths:
                references[key] = _submit(client, _truth_reference, picture, loads[index], ignore, pure=False)
            elif method == "qelt":
                references[key] = _submit(client, _noiseless_references, loads[index], list(reference_values[key]),
                                          first["connexity"], first["occlusions"], threads, pure=False)
            else:
                references[key] = _submit(client, method_references, loads[index], method,
                                          list(reference_values[key]), pure=False)
        group = [runs[run_index] for _, run_index in places]
        if method == "qelt":
            future = _submit(client, _run_group, picture, loads[index], references[key], group, keep, keep_dir,
                             threads, pure=False)
        elif method == EXTERNAL:
            future = _submit(client, run_external, picture, loads[index], references[key], labels_dir,
                             _row_start(picture, group[0]), pure=False)
        else:
            future = _submit(client, run_method_group, loads[index], references[key], group,
                             [_row_start(picture, settings) for settings in group], pure=False)
        futures[future] = places
    return futures


def _reference_key(index: int, settings: Dict[str, Any]) -> Tuple[Any, ...]:
    """What a noiseless reference is shared by: the picture and the settings but the noise and Q."""
    if "method" in settings:
        return (index, settings["method"])
    return (index, settings["connexity"], settings["occlusions"])


def _value(settings: Dict[str, Any]) -> Any:
    return settings["parameter_value"] if "method" in settings else settings["q"]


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
    threads: int = 1,
    interval: str = "bootstrap",
    call: Optional[Sequence[str]] = None,
    method: Any = None,
    labels: Optional[PathLike] = None,
    ignore: Optional[int] = IGNORE,
    pooled: Iterable[str] = (),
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
        Picture files, and folders whose picture files (BMP, PNG, JPEG, PBM, PGM, PPM; not in
        subfolders, not hidden) all take part, as ``qelt-segment`` lists them. Pictures are
        named in the table by their stems, numbered on where stems clash (``photo``,
        ``photo-2``).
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
    threads : int, default 1
        Threads of each run, 0 to 1024, 0 for one per core; the workers already run several
        runs at once. The results are the same for every number.
    interval : {"bootstrap", "range"}, default "bootstrap"
        What the plots' bands show around each mean: its 95 % bootstrap interval over the
        runs it averages, or the least and the most of them.
    call : sequence of str, optional
        The command line to record in ``run.json`` and the report; by default this call's
        arguments.
    method : str or sequence of str, optional
        The methods to run, by default QELT alone: ``"qelt"``, ``"felzenszwalb"``, ``"slic"``,
        ``"quickshift"``, ``"watershed"`` (and ``"opencv"`` where ``cv2.ximgproc`` imports),
        each alone or with the values of its parameter, ``"slic:n_segments=100,300"``
        (QELT's are the Qs). Each method runs every noise model, amount and seed.
    labels : str, bytes or os.PathLike, optional
        A folder of label maps made elsewhere, ``NAME.npy`` or ``NAME.png`` per picture, each
        scored as the run of method ``labels``; needs ``truth``.
    ignore : int or None, default IGNORE (-1)
        The label of truth-map pixels that no measure counts.
    pooled : iterable of {"method", "connexity", "occlusions"}
        What the plots may pool; by default each method, connexity and occlusion mode is drawn apart.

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
        "amount": _list("amount", amount, lambda v: _whole("amount", v, *_AMOUNTS)),
        "occlusions": _list("occlusions", occlusions, lambda v: _choice("occlusions", v, OCCLUSIONS)),
        "seed": _list("seed", seed, lambda v: _whole("seed", v, *_SEEDS)),
    }
    methods = method_list(method, sweep["q"])
    for chosen in methods:
        if chosen.name == "qelt":
            sweep["q"] = chosen.values
    runs = _combinations(sweep)
    # The other methods take the noise models, amounts and seeds of QELT's runs.
    runs = ([settings for settings in runs if any(m.name == "qelt" for m in methods)]
            + method_runs(methods, runs) + (external_runs(sweep["seed"]) if labels is not None else []))
    labels_dir = None if labels is None else os.fsdecode(_path_bytes("labels", labels))
    if labels_dir is not None and not os.path.isdir(labels_dir):
        raise ValueError(f"labels: {labels_dir} is not a folder")
    if labels_dir is not None and truth is None:
        raise ValueError("labels: label maps made elsewhere are scored against truth maps; give truth too")
    if not runs:
        raise ValueError("method: the sweep has no run")
    if ignore is not None:
        _whole("ignore", ignore, -2 ** 63, 2 ** 63 - 1)
    pooled = tuple(_list("pooled", pooled, lambda v: _choice("pooled", v, STRATA))) if pooled else ()
    keep = [keep] if isinstance(keep, str) else list(keep)
    kept = _list("keep", keep, lambda v: _choice("keep", v, KEEPABLE)) if keep else ()
    max_pixels = _max_pixels(max_pixels)
    interval = _choice("interval", interval, INTERVALS)
    threads = _threads(threads)
    if workers is not None:
        _whole("workers", workers, 0, 4096)
    if not isinstance(resume, bool):
        raise TypeError(f"resume must be True or False; got {type(resume).__name__}")
    out = os.fsdecode(_path_bytes("out_dir", out_dir))
    run_path = os.path.join(out, RUN_FILE_NAME)
    try:
        previous = read_run_record(run_path) if os.path.isdir(out) else None
    except ValueError:
        # Only a resume depends on the earlier record.
        if resume:
            raise
        previous = None
    files = _picture_files(pictures, out, previous)
    _check_out_dir(out)
    sweep_pictures = _pictures(files, out, truth)
    chosen_strip = strip_settings(sweep, strip)
    if progress is None:
        progress = sys.stderr.isatty()
    table_path = os.path.join(out, TABLE_FILE_NAME)
    journal_path = os.path.join(out, JOURNAL_FILE_NAME)
    report_path = os.path.join(out, REPORT_FILE_NAME)
    inputs = [picture.file for picture in sweep_pictures] + [path for p in sweep_pictures for path in p.truths]
    check_not_inputs(_outputs(out, sweep_pictures, runs, kept), inputs)

    identities = {picture.name: _identity(picture) for picture in sweep_pictures}
    wanted = {}
    for index, picture in enumerate(sweep_pictures):
        for run_index, settings in enumerate(runs):
            row = _row_start(picture, settings)
            wanted[row_key(row)] = (index, run_index)
    # The earlier rows of this sweep that succeeded, from the same picture and truth files
    # and with the files now kept; the table and the journal of a stopped sweep both count.
    done: Dict[Tuple[int, int], Dict[str, Any]] = {}
    changed = 0
    if resume:
        earlier = {} if previous is None else {entry.get("name"): entry for entry in previous.get("pictures", [])
                                               if isinstance(entry, dict)}
        earlier_kept = set() if previous is None else set(previous.get("keep", []))
        for row in read_rows(table_path) + read_rows(journal_path):
            place = wanted.get(row_key(row))
            if place is None or row["error"]:
                continue
            entry = earlier.get(row["picture"], {})
            same = {name: entry.get(name) for name in _IDENTITY} == identities[row["picture"]]
            if same and set(kept) <= earlier_kept:
                done[place] = row
            elif place not in done:
                changed += 1
    todo = [place for place in wanted.values() if place not in done]

    record: Dict[str, Any] = dict(
        provenance(list(call) if call is not None else _call_arguments(pictures, out, sweep, truth, kept, strip,
                                                                        resume, interval)),
        state="running", keep=list(kept), interval=interval,
        load=_load_text(client, workers),
        pictures=[dict(name=picture.name, **identities[picture.name]) for picture in sweep_pictures])
    started = time.perf_counter()
    journal = Journal(journal_path, list(done.values()))
    # Whatever an earlier sweep reported no longer describes the table.
    _remove(report_path)
    write_file(run_path, _json(record))
    rows: Dict[Tuple[int, int], Dict[str, Any]] = dict(done)
    try:
        if todo:
            with ExitStack() as stack:
                if client is None:
                    client = _local_client(stack, workers, processes=False)
                rows.update(_gather(client, _schedule(client, sweep_pictures, runs, todo, kept, out, max_pixels,
                                                      threads, ignore, labels_dir),
                                    sweep_pictures, runs, journal, bool(progress)))
    finally:
        journal.close()
    ordered = [rows[place] for place in sorted(rows)]
    write_file(table_path, table_bytes(ordered))
    try:
        os.unlink(journal_path)
    except OSError as error:
        raise OSError(error.errno, f"{journal_path}: cannot be removed ({error.strerror})") from error
    table = frame(ordered)
    plots = draw_plots(table, out, interval, record["load"], pooled)
    strips = thumbnail_strips(sweep_pictures, table[table["method"] == "qelt"], chosen_strip, max_pixels)
    seconds = time.perf_counter() - started
    record.update(state="finished", seconds=round(seconds, 3), runs=len(ordered), ran=len(todo),
                  rerun_changed=changed, failed=int((table["error"] != "").sum()),
                  written=[TABLE_FILE_NAME, RUN_FILE_NAME, REPORT_FILE_NAME] + [name for plot in plots
                                                                                 for name in plot.files])
    report = page(table, sweep, sweep_pictures, plots, strips, chosen_strip, record, out)
    write_file(run_path, _json(record))
    # The page stays UTF-8: a name's undecodable bytes show as \xNN.
    write_file(report_path, report.encode("utf-8", "backslashreplace"))
    return table


# What identifies a picture's rows: its file and content, its truth map's file and content.
_IDENTITY = ("file", "sha256", "truth", "truth_sha256")


def _identity(picture: Picture) -> Dict[str, Any]:
    return {"file": picture.file, "sha256": sha256(picture.file), "truth": list(picture.truths) or None,
            "truth_sha256": [sha256(path) for path in picture.truths] or None}


def _outputs(out: str, pictures: List[Picture], runs: List[Dict[str, Any]], kept: Tuple[str, ...]) -> List[str]:
    """Every file the sweep may write."""
    names = [TABLE_FILE_NAME, JOURNAL_FILE_NAME, REPORT_FILE_NAME, RUN_FILE_NAME, *PLOT_FILES]
    paths = [os.path.join(out, name) for name in names]
    for picture in pictures:
        folder = os.path.join(out, "kept", picture.name)
        for settings in (run for run in runs if "method" not in run):
            paths.extend(os.path.join(folder, f"{_run_key(settings)}-{kind}{'.npy' if kind == 'labels' else '.png'}")
                         for kind in kept)
    return paths


def _remove(path: str) -> None:
    try:
        os.unlink(path)
    except FileNotFoundError:
        pass
    except OSError as error:
        raise OSError(error.errno, f"{path}: cannot be removed ({error.strerror})") from error


def _json(record: Dict[str, Any]) -> bytes:
    # A file name's bytes that are not UTF-8 are written as \udcXX, as os.fsdecode gives them.
    return (json.dumps(record, indent=2, ensure_ascii=True) + "\n").encode("ascii")


def _call_arguments(pictures: Any, out: str, sweep: Dict[str, Tuple[Any, ...]], truth: Any, kept: Tuple[str, ...],
                    strip: Any, resume: bool, interval: str) -> List[str]:
    """A Python call's arguments, as the record gives them."""
    given = [os.fsdecode(_path_bytes("pictures", path)) for path in pictures] if not isinstance(
        pictures, (str, bytes, os.PathLike)) else [os.fsdecode(_path_bytes("pictures", pictures))]
    arguments = {"pictures": given, "out_dir": out, **{name: list(values) for name, values in sweep.items()},
                 "truth": None if truth is None else os.fsdecode(_path_bytes("truth", truth)), "keep": list(kept),
                 "strip": strip, "resume": resume, "interval": interval}
    return ["qelt.experiment.run(" + ", ".join(f"{name}={value!r}" for name, value in arguments.items()) + ")"]


def _load_text(client: Any, workers: Optional[int]) -> str:
    """How many runs shared the machine's cores while they were timed."""
    cores = os.cpu_count() or 1
    if client is not None:
        return "runs on a Dask cluster given by the caller; how many shared a core is not known here"
    count = workers or cores
    return (f"{count} run{'s' if count > 1 else ''} at once on {cores} core{'s' if cores > 1 else ''}, one thread a run"
            + ("; runs shared the cores, so each time includes that sharing" if count > 1 else ""))


def _gather(client: Any, futures: Dict[Any, List[Tuple[int, int]]], pictures: List[Picture],
            runs: List[Dict[str, Any]], journal: Journal, progress: bool) -> Dict[Tuple[int, int], Dict[str, Any]]:
    """Each run's row as its task ends, appended to the journal at once."""
    from dask.distributed import as_completed

    rows = {}
    with _ProgressBar(sum(len(places) for places in futures.values()), progress, "runs") as bar:
        for future in as_completed(list(futures)):
            places = futures.pop(future)
            try:
                done = _result(future)
            except Exception as failure:
                done = []
                for index, run_index in places:
                    row = _row_start(pictures[index], runs[run_index])
                    row["error"] = _failure(failure)
                    done.append(row)
            future.release()
            for place, row in zip(places, done):
                journal.append(row)
                rows[place] = row
                bar.advance()
    return rows


