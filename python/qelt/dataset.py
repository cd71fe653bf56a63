"""Segmenting many picture files as Dask tasks.

Each picture is one task: it reads the file, segments it with a random stream of its own
and writes its files exactly as ``qelt-segment`` does, into a folder named after the file's
stem. The results therefore do not depend on how many workers there are or on which worker
ran which picture.

Functions
---------
segment_many
    Segment a list of picture files, on a local cluster or on a given one.
main
    The ``qelt-dataset`` command.
"""

from __future__ import annotations

import argparse
import errno
import itertools
import json
import os
import sys
import tempfile
from contextlib import ExitStack, suppress
from typing import Any, Dict, Iterable, List, Optional, Sequence, Tuple, Union, cast

from . import _DEFAULTS, MAX_PICTURE_PIXELS, PathLike, _max_pixels, _path_bytes, _q_argument, _qelt, _settings, _threads, _whole

__all__ = ["WRITABLE", "WorkerStartError", "main", "picture_folders", "segment_many"]

#: The files a picture's run can write, by the names ``write`` takes.
WRITABLE: Tuple[str, ...] = tuple(_qelt.WRITABLE)

# The stages of a picture's run, as the summary names their seconds.
_STAGES: Tuple[str, ...] = tuple(_qelt.STAGES)

# How long a new worker process may take to start before the run gives up on it.
_PROBE_SECONDS = 60.0

# How many more times a picture's task is submitted when it ends without a result or an
# error of its own.
_RESUBMISSIONS = 3


class WorkerStartError(RuntimeError):
    """Worker processes of a local cluster cannot start; the message says why and what to do."""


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
    return list(_qelt.picture_folders([_path_bytes("paths", p) for p in paths], _path_bytes("out_dir", out_dir)))


def _write_whole(path: str, content: Union[str, bytes]) -> None:
    """Write ``content`` (text as UTF-8, or bytes) to ``path`` so that the file is complete or
    not there at all.

    The content goes to a temporary file beside ``path``, is synced, and then takes the name;
    an earlier file of that name stays until then. Raises OSError naming ``path`` and the
    system's reason.
    """
    temporary = None
    try:
        for attempt in itertools.count():
            candidate = f"{path}.part-{os.getpid()}-{attempt}"
            try:
                descriptor = os.open(candidate, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_CLOEXEC, 0o666)
            except FileExistsError:
                continue
            temporary = candidate
            break
        with os.fdopen(descriptor, "wb") as file:
            file.write(content.encode("utf-8") if isinstance(content, str) else content)
            file.flush()
            os.fsync(file.fileno())
        os.replace(temporary, path)
    except OSError as error:
        if temporary is not None:
            with suppress(OSError):
                os.unlink(temporary)
        raise OSError(error.errno, f"{path}: cannot be written ({error.strerror})") from error


def _job_settings(settings: Dict[str, Any]) -> Dict[str, Any]:
    """The settings of a dataset run as the extension's picture job takes them, checked."""
    known = {"q", "connexity", "noise", "amount", "occlusions", "seed", "write", "region", "export_regions",
             "max_pixels"}
    unknown = sorted(set(settings) - known)
    if unknown:
        raise TypeError(f"segment_many got unknown settings {', '.join(unknown)}; allowed: {', '.join(sorted(known))}")
    checked = _settings(*(settings.get(name, _DEFAULTS[name])
                          for name in ("q", "connexity", "noise", "amount", "occlusions", "seed")))
    write = settings.get("write", _DEFAULTS["write"])
    if isinstance(write, str):
        write = write.split(",")
    write = list(write)
    if not write or any(not isinstance(w, str) or w not in WRITABLE for w in write):
        raise ValueError(f"write: {write!r} is not a non-empty list of {', '.join(WRITABLE)}")
    checked["write"] = write
    checked["region"] = _whole("region", settings.get("region", _DEFAULTS["region"]), 0, 2**31 - 1)
    export = settings.get("export_regions", _DEFAULTS["export_regions"])
    if not isinstance(export, bool):
        raise TypeError(f"export_regions must be True or False; got {type(export).__name__}")
    checked["export_regions"] = export
    checked["max_pixels"] = _max_pixels(settings.get("max_pixels", MAX_PICTURE_PIXELS))
    return checked


