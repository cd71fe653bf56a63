"""The ``qelt-experiment`` command."""

from __future__ import annotations

import argparse
import os
import sys
from contextlib import ExitStack
from typing import Any, Dict, List, Optional, Sequence

from .. import _qelt
from .._cluster import connect
from .._command import print_closing_line as _print_closing_line
from .._setting_table import add_options, value_type
from .outputs import remove_on_stop
from .measures import IGNORE
from .methods import METHODS
from .statistics import INTERVALS, STRATA
from .report import REPORT_FILE_NAME
from .sweep import KEEPABLE, run
from .table import SETTINGS, TABLE_FILE_NAME

__all__ = ["main"]


def _kept(text: str) -> List[str]:
    """``--keep labels,mean`` as the names of the files to keep."""
    names = [name.strip() for name in text.split(",")]
    for name in names:
        if name not in KEEPABLE:
            raise argparse.ArgumentTypeError(f"{name!r} is not one of {', '.join(KEEPABLE)}")
    return names


def _strip_option(text: str) -> Dict[str, Any]:
    """``--strip q=32,noise=normal,amount=20`` as settings."""
    chosen: Dict[str, Any] = {}
    for item in text.split(","):
        name, equals, value = item.partition("=")
        name = name.strip()
        if not equals or name not in SETTINGS:
            raise argparse.ArgumentTypeError(f"{item!r} is not SETTING=VALUE with a setting of {', '.join(SETTINGS)}")
        chosen[name] = value_type(name)(value.strip())
    return chosen


def _pooled(text: str) -> List[str]:
    names = [name.strip() for name in text.split(",")]
    for name in names:
        if name not in STRATA:
            raise argparse.ArgumentTypeError(f"{name!r} is not one of {', '.join(STRATA)}")
    return names


def argument_parser() -> argparse.ArgumentParser:
    """The command's options, as its --help lists them."""
    parser = argparse.ArgumentParser(
        prog="qelt-experiment",
        description="Run a sweep of segmentation settings over pictures as Dask tasks, measure each run's "
        "agreement with a reference, and write runs.csv, plots and report.html into OUT_DIR. Lists are "
        "comma-separated.",
    )
    parser.add_argument("pictures", nargs="+", help="picture files, or folders of picture files (not their subfolders)")
    add_options(parser, ["out-dir"], defaults={"out-dir": "."},
                helps={"out-dir": "folder of the results (default: .)"})
    # The settings swept, each a comma list of values as qelt-segment takes one, with its short names.
    add_options(parser, SETTINGS, swept=SETTINGS, spelled={"seed": "seeds"},
                helps={"amount": "{help}; amount 0 is the noiseless run, run once"})
    parser.add_argument("--truth", metavar="DIR", help="folder of ground-truth label maps NAME.npy or NAME.png, NAME "
                        "the name a picture's results are filed under (photo, photo-2), or several: the maps in "
                        "the folder NAME, or NAME.1.npy, NAME.2.png ...; by default each run is compared with its "
                        "settings without noise")
    parser.add_argument("--method", action="append", metavar="METHOD[:PARAMETER=V,...]",
                        help="a method to run, again for each one: " + ", ".join(
                            # Every method, whatever imports here, so that the help is the same on every machine.
                            f"{name} ({kind.parameter}{'; where cv2.ximgproc imports' if name == 'opencv' else ''})"
                            for name, kind in METHODS.items())
                        + "; qelt's values are the Qs (default: qelt)")
    parser.add_argument("--labels", metavar="DIR", help="folder of label maps made elsewhere, NAME.npy or NAME.png, "
                        "scored against the truth maps as method labels")
    parser.add_argument("--ignore", type=int, default=IGNORE, metavar="N",
                        help="the label of truth-map pixels that no measure counts (default: %(default)s)")
    parser.add_argument("--pool", type=_pooled, default=(), metavar="SETTING,...",
                        help=f"what the plots may pool, of {','.join(STRATA)} (default: none; each is drawn apart)")
    parser.add_argument("--keep", type=_kept, default=[],
                        help=f"files to write for every run, of {','.join(KEEPABLE)} (default: none)")
    parser.add_argument("--strip", type=_strip_option, metavar="SETTING=VALUE,...",
                        help="settings of the report's thumbnails (default: middle Q, last noise, largest amount)")
    parser.add_argument("--band", choices=INTERVALS, default=INTERVALS[0],
                        help="what the plots' bands show around each mean: its 95%% bootstrap interval, or the "
                        "range from the least to the most (default: %(default)s)")
    parser.add_argument("--resume", action="store_true",
                        help="keep the rows already in OUT_DIR from the same pictures, truth maps and kept files, "
                        "and run the rest")
    add_options(parser, ["max-pixels"])
    parser.add_argument("--scheduler", metavar="ADDRESS", help="run on the Dask cluster of this scheduler")
    add_options(parser, ["jobs", "threads"], defaults={"jobs": None, "threads": 1},
                helps={"jobs": "runs at once: worker threads of the local cluster, 0 for one per core this process "
                               "may use: those of its affinity mask, within its CPU quota (default: one per core)",
                       "threads": "threads of each run, {lowest} to {highest}, 0 for one per core it may use "
                                  "(default: {default}); the results are the same for every N"})
    parser.add_argument("--no-progress", action="store_true",
                        help="show no progress bar (it is shown on standard error, when that is a terminal)")
    parser.add_argument("--version", action="version", version=f"qelt-experiment (QELT) {_qelt.VERSION}")
    return parser


def _arguments(argv: Optional[Sequence[str]]) -> argparse.Namespace:
    parser = argument_parser()
    args = parser.parse_args(argv)
    if args.scheduler and args.jobs is not None:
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
    arguments = list(sys.argv[1:] if argv is None else argv)
    if arguments[:1] == ["compare"]:
        from .comparison import main as compare_main

        return compare_main(arguments[1:])
    args = _arguments(argv)
    call = ["qelt-experiment", *(sys.argv[1:] if argv is None else argv)]
    # A stop removes the files half written; the journal keeps the finished runs for --resume.
    remove_on_stop(args.out_dir)
    with ExitStack() as stack:
        try:
            client = connect(stack, args.scheduler) if args.scheduler else None
            table = run(args.pictures, args.out_dir, q=args.q, connexity=args.connexity, noise=args.noise,
                        amount=args.amount, occlusions=args.occlusions, seed=args.seeds, truth=args.truth,
                        keep=args.keep, strip=args.strip, resume=args.resume, client=client, workers=args.jobs,
                        progress=False if args.no_progress else None, max_pixels=args.max_pixels,
                        threads=args.threads, interval=args.band, call=call, method=args.method,
                        labels=args.labels, ignore=args.ignore, pooled=args.pool)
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
