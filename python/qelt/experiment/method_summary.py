"""The report's comparison of the methods: means over pictures per method and parameter value, and ODS/OIS."""

from __future__ import annotations

import html
from typing import Any, List

from .statistics import band_text, estimate, noiseless_once, ods_ois

__all__ = ["methods_section"]

# The columns of the comparison, with their headers.
_SHOWN = (("regions", "regions"), ("vi_split", "VI split"), ("vi_merge", "VI merge"),
          ("adapted_rand_error", "adapted Rand error"), ("boundary_f", "boundary F"),
          ("segmentation_covering", "covering"), ("probabilistic_rand_index", "PRI"),
          ("undersegmentation_error", "UE"), ("achievable_segmentation_accuracy", "ASA"),
          ("seconds_segmentation", "seconds"))


def _number(value: Any) -> str:
    return "" if value != value else f"{value:.3g}" if isinstance(value, float) else html.escape(str(value))


def _table(header: List[str], rows: List[List[Any]]) -> str:
    head = "".join(f"<th>{html.escape(h)}</th>" for h in header)
    body = "".join("<tr>" + "".join(f"<td>{_number(v)}</td>" for v in row) + "</tr>\n" for row in rows)
    return f'<table class="sortable">\n<thead><tr>{head}</tr></thead>\n<tbody>\n{body}</tbody>\n</table>\n'


def methods_section(table: Any) -> str:
    """The section comparing the sweep's methods; empty when QELT ran alone."""
    if "method" not in table or table["method"].nunique() < 2:
        return ""
    good = noiseless_once(table[table["error"] == ""])
    if good.empty:
        return ""
    shown = [(name, title) for name, title in _SHOWN if name in good and good[name].notna().any()]
    rows = []
    keys = ["method", "parameter", "parameter_value", "noise", "amount"]
    for values, part in good.groupby(keys, sort=False, dropna=False):
        cells = list(values) + [part["picture"].nunique(), len(part)]
        for name, _ in shown:
            present = part[part[name].notna()]
            cells.append(estimate(present, name, "range").mean if not present.empty else float("nan"))
        rows.append(cells)
    parts = ["<h2>Methods</h2>\n<p>Each method at each value of its parameter (Q for QELT), each noise model and "
             "amount: means over pictures, each the mean of its runs; noiseless runs counted once; n pictures "
             f"and runs. The plots' bands are {html.escape(band_text('bootstrap'))}.</p>\n",
             _table(["method", "parameter", "value", "noise", "amount", "n pictures", "n runs"]
                    + [title for _, title in shown], rows)]
    if {"boundary_matched", "truth_boundary_pixels"} <= set(good) and good["boundary_matched"].notna().any():
        summary = ods_ois(good)
        parts.append("<h3>Boundary benchmark: ODS and OIS</h3>\n<p>ODS: the F of the boundary pixels counted over "
                     "every picture at the one parameter value best for the set; OIS: each picture at its own "
                     "best value. Per method, connexity and occlusion mode, noise model and amount.</p>\n")
        parts.append(_table(list(summary.columns), summary.values.tolist()))
    return "".join(parts)
