"""The sweep: its settings and runs, and the whole run of an experiment.

The pictures are listed in ``pictures``, each run's work is a task of ``tasks``, ``schedule``
submits them and gathers their rows, and ``resume`` decides which earlier rows a resumed
sweep keeps."""

from __future__ import annotations

import itertools
import json
import os
import sys
import time
from contextlib import ExitStack
from typing import Any, Dict, Iterable, List, Optional, Sequence, Tuple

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
from .._cluster import available_memory
from .._cluster import local_client as _local_client
from .._files import check_out_dir as _check_out_dir
from .outputs import (LOCK_FILE_NAME, RUN_FILE_NAME, check_not_inputs, folder_lock, provenance, read_run_record,
                      write_file, written_names)
from .pictures import Picture, picture_files
from .pictures import sweep_pictures as _sweep_pictures
from .measures import IGNORE
from .method_runs import external_runs, method_runs
from .methods import method_list
from .plots import PLOT_FILES, draw_plots
from .method_runs import kept_kinds, run_key
from .methods import Method
from .report import REPORT_FILE_NAME, page, strip_settings, thumbnail_strips
from .resume import identity, kept_rows
from .schedule import gather, load_text, schedule
from .statistics import INTERVALS, STRATA
from .table import JOURNAL_FILE_NAME, SETTINGS, TABLE_FILE_NAME, Journal, frame, row_key, table_bytes
from .thumbnails import StripParts, strip_values
from .tasks import row_start

__all__ = ["KEEPABLE", "Picture", "run"]

