"""The ``qelt-dataset`` command."""

from __future__ import annotations

import argparse
import os
import sys
from contextlib import ExitStack
from typing import Optional, Sequence

from .. import _qelt
from .._checks import DEFAULTS, MAX_PICTURE_PIXELS
from .._cluster import WorkerStartError
from .._command import print_closing_line
from ._run import WRITABLE, segment_many

__all__ = ["main"]


def _arguments(argv: Optional[Sequence[str]]) -> argparse.Namespace:
    parser = argparse.ArgumentParser(
        prog="qelt-dataset",
        description="Segment many pictures as Dask tasks; each picture's files go into OUT_DIR/<stem>/ "
        "as qelt-segment writes them, and OUT_DIR/summary.jsonl gets one line per picture.",
    )
    parser.add_argument("images", nargs="+", help="picture files (BMP, PNG, JPEG, binary PBM/PGM/PPM)")
    parser.add_argument("-o", "--out-dir", default=".", help="folder of the results (default: .)")
    parser.add_argument("-q", "--q", type=float, default=DEFAULTS["q"], help="complexity Q (default: %(default)g)")
    parser.add_argument("-c", "--connexity", choices=_qelt.CONNEXITIES, default=DEFAULTS["connexity"])
    parser.add_argument("-n", "--noise", choices=_qelt.NOISES, default=DEFAULTS["noise"])
    parser.add_argument("-a", "--amount", type=int, default=DEFAULTS["amount"],
                        help="noise amount (default: %(default)s)")
    parser.add_argument("-m", "--occlusions", choices=_qelt.OCCLUSIONS, default=DEFAULTS["occlusions"])
    parser.add_argument("-x", "--export-regions", action="store_true", help="also write the largest regions as TIFF")
    parser.add_argument("-w", "--write", default=",".join(DEFAULTS["write"]),
                        help=f"files to write, of {','.join(WRITABLE)} (default: %(default)s)")
    parser.add_argument("--region", type=int, default=DEFAULTS["region"],
                        help="size rank of the region region.png shows")
    parser.add_argument("--max-pixels", type=int, default=MAX_PICTURE_PIXELS,
                        help="refuse pictures of more pixels, from their headers (default: %(default)s)")
    parser.add_argument("--seed", type=int, default=DEFAULTS["seed"],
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
    if not print_closing_line("qelt-dataset", f"{len(rows) - len(failed)} of {len(rows)} pictures segmented; "
                               f"summary in {os.path.join(args.out_dir, _qelt.SUMMARY_FILE_NAME)}"):
        return 1
    return 1 if failed else 0