def _segment_one(path: str, folder: str, settings: Dict[str, Any]) -> Tuple[str, str]:
    """One task: segment one picture file, write its files and return the tool's JSON line
    and the run's log (the decoder's notes and the progress lines)."""
    _ok, line, log = _qelt.segment_picture(os.fsencode(path), os.fsencode(folder), **settings)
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


def _start_probe() -> None:
    """What the probe process runs: nothing, for having got here is all it has to show."""


def _main_script() -> Optional[str]:
    """What a new worker process imports as ``__main__`` before it can work, if anything."""
    main = sys.modules.get("__main__")
    # A main run as a module (python -m) is imported by its name, a script by its path.
    name = getattr(getattr(main, "__spec__", None), "name", None)
    if name:
        return f"module {name}"
    path = getattr(main, "__file__", None)
    return None if path is None else os.fsdecode(path)


def _check_worker_processes_start() -> None:
    """Start one process as Dask starts its worker processes and see that it comes up.

    A new worker process first imports the main script of this one. When that script was
    read from standard input it cannot, and when it has no ``if __name__ == "__main__":``
    guard it starts the whole run again; Dask's workers would then be restarted without
    end. One short-lived process shows which holds, so that the run fails at once instead.

    Raises
    ------
    WorkerStartError
        If the process cannot be started, ends in failure or does not end in time.
    """
    from distributed.utils import get_mp_context

    advice = ('use worker threads (processes=False, the default), or start the run from a script file '
              'under an `if __name__ == "__main__":` guard')
    script = _main_script()
    imports = "" if script is None else f" (a new process first imports the main script, {script})"
    probe = get_mp_context().Process(target=_start_probe, name="qelt worker start probe", daemon=True)
    try:
        probe.start()
    except RuntimeError as error:
        # This process is itself a new process importing a main script without a guard.
        raise WorkerStartError("worker processes could not start: this process is a new one still importing the "
                               f"main script, which asks for worker processes again; {advice}") from error
    except OSError as error:
        raise WorkerStartError(f"worker processes could not start: {error.strerror}; {advice}") from error
    probe.join(_PROBE_SECONDS)
    if probe.exitcode == 0:
        return
    if probe.exitcode is None:
        probe.kill()
        probe.join()
        ending = f"did not start within {_PROBE_SECONDS:g} s"
    elif probe.exitcode < 0:
        ending = f"was ended by signal {-probe.exitcode} while starting"
    else:
        ending = f"ended with status {probe.exitcode} while starting"
    raise WorkerStartError(f"worker processes could not start: a new process {ending}{imports}; {advice}")


def _local_client(stack: ExitStack, workers: Optional[int], processes: bool) -> Any:
    """A client of a new cluster on this machine: worker threads of this process, or worker processes.

    The threads share one worker in this process, reached without a socket; worker processes
    talk to the scheduler over the loopback. Either way the HTTP servers of the scheduler
    and the workers listen on the loopback only, on ports of the system's choice.
    """
    from dask.distributed import Client, LocalCluster

    count = workers or os.cpu_count() or 1
    if processes:
        _check_worker_processes_start()
    # The workers' scratch space goes with the cluster.
    scratch = stack.enter_context(tempfile.TemporaryDirectory(prefix="qelt-dask-"))
    common = {"dashboard_address": "127.0.0.1:0", "worker_dashboard_address": "127.0.0.1:0",
                "local_directory": scratch}
    if processes:
        cluster = LocalCluster(n_workers=count, threads_per_worker=1, processes=True, host="127.0.0.1", **common)
    else:
        cluster = LocalCluster(n_workers=1, threads_per_worker=count, processes=False, **common)
    stack.enter_context(cluster)
    return stack.enter_context(Client(cluster))


