"""The ``qelt-dataset`` command."""

from __future__ import annotations

import argparse
import os
import sys
from contextlib import ExitStack
from typing import Optional, Sequence

from .. import _qelt
from .._cluster import WorkerStartError, connect
from .._command import print_closing_line
from .._files import PICTURE_SUFFIXES
from .._setting_table import add_options
from ._run import segment_many

__all__ = ["main"]


def argument_parser() -> argparse.ArgumentParser:
    """The command's options, as its --help lists them."""
    parser = argparse.ArgumentParser(
        prog="qelt-dataset",
        description="Segment many pictures as Dask tasks; each picture's files go into OUT_DIR/<stem>/ "
        "as qelt-segment writes them, and OUT_DIR/summary.jsonl gets one line per picture.",
    )
    parser.add_argument("images", nargs="+", metavar="PICTURE",
                        help="picture files (BMP, PNG, JPEG, TIFF, GIF, WebP, binary PBM/PGM/PPM) and folders; a folder gives its "
                        f"files ending in {', '.join(PICTURE_SUFFIXES)}, in name order")
    # The options qelt-segment also takes, as it takes them; a picture runs on one thread by
    # default, as the workers already run pictures side by side.
    add_options(parser, ["recursive", "out-dir", "q", "connexity", "noise", "amount", "occlusions", "seed", "write",
                         "region", "export-regions", "jobs", "threads"],
                defaults={"out-dir": ".", "jobs": None, "threads": 1},
                helps={"out-dir": "folder of the results (default: .)",
                       "jobs": "pictures segmented at once: worker threads (or processes) of the local cluster, "
                               "0 for one per core this process may use: those of its affinity mask, within its CPU "
                               "quota (default: 0)",
                       "threads": "threads of each picture's segmentation, {lowest} to {highest}, 0 for one per "
                                  "core it may use (default: {default}); the results are the same for every N"})
    parser.add_argument("--processes", action="store_true",
                        help="run the local cluster's workers as processes of their own instead of threads")
    parser.add_argument("--scheduler", metavar="ADDRESS", help="run on the Dask cluster of this scheduler")
    add_options(parser, ["max-pixels"])
    parser.add_argument("--no-progress", action="store_true",
                        help="show no progress bar (it is shown on standard error, when that is a terminal)")
    add_options(parser, ["verbose"])
    parser.add_argument("--version", action="version", version=f"qelt-dataset (QELT) {_qelt.VERSION}")
    return parser


def _arguments(argv: Optional[Sequence[str]]) -> argparse.Namespace:
    parser = argument_parser()
    args = parser.parse_args(argv)
    if args.scheduler and (args.jobs is not None or args.processes):
        parser.error("--scheduler runs on its own cluster: -j/--jobs and --processes are for the local one")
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
        try:
            client = connect(stack, args.scheduler) if args.scheduler else None
            table = segment_many(
                args.images,
                args.out_dir,
                client=client,
                workers=args.jobs,
                processes=args.processes,
                recursive=args.recursive,
                threads=args.threads,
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
    if not print_closing_line("qelt-dataset", f"{len(rows) - len(failed)} of {len(rows)} pictures segmented; "
                               f"summary in {os.path.join(args.out_dir, _qelt.SUMMARY_FILE_NAME)}"):
        return 1
    return 1 if failed else 0


