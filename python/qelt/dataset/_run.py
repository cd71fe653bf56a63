"""The run of many picture files as Dask tasks, one task per picture, and its table."""

from __future__ import annotations

import json
import os
import sys
from contextlib import ExitStack
from typing import Any, Dict, Iterable, List, Optional, Sequence, Tuple, cast

from .. import _checks, _qelt
from .._checks import DEFAULTS, MAX_PICTURE_PIXELS, PathLike
from .._cluster import check_scheduler, ended_in_error, local_client, result, submit
from .._files import check_out_dir, picture_files, write_whole
from .._progress import ProgressBar
from .._setting_table import value_range

__all__ = ["WRITABLE", "picture_folders", "segment_many"]

#: The files a picture's run can write, by the names ``write`` takes.
WRITABLE: Tuple[str, ...] = tuple(_qelt.WRITABLE)

# The stages of a picture's run, as the summary names their seconds.
_STAGES: Tuple[str, ...] = tuple(_qelt.STAGES)

# How many more times a picture's task is submitted when it ends without a result or an
# error of its own.
_RESUBMISSIONS = 3


def picture_folders(paths: Sequence[str], out_dir: str) -> List[str]:
    """The folder of each picture's files under ``out_dir``.

    A folder is named after its picture's stem; when several pictures share a stem the
    later ones are numbered on (``photo``, ``photo-2``, ...), so that no picture's files
    replace another's. A stem that names no folder of its own (``""``, ``"."``, ``".."``,
    as for ``..bmp``) becomes ``picture``; one that equals a file of the run itself
    (``summary.jsonl``) is numbered on as if taken. Every folder lies inside ``out_dir``.
    This is how ``qelt-segment`` names them for several pictures.

    Parameters
    ----------
    paths : sequence of str
        The picture files, in the order given.
    out_dir : str
        The folder that holds the pictures' folders.

    Returns
    -------
    list of str
        One folder per picture, in the same order.
    """
    names = [_checks.path_bytes("paths", p) for p in paths]
    return list(_qelt.picture_folders(names, _checks.path_bytes("out_dir", out_dir)))


def _job_settings(settings: Dict[str, Any]) -> Dict[str, Any]:
    """The settings of a dataset run as the extension's picture job takes them, checked."""
    known = {"q", "connexity", "noise", "amount", "occlusions", "seed", "write", "region", "export_regions",
             "max_pixels"}
    unknown = sorted(set(settings) - known)
    if unknown:
        raise TypeError(f"segment_many got unknown settings {', '.join(unknown)}; allowed: {', '.join(sorted(known))}")
    checked = _checks.settings(**{name: settings.get(name, DEFAULTS[name])
                                  for name in ("q", "connexity", "noise", "amount", "occlusions", "seed")})
    write = settings.get("write", DEFAULTS["write"])
    if isinstance(write, str):
        write = write.split(",")
    write = list(write)
    if not write or any(not isinstance(w, str) or w not in WRITABLE for w in write):
        raise ValueError(f"write: {write!r} is not a non-empty list of {', '.join(WRITABLE)}")
    checked["write"] = write
    checked["region"] = _checks.whole("region", settings.get("region", DEFAULTS["region"]), *value_range("region"))
    export = settings.get("export_regions", DEFAULTS["export_regions"])
    checked["export_regions"] = _checks.flag("export_regions", export)
    checked["max_pixels"] = _checks.max_pixels(settings.get("max_pixels", MAX_PICTURE_PIXELS))
    return checked


def _refuse_outputs_over_pictures(files: List[str], folders: List[str], settings: Dict[str, Any],
                                  summary: str) -> None:
    """Raises ValueError, naming both files, when a file of the run would be one of its
    pictures under any name (a link, say): nothing is run then."""
    _qelt.output_over_picture([os.fsencode(f) for f in files], [os.fsencode(f) for f in folders],
                              settings["write"], settings["export_regions"])
    if os.path.exists(summary):
        for picture in files:
            if os.path.exists(picture) and os.path.samefile(picture, summary):
                raise ValueError(f"{summary} would replace the picture {picture} (the same file); nothing was run")


