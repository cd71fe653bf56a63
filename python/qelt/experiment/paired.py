"""The report's paired differences: two settings or two methods on the same pictures, with
intervals that resample the pictures."""

from __future__ import annotations

import html
from typing import Any, Dict, List, Tuple

from .statistics import noiseless_once, ods_ois, paired_difference
from .summary import three
from .table import q_text

__all__ = ["COMPARED", "paired_differences", "paired_section"]

#: The measures whose paired differences the page shows, with their headers: boundary F, and
#: the variation of information (split plus merge, in bits).
COMPARED: Tuple[Tuple[str, str], ...] = (("boundary_f", "boundary F"), ("vi", "VI (bits)"))
# QELT's settings whose values are compared with the first one swept, each with the other one
# held at each of its values.
_SETTINGS = (("connexity", "occlusions"), ("occlusions", "connexity"))


def _best(runs: Any) -> Dict[Tuple[str, str, Any], Any]:
    """The parameter value of each method (QELT's Q) best for the set at each noise model and
    amount: that of the boundary benchmark's ODS when the runs hold its counts, otherwise the
    highest mean boundary F over the pictures."""
    best: Dict[Tuple[str, str, Any], Any] = {}
    summary = ods_ois(runs, ["connexity", "occlusions"])
    for row in summary.itertuples(index=False):
        best[(row.method, row.noise, row.amount)] = row.ods_value
    for (method, noise, amount), part in runs.groupby(["method", "noise", "amount"], sort=False):
        if (method, noise, amount) not in best and part["boundary_f"].notna().any():
            means = part.groupby(["parameter_value", "picture"])["boundary_f"].mean().groupby(level=0).mean()
            best[(method, noise, amount)] = means.idxmax()
    return best


def paired_differences(table: Any) -> List[Dict[str, Any]]:
    """The paired differences of the page, as rows: for QELT, each connexity and occlusion mode
    against the first one swept, the other setting held at each of its values, paired by
    picture, Q, noise model, amount and seed; and each other method at its best parameter
    value against QELT at its best Q (of the first connexity and occlusion mode swept), paired
    by picture, noise model, amount and seed. Per noise model and amount; each measure's
    ``second - first`` mean over pictures with its bootstrap interval and n pictures."""
    good = table[table["error"] == ""] if "error" in table else table
    if good.empty:
        return []
    good = noiseless_once(good.assign(vi=good["vi_split"] + good["vi_merge"]))
    if "method" not in good:
        good = good.assign(method="qelt", parameter_value=good["q"])
    qelt = good[good["method"] == "qelt"]
    comparisons: List[Tuple[Dict[str, Any], Any, str, Any, Any, List[str]]] = []
    for setting, held in _SETTINGS:
        values = list(dict.fromkeys(qelt[setting]))
        for other in values[1:]:
            for kept in dict.fromkeys(qelt[held]):
                part = qelt[qelt[held] == kept]
                labels = {"compared": f"{setting} {other}", "against": f"{setting} {values[0]}",
                          "held": f"{held} {kept}"}
                comparisons.append((labels, part, setting, values[0], other, ["q", "seed"]))
    others = [m for m in dict.fromkeys(good["method"]) if m != "qelt"]
    if others and not qelt.empty:
        connexity, occlusions = qelt["connexity"].iloc[0], qelt["occlusions"].iloc[0]
        first = qelt[(qelt["connexity"] == connexity) & (qelt["occlusions"] == occlusions)]
        best = _best(_concat([first, good[good["method"] != "qelt"]]))
        for method in others:
            chosen = []
            for (name, noise, amount), value in best.items():
                if name in ("qelt", method):
                    runs = first if name == "qelt" else good[good["method"] == method]
                    chosen.append(runs[(runs["noise"] == noise) & (runs["amount"] == amount)
                                       & (runs["parameter_value"] == value)])
            labels = {"compared": f"{method} at its best value", "against": "qelt at its best Q",
                      "held": f"qelt's connexity {connexity}, occlusions {occlusions}"}
            if chosen:
                comparisons.append((labels, _concat(chosen), "method", "qelt", method, ["seed"]))
    rows = []
    for labels, part, setting, before, after, by in comparisons:
        for (noise, amount), runs in part.groupby(["noise", "amount"], sort=False):
            row: Dict[str, Any] = dict(labels, noise=noise, amount=amount)
            if setting == "method":
                row["values"] = ", ".join(f"{m} {_value(v)}" for m, v in
                                          runs.groupby("method", sort=False)["parameter_value"].first().items())
            found = False
            for column, _ in COMPARED:
                try:
                    estimate = paired_difference(runs.dropna(subset=[column]), column, setting, before, after,
                                                 by=["noise", "amount", *by])
                except ValueError:
                    row[column] = None
                    continue
                found = True
                row[column] = estimate
            if found:
                rows.append(row)
    return rows


def _concat(parts: List[Any]) -> Any:
    import pandas

    return pandas.concat(parts)


def _value(value: Any) -> str:
    """A parameter's value as given: the shortest text that reads back to it."""
    return q_text(value) if isinstance(value, (int, float)) and not isinstance(value, bool) else str(value)


def paired_section(table: Any) -> str:
    """The page's section of paired differences; empty when nothing pairs up."""
    rows = paired_differences(table)
    if not rows:
        return ""
    methods = any("values" in row for row in rows)
    header = ["compared", "against", "held", "noise", "amount"] + (["values"] if methods else [])
    for _, title in COMPARED:
        header += [title, "low", "high", "n pictures"]
    parts = ['<h2>Paired differences</h2>\n<p>The difference of each measure, compared minus against, on the same '
             "pictures, with its interval (low, high): for QELT, each connexity and occlusion mode against the first one swept, with the other "
             "setting held at each of its values and the runs paired by picture, Q, noise model, amount and seed"
             + (", and each other method at its best parameter value against QELT at its best Q (the value whose "
                "boundary benchmark ODS is highest at that noise model and amount; QELT's of the first connexity and "
                "occlusion mode swept), paired by picture, noise model, amount and seed" if methods else "")
             + ". Each picture's differences are averaged over its pairs (pooling its Qs and seeds; the noiseless "
             "run counted once), the difference is the mean over the pictures, and its 95 % interval is from a "
             "bootstrap that resamples the pictures and the pairs within each; n pictures is how many paired up. "
             "VI is the split plus the merge. The noise filter chooses the rows; the others leave them as "
             "they are.</p>\n"]
    head = "".join(f'<th class="text">{html.escape(title)}</th>' for title in header)
    body = []
    for row in rows:
        cells = [row["compared"], row["against"], row["held"], row["noise"], str(row["amount"])]
        cells += [row.get("values", "")] if methods else []
        text = "".join(f'<td class="text" data-value="{html.escape(c)}">{html.escape(c)}</td>' for c in cells)
        for column, _ in COMPARED:
            found = row[column]
            numbers = [found.mean, found.low, found.high] if found else [float("nan")] * 3
            text += "".join(f'<td data-value="{n!r}">{three(n)}</td>' for n in numbers)
            count = str(found.pictures) if found else ""
            text += f'<td data-value="{count}">{count}</td>'
        body.append(f'<tr data-noise="{html.escape(row["noise"])}">{text}</tr>\n')
    parts.append(f'<div class="wide"><table class="sortable" id="paired">\n<thead><tr>{head}</tr></thead>\n<tbody>\n'
                 f'{"".join(body)}</tbody>\n</table></div>\n')
    return "".join(parts)
