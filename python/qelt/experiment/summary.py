"""The report's summaries: the means of the main measures by setting, and numbers as the page writes them."""

from __future__ import annotations

import json
import math
from typing import Any, List, Tuple

import numpy as np

from .._checks import NOISES
from .table import q_text

__all__ = ["SUMMARISED", "summaries", "summary_data", "summary_keys", "three"]


def three(value: Any) -> str:
    """A number with three significant digits, in plain notation (12 300, 0.0412)."""
    if value is None or isinstance(value, float) and math.isnan(value):
        return ""
    if isinstance(value, (int, np.integer)) and not isinstance(value, bool):
        value = float(value)
    if not isinstance(value, float):
        return str(value)
    if value == 0:
        return "0"
    places = 2 - math.floor(math.log10(abs(value)))
    rounded = round(value, places)
    # Rounding can reach the next power of ten: 9.996 is 10.0.
    if rounded != 0 and math.floor(math.log10(abs(rounded))) > math.floor(math.log10(abs(value))):
        places -= 1
    return f"{value:.{max(places, 0)}f}" if places > 0 else f"{round(value, places):.0f}"



def summary_keys(table: Any) -> List[str]:
    """The settings a summary keeps apart: Q, the connexity and occlusion mode when swept, noise, amount."""
    keys = ["q"]
    keys += [name for name in ("connexity", "occlusions") if table[name].nunique() > 1]
    return keys + ["noise", "amount"]


# The summary's measures, with their headers.
SUMMARISED = (("regions", "regions"), ("vi_split", "VI split"), ("vi_merge", "VI merge"),
               ("adapted_rand_error", "adapted Rand error"), ("boundary_f", "boundary F"),
               ("seconds_segmentation", "seconds"))


def summaries(table: Any) -> Tuple[Any, Any]:
    """Means of the region count and the main measures per Q (connexity and occlusion mode when
    swept), noise model and amount: over every picture, and for each picture. None when no run
    succeeded."""
    good = table[table["error"] == ""]
    if good.empty:
        return None, None
    keys = summary_keys(good)
    columns = [name for name, _ in SUMMARISED]
    order = {model: place for place, model in enumerate(NOISES)}

    def summary(by: List[str]) -> Any:
        grouped = good.groupby(by, sort=False)
        result = grouped[columns].mean()
        result.insert(0, "runs", grouped.size())
        return result.reset_index().sort_values(
            by, key=lambda c: c.map(order) if c.name == "noise" else c, kind="stable")

    return summary(keys), summary(["picture"] + keys)


def summary_data(table: Any, keys: List[str]) -> str:
    """What the summary tables are drawn from in the page, as JSON that can stand inside a
    script element: not every run but the summary's rows (their settings as the page writes
    them, n runs and the means over every picture) and, for each picture and row, its runs and
    each measure's sum and count of values, so that any choice of pictures gives the means of
    their runs exactly and each picture's own means are its sums over its counts. The
    pictures' cells are in the order of the per-picture table: by picture, then as the rows."""
    overall, _ = summaries(table)
    good = table[table["error"] == ""]
    measures = [name for name, _ in SUMMARISED]
    if overall is None:
        return json.dumps({"keys": keys, "measures": measures, "pictures": [], "rows": [], "cells": []})

    def written(key: str, value: Any) -> str:
        return q_text(value) if key == "q" else page_text(str(value))

    def value(number: Any) -> Any:
        number = float(number)
        return None if math.isnan(number) else number

    rows, places = [], {}
    for place, row in enumerate(overall[keys + ["runs"] + measures].itertuples(index=False)):
        places[tuple(row[:len(keys)])] = place
        rows.append([written(key, v) for key, v in zip(keys, row[:len(keys)])] + [int(row[len(keys)])]
                    + [value(v) for v in row[len(keys) + 1:]])
    names = sorted(good["picture"].unique())
    grouped = good.groupby(["picture", *keys], sort=False)
    sums, counts, sizes = grouped[measures].sum(min_count=1), grouped[measures].count(), grouped.size()
    cells = []
    for group, size, sum_row, count_row in zip(sizes.index, sizes.to_numpy(), sums[measures].to_numpy(dtype=float),
                                               counts[measures].to_numpy()):
        numbers = [part for total, count in zip(sum_row, count_row) for part in (value(total) or 0.0, int(count))]
        cells.append([places[tuple(group[1:])], names.index(group[0]), int(size), *numbers])
    cells.sort(key=lambda cell: (cell[1], cell[0]))
    data = {"keys": keys, "measures": measures, "pictures": [page_text(name) for name in names], "rows": rows,
            "cells": cells}
    # No "<" in the text, so that nothing in it can end the script element.
    return json.dumps(data, ensure_ascii=True, allow_nan=False).replace("<", "\\u003c")


def page_text(text: str) -> str:
    """A name as the page holds it: a lone surrogate (a byte that is not UTF-8) as its \\u escape, as the page is written."""
    return text.encode("utf-8", "backslashreplace").decode("utf-8")