def _earlier_results(out: str) -> set:
    """The files that an earlier run into ``out`` wrote there, as its summary lists them, by
    device and inode; a line that is not such a summary line, or a file outside ``out``,
    counts for nothing."""
    try:
        with open(os.path.join(out, _qelt.SUMMARY_FILE_NAME), encoding="utf-8", errors="surrogateescape") as lines:
            text = lines.read()
    except OSError:
        return set()
    inside = os.path.join(os.path.realpath(out), "")
    found = set()
    for line in text.splitlines():
        try:
            written = json.loads(line).get("written", [])
        except (ValueError, AttributeError):
            continue
        for name in written if isinstance(written, list) else []:
            if not isinstance(name, str) or not os.path.realpath(name).startswith(inside):
                continue
            try:
                status = os.stat(name)
            except (OSError, ValueError):
                continue
            found.add((status.st_dev, status.st_ino))
    return found


def _listed_pictures(paths: Iterable[PathLike], recursive: bool, out: str) -> List[str]:
    """The picture files the paths give, as ``picture_files`` lists them, less those that an
    earlier run into ``out`` wrote into a folder given (its results are no pictures)."""
    given = list(paths) if not isinstance(paths, (str, bytes, os.PathLike)) else [paths]
    earlier = _earlier_results(out)
    files: List[str] = []
    for path in given:
        listed = picture_files([path], recursive, "paths", subfolders="-r")
        if not earlier or not os.path.isdir(os.fsdecode(_checks.path_bytes("paths", path))):
            files.extend(listed)
            continue
        kept = [file for file in listed if _identity(file) not in earlier]
        if not kept:
            raise ValueError(f"{os.fsdecode(_checks.path_bytes('paths', path))}: the folder holds no picture file but "
                             f"those the earlier run into {out} wrote")
        files.extend(kept)
    return files


def _identity(path: str) -> Optional[Tuple[int, int]]:
    try:
        status = os.stat(path)
    except OSError:
        return None
    return (status.st_dev, status.st_ino)


def _segment_one(path: str, folder: str, settings: Dict[str, Any]) -> Tuple[str, str]:
    """One task: segment one picture file, write its files and return the tool's JSON line
    and the run's log (the decoder's notes and the progress lines)."""
    _ok, line, log = _qelt.segment_picture(os.fsencode(path), os.fsencode(folder), settings)
    return line, log


def _row(summary: Dict[str, Any], folder: str) -> Dict[str, Any]:
    """A table row from a picture's summary: flat, the same columns for every picture."""
    seconds = summary.get("seconds", {})
    row: Dict[str, Any] = {
        "file": summary["file"],
        "folder": folder,
        "error": summary.get("error"),
        "width": summary.get("width"),
        "height": summary.get("height"),
        "regions": summary.get("regions"),
        "largest_regions": summary.get("largest_regions"),
        "written": summary.get("written", []),
        "warnings": summary.get("warnings", []),
    }
    for stage in _STAGES:
        row[f"seconds_{stage}"] = seconds.get(stage)
    return row


def _table(rows: List[Dict[str, Any]]) -> Any:
    """A pandas DataFrame of the rows if pandas is present, else the rows themselves."""
    try:
        import pandas
    except ImportError:
        return rows
    table = pandas.DataFrame(rows, columns=list(_row({"file": ""}, "")))
    # Whole numbers stay whole beside the empty cells of failed pictures.
    return table.astype({"width": "Int64", "height": "Int64", "regions": "Int64"})


def _file_size(path: str) -> int:
    """The file's size in bytes, or 0 when this machine cannot see it."""
    try:
        return os.path.getsize(path)
    except OSError:
        return 0


def _failure_line(path: str, failure: BaseException) -> str:
    """The summary line of a picture whose task itself failed."""
    error = f"{path}: the task failed ({type(failure).__name__}: {failure})"
    return json.dumps({"file": path, "error": error}, separators=(",", ":"))


