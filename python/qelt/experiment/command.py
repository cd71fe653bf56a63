"""The ``qelt-experiment`` command."""

from __future__ import annotations

import argparse
import os
import sys
from contextlib import ExitStack
from typing import Any, Dict, List, Optional, Sequence, Tuple

from .. import _qelt
from .._checks import CONNEXITIES, MAX_PICTURE_PIXELS, NOISES, OCCLUSIONS
from .._checks import DEFAULTS as _DEFAULTS
from .._cluster import connect
from .._command import print_closing_line as _print_closing_line
from .._command import q_argument as _q_argument
from .outputs import remove_on_stop
from .plots import INTERVALS
from .report import REPORT_FILE_NAME
from .sweep import KEEPABLE, run
from .table import SETTINGS, TABLE_FILE_NAME

__all__ = ["main"]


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
            chosen[name] = _q_argument(value) if name == "q" else int(value) if name in ("amount", "seed") \
                else value.strip()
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
    parser.add_argument("pictures", nargs="+", help="picture files, or folders of picture files (not their subfolders)")
    parser.add_argument("-o", "--out-dir", default=".", help="folder of the results (default: %(default)s)")
    # String defaults go through the option's type, and --help shows them as typed.
    parser.add_argument("--q", type=_values(_q_argument), default=f"{_DEFAULTS['q']:g}",
                        help="Q values, each a positive finite number; the larger, the stricter the merge test "
                        "(see qelt.segment) (default: %(default)s)")
    parser.add_argument("--connexity", type=_values(str, CONNEXITIES), default=_DEFAULTS["connexity"],
                        help=f"of {','.join(CONNEXITIES)} (default: %(default)s)")
    parser.add_argument("--noise", type=_values(str, NOISES), default=_DEFAULTS["noise"],
                        help=f"of {','.join(NOISES)} (default: %(default)s)")
    parser.add_argument("--amount", type=_values(int), default=str(_DEFAULTS["amount"]),
                        help="noise amounts: percent of pixels, the deviation for normal noise; amount 0 is the "
                        "noiseless run, run once (default: %(default)s)")
    parser.add_argument("--occlusions", type=_values(str, OCCLUSIONS), default=_DEFAULTS["occlusions"],
                        help=f"of {','.join(OCCLUSIONS)} (default: %(default)s)")
    parser.add_argument("--seeds", type=_values(int), default=str(_DEFAULTS["seed"]),
                        help="seeds of the noise (default: %(default)s)")
    parser.add_argument("--truth", metavar="DIR", help="folder of ground-truth label maps NAME.npy or NAME.png, NAME "
                        "the name a picture's results are filed under (photo, photo-2); by default each run is "
                        "compared with its settings without noise")
    parser.add_argument("--keep", type=_values(str, KEEPABLE), default=[],
                        help=f"files to write for every run, of {','.join(KEEPABLE)} (default: none)")
    parser.add_argument("--strip", type=_strip_option, metavar="SETTING=VALUE,...",
                        help="settings of the report's thumbnails (default: middle Q, last noise, largest amount)")
    parser.add_argument("--band", choices=INTERVALS, default=INTERVALS[0],
                        help="what the plots' bands show around each mean: its 95%% bootstrap interval, or the "
                        "range from the least to the most (default: %(default)s)")
    parser.add_argument("--resume", action="store_true",
                        help="keep the rows already in OUT_DIR from the same pictures, truth maps and kept files, "
                        "and run the rest")
    parser.add_argument("--max-pixels", type=int, default=MAX_PICTURE_PIXELS,
                        help="refuse pictures of more pixels, from their headers (default: %(default)s)")
    parser.add_argument("--scheduler", metavar="ADDRESS", help="run on the Dask cluster of this scheduler")
    parser.add_argument("-j", "--jobs", dest="workers", type=int, metavar="N",
                        help="runs at once: worker threads of the local cluster, 0 for one per core "
                        "(default: one per core)")
    parser.add_argument("--threads", type=int, default=1, metavar="N",
                        help="threads of each run, 0 for one per core (default: %(default)s)")
    parser.add_argument("--no-progress", action="store_true",
                        help="show no progress bar (it is shown on standard error, when that is a terminal)")
    parser.add_argument("--version", action="version", version=f"qelt-experiment (QELT) {_qelt.VERSION}")
    args = parser.parse_args(argv)
    if args.scheduler and args.workers is not None:
        parser.error("--scheduler runs on its own cluster: -j/--jobs is for the local one")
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
    call = ["qelt-experiment", *(sys.argv[1:] if argv is None else argv)]
    # A stop removes the files half written; the journal keeps the finished runs for --resume.
    remove_on_stop(args.out_dir)
    with ExitStack() as stack:
        try:
            client = connect(stack, args.scheduler) if args.scheduler else None
            table = run(args.pictures, args.out_dir, q=args.q, connexity=args.connexity, noise=args.noise,
                        amount=args.amount, occlusions=args.occlusions, seed=args.seeds, truth=args.truth,
                        keep=args.keep, strip=args.strip, resume=args.resume, client=client, workers=args.workers,
                        progress=False if args.no_progress else None, max_pixels=args.max_pixels,
                        threads=args.threads, interval=args.band, call=call)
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