#: What ``keep`` can ask to be written for every run.
KEEPABLE: Tuple[str, ...] = ("labels", "mean", "noisy", "segments")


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
    with ``keep``, the asked-for files of every run under ``kept/<picture>/``. Plots of an
    earlier sweep that this one does not draw are removed. While it runs the sweep holds
    ``out_dir`` by a lock on its file ``.qelt-experiment.lock``: another sweep into the same
    folder is refused before it writes anything.

    Parameters
    ----------
    pictures : iterable of str, bytes or os.PathLike
        Picture files, and folders whose picture files (BMP, PNG, JPEG, TIFF, GIF, WebP, PBM, PGM, PPM; not in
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
        What to write for every run of every method: the label map (``.npy``), the mean
        colours, the noisy picture, the random colours of the regions (``.png``), named by
        the method and its settings (``q32-planar-normal-20-none-s1-mean.png``,
        ``slic-n_segments300-normal-20-s1-mean.png``); a label map made elsewhere keeps no
        noisy picture.
    strip : dict, optional
        The settings of the report's thumbnails, by default the middle Q, the first
        connexity, occlusion mode and seed, the last noise model and its largest amount;
        the other methods are shown at the middle value of their parameters.
    resume : bool, default False
        Keep the rows of an earlier run of this sweep into ``out_dir`` (finished, or stopped
        half-way) and run only those missing or failed, or made from another content of their
        picture or truth map (each row gives their SHA-256), or whose kept files are missing.
    client : dask.distributed.Client, optional
        The cluster to run on; the pictures and ``out_dir`` must then be seen alike by the
        workers and this machine. Without one, ``workers`` threads in this process (the
        segmentation releases the interpreter lock; by default one per core this process may
        use: those of its affinity mask, within its cgroup's CPU quota).
    workers : int, optional
        Worker threads of the local cluster, 0 for one per core it may use. Ignored with a client.
    progress : bool, optional
        Show a bar of the runs done on standard error; by default when it is a terminal.
    max_pixels : int, default MAX_PICTURE_PIXELS
        Pictures with more pixels are refused from their headers.
    threads : int, default 1
        Threads of each run, 0 to 1024, 0 for one per core it may use; the workers already run several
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
        If ``out_dir`` takes no file, another sweep is writing into it (the message names the
        folder and that sweep's process), or a file of the sweep cannot be written; the
        message names the file and the system's reason.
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
    # The pictures and the earlier record are checked before the folder is made, and taken
    # again once the sweep holds it, as another sweep may have changed them until then.
    picture_files(pictures, out, _earlier_record(out, resume))
    _check_out_dir(out)
    with folder_lock(out):
        previous = _earlier_record(out, resume)
        files = picture_files(pictures, out, previous)
        sweep_pictures = _sweep_pictures(files, out, truth)
        return _sweep(sweep_pictures, out, previous, sweep, methods, runs, kept, strip, resume, client, workers,
                      progress, max_pixels, threads, interval, ignore, labels_dir, pooled,
                      list(call) if call is not None else _call_arguments(pictures, out, sweep, truth, kept, strip,
                                                                          resume, interval))


def _earlier_record(out: str, resume: bool) -> Optional[Dict[str, Any]]:
    """The record of the earlier sweep into ``out``; a damaged one counts only for a resume,
    which refuses it."""
    try:
        return read_run_record(os.path.join(out, RUN_FILE_NAME)) if os.path.isdir(out) else None
    except ValueError:
        if resume:
            raise
        return None


def _sweep(sweep_pictures: List[Picture], out: str, previous: Optional[Dict[str, Any]],
           sweep: Dict[str, Tuple[Any, ...]], methods: List[Method], runs: List[Dict[str, Any]], kept: Tuple[str, ...],
           strip: Optional[Dict[str, Any]], resume: bool, client: Any, workers: Optional[int],
           progress: Optional[bool], max_pixels: int, threads: int, interval: str, ignore: Optional[int],
           labels_dir: Optional[str], pooled: Tuple[str, ...], call: List[str]) -> Any:
    """The sweep itself, run while it holds the output folder."""
    chosen_strip = strip_settings(sweep, strip)
    shown = strip_values(methods, chosen_strip)
    if progress is None:
        progress = sys.stderr.isatty()
    run_path = os.path.join(out, RUN_FILE_NAME)
    table_path = os.path.join(out, TABLE_FILE_NAME)
    journal_path = os.path.join(out, JOURNAL_FILE_NAME)
    report_path = os.path.join(out, REPORT_FILE_NAME)
    inputs = [picture.file for picture in sweep_pictures] + [path for p in sweep_pictures for path in p.truths]
    check_not_inputs(_outputs(out, sweep_pictures, runs, kept), inputs)

    # A local cluster runs tasks at once only while their estimated peaks fit in three
    # quarters of the memory free now; a caller's cluster is the caller's to size.
    available = available_memory() if client is None else None
    memory = None if available is None else available * 3 // 4
    wanted = {}
    for index, picture in enumerate(sweep_pictures):
        for run_index, settings in enumerate(runs):
            wanted[row_key(row_start(picture, settings))] = (index, run_index)
    done: Dict[Tuple[int, int], Dict[str, Any]] = {}
    changed = 0
    if resume:
        def kept_files(place: Tuple[int, int]) -> List[str]:
            return _kept_paths(out, sweep_pictures[place[0]], runs[place[1]], kept)

        done, changed = kept_rows(previous, [table_path, journal_path], wanted, sweep_pictures, kept, kept_files)
    todo = [place for place in wanted.values() if place not in done]

    # The earlier sweep's files still there stay on the record until this sweep has replaced
    # or removed them, so that a sweep stopped before that still knows them for its own.
    earlier_files = [name for name in written_names(previous) if os.path.isfile(os.path.join(out, name))]
    record: Dict[str, Any] = dict(
        provenance(call), state="running", keep=list(kept), interval=interval,
        load=load_text(client, workers, memory),
        pictures=[dict(name=picture.name, **identity(picture)) for picture in sweep_pictures],
        written=earlier_files)
    started = time.perf_counter()
    journal = Journal(journal_path, list(done.values()))
    # Whatever an earlier sweep reported no longer describes the table.
    _remove(report_path)
    write_file(run_path, _json(record))
    rows: Dict[Tuple[int, int], Dict[str, Any]] = dict(done)
    # The pictures of the report's strips that the runs gave, by picture name.
    strip_parts: Dict[str, StripParts] = {}
    try:
        if todo:
            with ExitStack() as stack:
                if client is None:
                    client = _local_client(stack, workers, processes=False, memory=memory)
                rows.update(gather(client, schedule(client, sweep_pictures, runs, todo, kept, out, max_pixels,
                                                    threads, ignore, labels_dir, memory, (chosen_strip, shown)),
                                   sweep_pictures, runs, journal, bool(progress), strip_parts))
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
    drawn = [name for plot in plots for name in plot.files]
    # Plots of an earlier sweep that this one does not draw would stand beside a table they do not describe.
    for name in sorted(set(PLOT_FILES) - set(drawn)):
        _remove(os.path.join(out, name))
    strips = thumbnail_strips(sweep_pictures, table, chosen_strip, max_pixels, methods, strip_parts)
    seconds = time.perf_counter() - started
    record.update(state="finished", seconds=round(seconds, 3), runs=len(ordered), ran=len(todo),
                  rerun_changed=changed, failed=int((table["error"] != "").sum()),
                  written=[TABLE_FILE_NAME, RUN_FILE_NAME, REPORT_FILE_NAME] + drawn)
    report = page(table, sweep, sweep_pictures, plots, strips, chosen_strip, record, out)
    write_file(run_path, _json(record))
    # The page stays UTF-8: a name's undecodable bytes show as \xNN.
    write_file(report_path, report.encode("utf-8", "backslashreplace"))
    return table


def _kept_paths(out: str, picture: Picture, settings: Dict[str, Any], kept: Tuple[str, ...]) -> List[str]:
    """The files a run keeps."""
    folder = os.path.join(out, "kept", picture.name)
    return [os.path.join(folder, f"{run_key(settings)}-{kind}{'.npy' if kind == 'labels' else '.png'}")
            for kind in kept_kinds(settings, kept)]


def _outputs(out: str, pictures: List[Picture], runs: List[Dict[str, Any]], kept: Tuple[str, ...]) -> List[str]:
    """Every file the sweep may write."""
    names = [TABLE_FILE_NAME, JOURNAL_FILE_NAME, REPORT_FILE_NAME, RUN_FILE_NAME, LOCK_FILE_NAME, *PLOT_FILES]
    paths = [os.path.join(out, name) for name in names]
    for picture in pictures:
        for settings in runs:
            paths.extend(_kept_paths(out, picture, settings, kept))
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