def _check_out_dir(out: str) -> None:
    """Make the output folder if it is missing and see that files can be made in it.

    Raises OSError naming the folder and the system's reason, before any picture runs.
    """
    try:
        if os.path.lexists(out) and not os.path.isdir(out):
            raise NotADirectoryError(errno.ENOTDIR, os.strerror(errno.ENOTDIR))
        os.makedirs(out, exist_ok=True)
        descriptor, trial = tempfile.mkstemp(prefix=".qelt-check-", dir=out)
        try:
            os.close(descriptor)
        finally:
            os.unlink(trial)
    except OSError as error:
        raise OSError(error.errno, f"{out}: {error.strerror}") from error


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

    def submit(index: int) -> Any:
        # Larger files go first, so that the longest pictures do not start last.
        return client.submit(_segment_one, files[index], folders[index], settings, pure=False,
                             priority=_file_size(files[index]))

    first = [submit(index) for index in range(len(files))]
    picture_of = {future.key: index for index, future in enumerate(first)}
    submissions = [1] * len(files)
    lines: List[Optional[Tuple[str, str]]] = [None] * len(files)
    with _ProgressBar(len(files), progress) as bar:
        done = as_completed(first)
        for future in done:
            index = picture_of.pop(future.key)
            try:
                lines[index] = future.result()
            except Exception as failure:
                # Only an error of the task's own is the picture's; anything else is retried.
                if future.status != "error" and submissions[index] <= _RESUBMISSIONS:
                    submissions[index] += 1
                    again = submit(index)
                    picture_of[again.key] = index
                    done.add(again)
                    continue
                lines[index] = (_failure_line(files[index], failure), "")
            bar.advance()
    # Every picture got its line above.
    return cast(List[Tuple[str, str]], lines)


class _ProgressBar:
    """A bar of the pictures (or other units) done on standard error, redrawn in place and
    cleared at the end; nothing when it is not shown."""

    def __init__(self, total: int, shown: bool, unit: str = "pictures") -> None:
        self._total = total
        self._unit = unit
        self._done = 0
        self._shown = shown

    def __enter__(self) -> "_ProgressBar":
        self._draw()
        return self

    def advance(self) -> None:
        self._done += 1
        self._draw()

    def _draw(self) -> None:
        if not self._shown:
            return
        width = 30
        filled = width * self._done // max(self._total, 1)
        sys.stderr.write(f"\r[{'#' * filled}{' ' * (width - filled)}] {self._done}/{self._total} {self._unit}")
        sys.stderr.flush()

    def __exit__(self, *_: Any) -> None:
        if self._shown:
            sys.stderr.write("\r\033[K")
            sys.stderr.flush()


