"""Two sweeps compared: their runs paired by picture and setting, the differences with intervals over pictures."""

from __future__ import annotations

import argparse
import html
import os
import sys
from typing import Any, List, Optional, Sequence

from .measures import MEASURES
from .outputs import write_file
from .results import load
from .statistics import band_text, estimate, noiseless_once, strata

__all__ = ["COMPARISON_FILE_NAME", "COMPARISON_PAGE_NAME", "compare", "main"]

COMPARISON_FILE_NAME = "comparison.csv"
COMPARISON_PAGE_NAME = "comparison.html"
# What identifies a run across two sweeps: its picture and every setting.
_KEYS = ("picture", "method", "parameter_value", "q", "connexity", "noise", "amount", "occlusions", "seed", "reference")
# What is compared: the region count, every measure, the segmentation's time.
_COMPARED = ("regions",) + MEASURES + ("seconds_segmentation",)


def compare(first: Any, second: Any, out: Any) -> Any:
    """Compare the sweep in folder ``second`` with the one in ``first``: the runs that pair up
    (same picture, same settings), and for each stratum (method, connexity, occlusion mode) and
    each measure, the means of both, the mean difference ``second - first`` over pictures with
    its 95 % bootstrap interval (resampling pictures, pairs within them) and the n of pictures
    and pairs. Writes ``comparison.csv`` and ``comparison.html`` into ``out``; returns the table.

    Raises ValueError when no run pairs up."""
    import pandas

    a, b = load(first).runs, load(second).runs
    a, b = (noiseless_once(t[t["error"] == ""]) for t in (a, b))
    keys = [key for key in _KEYS if key in a and key in b]
    measured = [name for name in _COMPARED if name in a and name in b]
    paired = pandas.merge(a[keys + measured], b[keys + measured], on=keys, suffixes=("_first", "_second"))
    if paired.empty:
        raise ValueError(f"{os.fsdecode(first)} and {os.fsdecode(second)} have no run of the same picture and settings")
    rows: List[dict] = []
    for stratum, part in strata(paired):
        for name in measured:
            both = part.dropna(subset=[name + "_first", name + "_second"])
            if both.empty:
                continue
            both = both.assign(difference=both[name + "_second"] - both[name + "_first"])
            found = estimate(both, "difference")
            rows.append(dict(**stratum, measure=name, first=estimate(both, name + "_first", "range").mean,
                             second=estimate(both, name + "_second", "range").mean, difference=found.mean,
                             low=found.low, high=found.high, pictures=found.pictures, pairs=found.runs))
    table = pandas.DataFrame(rows)
    folder = os.fsdecode(out)
    os.makedirs(folder, exist_ok=True)
    write_file(os.path.join(folder, COMPARISON_FILE_NAME), table.to_csv(index=False, float_format=repr).encode())
    write_file(os.path.join(folder, COMPARISON_PAGE_NAME),
               _page(table, os.fsdecode(first), os.fsdecode(second)).encode("utf-8", "backslashreplace"))
    return table


def _page(table: Any, first: str, second: str) -> str:
    def cell(value: Any) -> str:
        if isinstance(value, float):
            return f'<td class="number">{value:.3g}</td>'
        return f"<td>{html.escape(str(value))}</td>"

    head = "".join(f"<th>{html.escape(str(column))}</th>" for column in table.columns)
    body = "".join("<tr>" + "".join(cell(value) for value in row) + "</tr>\n"
                   for row in table.itertuples(index=False))
    caption = (f"second = {second}, first = {first}; difference = second - first over the runs that pair up "
               f"(same picture and settings): {band_text('bootstrap')} (low, high); noiseless runs counted once; "
               f"methods, connexities and occlusion modes apart; n pictures and pairs per row.")
    return ("<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>Comparison of two sweeps</title>"
            "<style>body{font-family:sans-serif;margin:2em}table{border-collapse:collapse}"
            "td,th{border:1px solid #bbb;padding:2px 6px}td.number{text-align:right}</style></head><body>\n"
            f"<h1>Comparison of two sweeps</h1>\n<p>{html.escape(caption)}</p>\n"
            f"<table>\n<thead><tr>{head}</tr></thead>\n<tbody>\n{body}</tbody>\n</table>\n</body></html>\n")


def main(argv: Optional[Sequence[str]] = None) -> int:
    """``qelt-experiment compare FIRST SECOND -o OUT``: 0 when written, 1 when a file could not
    be read or written, 2 for bad arguments or sweeps that share no run."""
    parser = argparse.ArgumentParser(prog="qelt-experiment compare",
                                     description="Compare two sweeps' runs, paired by picture and setting, and write "
                                     f"{COMPARISON_FILE_NAME} and {COMPARISON_PAGE_NAME} into OUT_DIR.")
    parser.add_argument("first", help="folder of the first sweep")
    parser.add_argument("second", help="folder of the second sweep; differences are second - first")
    parser.add_argument("-o", "--out-dir", default=".", metavar="DIR", help="folder of the comparison (default: .)")
    args = parser.parse_args(argv)
    try:
        table = compare(args.first, args.second, args.out_dir)
    except ValueError as error:
        print(f"qelt-experiment compare: {error}", file=sys.stderr)
        return 2
    except OSError as error:
        print(f"qelt-experiment compare: {error.strerror if error.filename is None else error}", file=sys.stderr)
        return 1
    try:
        print(f"qelt-experiment compare: {len(table)} rows in {os.path.join(args.out_dir, COMPARISON_FILE_NAME)}",
              flush=True)
    except OSError:
        return 1
    return 0