def _run_pictures(
    client: Any, files: List[str], folders: List[str], settings: Dict[str, Any], progress: bool
) -> List[Tuple[str, str]]:
    """Run one task per picture and return their JSON lines and logs, in the order of ``files``.

    Each result is fetched as soon as its task is done. The scheduler computes again a task
    whose worker died while running it and a result lost with its worker before it was
    fetched, and ``result()`` waits for that. A task that ends without an error of its own
    and without a result (cancelled, or its result could not be fetched) is submitted again,
    up to ``_RESUBMISSIONS`` times. Only a task's own error fails its picture at once; a
    task whose workers died while running it too often (``KilledWorker``) is one.
    """
    from dask.distributed import as_completed

    def send(index: int) -> Any:
        # Larger files go first, so that the longest pictures do not start last.
        return submit(client, _segment_one, files[index], folders[index], settings, pure=False,
                      priority=_file_size(files[index]))

    first = [send(index) for index in range(len(files))]
    picture_of = {future.key: index for index, future in enumerate(first)}
    submissions = [1] * len(files)
    lines: List[Optional[Tuple[str, str]]] = [None] * len(files)
    with ProgressBar(len(files), progress) as bar:
        done = as_completed(first)
        for future in done:
            index = picture_of.pop(future.key)
            try:
                lines[index] = result(future)
            except Exception as failure:
                # A lost scheduler fails the run, not its pictures; only an error of the task's
                # own is the picture's; anything else is retried.
                check_scheduler(client)
                if not ended_in_error(future) and submissions[index] <= _RESUBMISSIONS:
                    submissions[index] += 1
                    again = send(index)
                    picture_of[again.key] = index
                    done.add(again)
                    continue
                lines[index] = (_failure_line(files[index], failure), "")
            bar.advance()
    # Every picture got its line above.
    return cast(List[Tuple[str, str]], lines)


