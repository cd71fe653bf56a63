"""The ``qelt-dataset`` command."""

from __future__ import annotations

import argparse
import os
import sys
from contextlib import ExitStack
from typing import List, Optional, Sequence

from .. import _qelt
from .._checks import CONNEXITIES, DEFAULTS, MAX_PICTURE_PIXELS, NOISES, OCCLUSIONS
from .._cluster import WorkerStartError, connect
from .._command import print_closing_line, q_argument
from .._files import PICTURE_SUFFIXES
from ._run import WRITABLE, segment_many

__all__ = ["main"]


def _arguments(argv: Optional[Sequence[str]]) -> argparse.Namespace:
    parser = argparse.ArgumentParser(
        prog="qelt-dataset",
        description="Segment many pictures as Dask tasks; each picture's files go into OUT_DIR/<stem>/ "
        "as qelt-segment writes them, and OUT_DIR/summary.jsonl gets one line per picture.",
    )
    parser.add_argument("images", nargs="+", metavar="PICTURE",
                        help="picture files (BMP, PNG, JPEG, binary PBM/PGM/PPM) and folders; a folder gives its "
                        f"files ending in {', '.join(PICTURE_SUFFIXES)}, in name order")
    parser.add_argument("-r", "--recursive", action="store_true",
                        help="a folder also gives the pictures in its subfolders")
    parser.add_argument("-o", "--out-dir", metavar="DIR", default=".", help="folder of the results (default: .)")
    parser.add_argument("-q", "--q", metavar="VALUE", type=q_argument, default=DEFAULTS["q"],
                        help="complexity Q, a positive finite number; the larger, the stricter the merge test "
                        "(see qelt.segment) (default: %(default)g)")
    parser.add_argument("-c", "--connexity", metavar="SHAPE", choices=CONNEXITIES, default=DEFAULTS["connexity"],
                        help=f"{_alternatives(CONNEXITIES)} (default: %(default)s)")
    parser.add_argument("-n", "--noise", metavar="KIND", choices=NOISES, default=DEFAULTS["noise"],
                        help=f"{_alternatives(NOISES)} (default: %(default)s)")
    parser.add_argument("-a", "--amount", metavar="N", type=int, default=DEFAULTS["amount"],
                        help="noise amount: percentage of pixels for transmission and salt-pepper, deviation in "
                        "colour levels for normal (default: %(default)s)")
    parser.add_argument("-m", "--occlusions", metavar="MODE", choices=OCCLUSIONS, default=DEFAULTS["occlusions"],
                        help=f"{_alternatives(OCCLUSIONS)}: whether regions that do not touch may merge "
                        "(default: %(default)s)")
    parser.add_argument("--seed", metavar="N", type=int, default=DEFAULTS["seed"],
                        help="start of each picture's random stream (default: %(default)s)")
    parser.add_argument("-w", "--write", metavar="LIST", action="append",
                        help=f"files to write, a comma list of {','.join(WRITABLE)}; several -w write all they name "
                        f"(default: {','.join(DEFAULTS['write'])})")
    parser.add_argument("--region", metavar="RANK", type=int, default=DEFAULTS["region"],
                        help="size rank of the region region.png shows, 0 the largest (default: %(default)s)")
    parser.add_argument("-x", "--export-regions", action="store_true", help="also write the largest regions as TIFF")
    parser.add_argument("-j", "--jobs", metavar="N", type=int,
                        help="pictures segmented at once: worker threads (or processes) of the local cluster, "
                        "0 for one per core (default: 0)")
    parser.add_argument("--threads", metavar="N", type=int, default=1,
                        help="threads of each picture's segmentation, 0 to 1024, 0 for one per core "
                        "(default: %(default)s); the results are the same for every N")
    parser.add_argument("--processes", action="store_true",
                        help="run the local cluster's workers as processes of their own instead of threads")
    parser.add_argument("--scheduler", metavar="ADDRESS", help="run on the Dask cluster of this scheduler")
    parser.add_argument("--max-pixels", metavar="N", type=int, default=MAX_PICTURE_PIXELS,
                        help="refuse pictures of more pixels, from their headers (default: %(default)s)")
    parser.add_argument("--no-progress", action="store_true",
                        help="show no progress bar (it is shown on standard error, when that is a terminal)")
    parser.add_argument("-v", "--verbose", action="store_true",
                        help="show each picture's decoder notes and progress lines on standard error")
    parser.add_argument("--version", action="version", version=f"qelt-dataset (QELT) {_qelt.VERSION}")
    args = parser.parse_args(argv)
    if args.scheduler and (args.jobs is not None or args.processes):
        parser.error("--scheduler runs on its own cluster: -j/--jobs and --processes are for the local one")
    return args


def _union(lists: Sequence[str]) -> List[str]:
    """The names of comma lists, each once, in the order first given."""
    return list(dict.fromkeys(name for names in lists for name in names.split(",")))


def _alternatives(names: Sequence[str]) -> str:
    """``a, b or c``."""
    return f"{', '.join(names[:-1])} or {names[-1]}" if len(names) > 1 else names[0]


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
        "write": _union(args.write) if args.write else DEFAULTS["write"],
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