def segment_many(
    paths: Iterable[PathLike],
    out_dir: PathLike,
    *,
    client: Any = None,
    workers: Optional[int] = None,
    processes: bool = False,
    progress: Optional[bool] = None,
    verbose: bool = False,
    threads: int = 1,
    **settings: Any,
) -> Any:
    """Segment many picture files as Dask tasks, one task per picture.

    Each picture's files go into ``out_dir/<stem>/`` (numbered on when stems clash) under
    the names ``qelt-segment`` gives them, and ``out_dir/summary.jsonl`` gets one line per
    picture in the order given: the line ``qelt-segment --json`` prints for it. A picture
    that fails becomes a row with its error; the others go on. A picture whose worker is
    lost (its process killed, for instance) is run again on another, so only a failure of
    the picture's own run fails it.

    Parameters
    ----------
    paths : iterable of str, bytes or os.PathLike
        The picture files (BMP, PNG, JPEG, binary PBM/PGM/PPM); any name a Linux path can
        hold. In the summary, bytes of a name that are not UTF-8 are written ``\\udcXX``,
        which ``json.loads`` reads back as ``os.fsdecode`` gives the name.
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
        core. Ignored with a client.
    processes : bool, default False
        Run the local cluster's workers as processes of their own. Each new process first
        imports the main script, so a script that asks for them must be a file with an
        ``if __name__ == "__main__":`` guard. Ignored with a client.
    progress : bool, optional
        Show a bar of the pictures done on standard error while they are segmented; by
        default only when standard error is a terminal.
    verbose : bool, default False
        Show each picture's log on standard error when the run ends, in the order given:
        what the decoder said (for instance a note on a colour profile) and the
        segmentation's progress lines. Decoder messages that mean damaged data fail the
        picture whatever this says.
    threads : int, default 1
        Threads of each picture's run, 0 to 1024, 0 for one per core. One by default, since
        the workers already segment several pictures at once; the results are the same for
        every number.
    **settings
        ``q``, ``connexity``, ``noise``, ``amount``, ``occlusions``, ``seed`` as for
        :func:`qelt.segment`; ``write``, the files to write (a list or a comma-separated
        string of segments, mean, noisy, region, labels; default segments and labels);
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
        If a setting is unknown, of the wrong type or out of range.
    OSError
        If ``out_dir`` is not a folder, cannot be made or takes no new file (read-only, for
        instance), found before any picture runs; or if ``summary.jsonl`` cannot be
        written. The message names the folder or file and the system's reason. Files that a
        picture cannot write fail that picture's row instead.
    WorkerStartError
        If ``processes`` is asked for and worker processes cannot start, as when the
        script was read from standard input or lacks the ``__main__`` guard; found within
        seconds by starting one process first.
    """
    checked = _job_settings(settings)
    checked["threads"] = _threads(threads)
    if workers is not None:
        _whole("workers", workers, 0, 4096)
    if progress is None:
        progress = sys.stderr.isatty()
    if not isinstance(processes, bool):
        raise TypeError(f"processes must be True or False; got {type(processes).__name__}")
    files = [os.fsdecode(_path_bytes("paths", p)) for p in paths]
    out = os.fsdecode(_path_bytes("out_dir", out_dir))
    _check_out_dir(out)
    folders = picture_folders(files, out)

    results: List[Tuple[str, str]] = []
    if files:
        with ExitStack() as stack:
            if client is None:
                client = _local_client(stack, workers, processes)
            results = _run_pictures(client, files, folders, checked, bool(progress))
    lines = [line for line, _log in results]
    if verbose:
        sys.stderr.write("".join(log for _line, log in results))
        sys.stderr.flush()

    _write_whole(os.path.join(out, _qelt.SUMMARY_FILE_NAME), "".join(line + "\n" for line in lines))
    return _table([_row(json.loads(line), folder) for line, folder in zip(lines, folders)])