def segment_many(
    paths: Iterable[PathLike],
    out_dir: PathLike,
    *,
    client: Any = None,
    workers: Optional[int] = None,
    processes: bool = False,
    recursive: bool = False,
    progress: Optional[bool] = None,
    verbose: bool = False,
    threads: int = 1,
    **settings: Any,
) -> Any:
    """Segment many picture files, given as files and folders, as Dask tasks, one task per picture.

    Each picture's files go into ``out_dir/<stem>/`` (numbered on when stems clash) under
    the names ``qelt-segment`` gives them, and ``out_dir/summary.jsonl`` gets one line per
    picture in the order given: the line ``qelt-segment --json`` prints for it. A picture
    that fails becomes a row with its error; the others go on. A picture whose worker is
    lost (its process killed, for instance) is run again on another, so only a failure of
    the picture's own run fails it.

    Parameters
    ----------
    paths : iterable of str, bytes or os.PathLike
        The picture files (BMP, PNG, JPEG, TIFF, GIF, WebP, binary PBM/PGM/PPM), and folders: a folder
        gives the files in it whose names end in .bmp, .png, .jpg, .jpeg, .tif, .tiff, .gif, .webp, .pbm,
        .pgm or .ppm (in any case), in name order; less the files an earlier run into
        ``out_dir`` wrote into a folder given, as its summary lists them. Any name a Linux
        path can hold works. In the summary,
        bytes of a name that are not UTF-8 are written ``\\udcXX``, which ``json.loads``
        reads back as ``os.fsdecode`` gives the name.
    out_dir : str or os.PathLike
        Where the results go; made when missing, and checked to take new files before any
        picture runs. On a remote cluster it must be a folder that every worker and this
        machine see alike, as must the pictures.
    client : dask.distributed.Client, optional
        The cluster to run on. Without one, a local cluster is started for this call and
        stopped afterwards: ``workers`` worker threads in this process (the run releases
        the interpreter lock), or with ``processes`` as many worker processes on the
        loopback interface.
    workers : int, optional
        Worker threads, or processes, of the local cluster; by default, or with 0, one per
        core this process may use (those of its affinity mask, within its cgroup's CPU
        quota). Ignored with a client.
    processes : bool, default False
        Run the local cluster's workers as processes of their own. Each new process first
        imports the main script, so a script that asks for them must be a file with an
        ``if __name__ == "__main__":`` guard. Ignored with a client.
    recursive : bool, default False
        A folder also gives the pictures in its subfolders, at their places in the name
        order. Links to folders are not followed.
    progress : bool, optional
        Show a bar of the pictures done on standard error while they are segmented; by
        default only when standard error is a terminal.
    verbose : bool, default False
        Show each picture's log on standard error when the run ends, in the order given:
        what the decoder said (for instance a note on a colour profile) and the
        segmentation's progress lines. Decoder messages that mean damaged data fail the
        picture whatever this says.
    threads : int, default 1
        Threads of each picture's run, 0 to 1024, 0 for one per core it may use. One by default, since
        the workers already segment several pictures at once; the results are the same for
        every number.
    **settings
        ``q``, ``connexity``, ``noise``, ``amount``, ``occlusions``, ``seed`` as for
        :func:`qelt.segment`; ``write``, the files to write (a list or a comma-separated
        string of segments, mean, noisy, region, labels, labels-png, labels-tiff,
        boundaries, sheet; default segments and labels);
        ``region``, the size rank of the region that region.png shows (default 0);
        ``export_regions``, whether the largest regions are also written as TIFF files;
        ``max_pixels``, the most pixels a picture may have (default MAX_PICTURE_PIXELS).

    Returns
    -------
    pandas.DataFrame or list of dict
        One row per picture, in the order given: file, folder, error (None when it
        succeeded), width, height, regions, largest_regions, written, warnings (for
        instance MergeSort skipped, and why) and the seconds of each stage
        (seconds_read ... seconds_write). A list of dicts if pandas is absent.

    Raises
    ------
    TypeError, ValueError
        If a setting is unknown, of the wrong type or out of range, a folder holds no
        picture, or a file of the run would replace one of the pictures (under any name),
        found before anything runs or is made.
    OSError
        If ``out_dir`` is not a folder, cannot be made or takes no new file (read-only, for
        instance), found before any picture runs; or if ``summary.jsonl`` cannot be
        written. The message names the folder or file and the system's reason. Files that a
        picture cannot write fail that picture's row instead.
    SchedulerLost
        An OSError: if the scheduler is lost while the run waits on it; the message names it.
    WorkerStartError
        If ``processes`` is asked for and worker processes cannot start, as when the
        script was read from standard input or lacks the ``__main__`` guard; found within
        seconds by starting one process first.
    """
    checked = _job_settings(settings)
    checked["threads"] = _checks.threads(threads)
    if workers is not None:
        _checks.whole("workers", workers, 0, 4096)
    if progress is None:
        progress = sys.stderr.isatty()
    _checks.flag("processes", processes)
    out = os.fsdecode(_checks.path_bytes("out_dir", out_dir))
    files = _listed_pictures(paths, _checks.flag("recursive", recursive), out)
    folders = picture_folders(files, out)
    _refuse_outputs_over_pictures(files, folders, checked, os.path.join(out, _qelt.SUMMARY_FILE_NAME))
    check_out_dir(out)

    results: List[Tuple[str, str]] = []
    if files:
        with ExitStack() as stack:
            if client is None:
                client = local_client(stack, workers, processes)
            results = _run_pictures(client, files, folders, checked, bool(progress))
    lines = [line for line, _log in results]
    if verbose:
        sys.stderr.write("".join(log for _line, log in results))
        sys.stderr.flush()

    write_whole(os.path.join(out, _qelt.SUMMARY_FILE_NAME), "".join(line + "\n" for line in lines))
    return _table([_row(json.loads(line), folder) for line, folder in zip(lines, folders)])