def _arguments(argv: Optional[Sequence[str]]) -> argparse.Namespace:
    parser = argparse.ArgumentParser(
        prog="qelt-dataset",
        description="Segment many pictures as Dask tasks; each picture's files go into OUT_DIR/<stem>/ "
        "as qelt-segment writes them, and OUT_DIR/summary.jsonl gets one line per picture.",
    )
    parser.add_argument("images", nargs="+", help="picture files (BMP, PNG, JPEG, binary PBM/PGM/PPM)")
    parser.add_argument("-o", "--out-dir", default=".", help="folder of the results (default: .)")
    parser.add_argument("-q", "--q", type=_q_argument, default=_DEFAULTS["q"],
                        help="complexity Q, a positive finite number; the larger, the stricter the merge test "
                        "(see qelt.segment) (default: %(default)g)")
    parser.add_argument("-c", "--connexity", choices=_qelt.CONNEXITIES, default=_DEFAULTS["connexity"])
    parser.add_argument("-n", "--noise", choices=_qelt.NOISES, default=_DEFAULTS["noise"])
    parser.add_argument("-a", "--amount", type=int, default=_DEFAULTS["amount"],
                        help="noise amount (default: %(default)s)")
    parser.add_argument("-m", "--occlusions", choices=_qelt.OCCLUSIONS, default=_DEFAULTS["occlusions"])
    parser.add_argument("-x", "--export-regions", action="store_true", help="also write the largest regions as TIFF")
    parser.add_argument("-w", "--write", default=",".join(_DEFAULTS["write"]),
                        help=f"files to write, of {','.join(WRITABLE)} (default: %(default)s)")
    parser.add_argument("--region", type=int, default=_DEFAULTS["region"], help="size rank of the region region.png shows")
    parser.add_argument("--max-pixels", type=int, default=MAX_PICTURE_PIXELS,
                        help="refuse pictures of more pixels, from their headers (default: %(default)s)")
    parser.add_argument("--seed", type=int, default=_DEFAULTS["seed"],
                        help="start of each picture's random stream (default: %(default)s)")
    parser.add_argument("--scheduler", metavar="ADDRESS", help="run on the Dask cluster of this scheduler")
    parser.add_argument("-j", "--workers", type=int,
                        help="worker threads (or processes) of the local cluster, 0 for one per core "
                        "(default: one per core)")
    parser.add_argument("--processes", action="store_true",
                        help="run the local cluster's workers as processes of their own instead of threads")
    parser.add_argument("--no-progress", action="store_true",
                        help="show no progress bar (it is shown on standard error, when that is a terminal)")
    parser.add_argument("-v", "--verbose", action="store_true",
                        help="show each picture's decoder notes and progress lines on standard error")
    parser.add_argument("--version", action="version", version=f"qelt-dataset (QELT) {_qelt.VERSION}")
    args = parser.parse_args(argv)
    if args.scheduler and (args.workers is not None or args.processes):
        parser.error("--scheduler runs on its own cluster: -j/--workers and --processes are for the local one")
    return args


def main(argv: Optional[Sequence[str]] = None) -> int:
    """Run the ``qelt-dataset`` command.

    Parameters
    ----------
    argv : sequence of str, optional
        The arguments after the program's name; by default those of the process.

    Returns
    -------
    int
        0 when every picture was segmented, 1 when some failed, 2 for bad arguments.
    """
    args = _arguments(argv)
    settings = {
        "q": args.q,
        "connexity": args.connexity,
        "noise": args.noise,
        "amount": args.amount,
        "occlusions": args.occlusions,
        "export_regions": args.export_regions,
        "write": args.write,
        "region": args.region,
        "seed": args.seed,
        "max_pixels": args.max_pixels,
    }
    with ExitStack() as stack:
        client = None
        if args.scheduler:
            from dask.distributed import Client

            client = stack.enter_context(Client(args.scheduler))
        try:
            table = segment_many(
                args.images,
                args.out_dir,
                client=client,
                workers=args.workers,
                processes=args.processes,
                progress=False if args.no_progress else None,
                verbose=args.verbose,
                **settings,
            )
        except (TypeError, ValueError) as error:
            print(f"qelt-dataset: {error}", file=sys.stderr)
            return 2
        except WorkerStartError as error:
            print(f"qelt-dataset: {error}", file=sys.stderr)
            return 1
        except OSError as error:
            reason = error.strerror if error.filename is None else f"{error.filename}: {error.strerror}"
            print(f"qelt-dataset: {reason}", file=sys.stderr)
            return 1
    rows = table.to_dict("records") if hasattr(table, "to_dict") else table
    failed = [row for row in rows if row["error"]]
    for row in failed:
        print(f"qelt-dataset: {row['error']}", file=sys.stderr)
    if not _print_closing_line("qelt-dataset", f"{len(rows) - len(failed)} of {len(rows)} pictures segmented; "
                               f"summary in {os.path.join(args.out_dir, _qelt.SUMMARY_FILE_NAME)}"):
        return 1
    return 1 if failed else 0


def _print_closing_line(command: str, line: str) -> bool:
    """Print a command's closing line on standard output; False, said on standard error, when
    it cannot be written."""
    try:
        print(line, flush=True)
    except OSError as error:
        print(f"{command}: standard output: {error.strerror}", file=sys.stderr)
        # What is left in the buffer goes nowhere, so that the flush at exit cannot fail again.
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        return False
    return True


if __name__ == "__main__":
    sys.exit(main())
