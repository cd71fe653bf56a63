"""A finished sweep read back as data: its runs, its pictures and its provenance as DataFrames."""

from __future__ import annotations

import json
import os
from dataclasses import dataclass
from typing import Any, Dict, List

from .outputs import RUN_FILE_NAME
from .table import LIST_COLUMNS, TABLE_FILE_NAME, TEXT_COLUMNS, readable

__all__ = ["Results", "load"]


@dataclass(frozen=True)
class Results:
    """A sweep's results: ``runs`` (one row per run, as ``runs.csv`` holds them, lists as
    lists), ``pictures`` (one row per picture: its name, file, size, identity) and
    ``provenance`` (one row: what ran, where, with which versions)."""

    runs: Any
    pictures: Any
    provenance: Any

    def __iter__(self) -> Any:
        return iter((self.runs, self.pictures, self.provenance))


def _parsed_list(text: Any) -> List[Any]:
    """A list cell: JSON, or the sizes separated by spaces an earlier version wrote; empty as []."""
    if not isinstance(text, str) or not text.strip():
        return []
    if text.lstrip().startswith("["):
        return json.loads(text)
    return [int(value) for value in text.split()]


def load(folder: Any) -> Results:
    """Read a sweep's folder: ``runs.csv`` and ``run.json``.

    ``qelt.experiment.plots.figures(load(folder).runs)`` draws the sweep's plots again.

    Raises
    ------
    FileNotFoundError
        If the folder holds no ``runs.csv``.
    ValueError
        If ``run.json`` is not a record of a sweep.
    """
    import pandas

    base = os.fsdecode(folder)
    table_path = os.path.join(base, TABLE_FILE_NAME)
    if not os.path.isfile(table_path):
        raise FileNotFoundError(2, f"{table_path}: no table of a sweep here", table_path)
    header = pandas.read_csv(table_path, nrows=0, encoding="utf-8", encoding_errors="surrogateescape").columns
    text = [column for column in header if column in TEXT_COLUMNS or column in LIST_COLUMNS]
    runs = pandas.read_csv(table_path, encoding="utf-8", encoding_errors="surrogateescape",
                           dtype={column: str for column in text}, keep_default_na=False,
                           na_values={column: [""] for column in header if column not in text})
    runs = readable(runs)
    for column in text:
        # A cell a spreadsheet would take for a formula is written after a quote.
        runs[column] = [value[1:] if value.startswith("'") and column in TEXT_COLUMNS else value
                        for value in runs[column]]
    for column in LIST_COLUMNS:
        if column in runs:
            runs[column] = [_parsed_list(value) for value in runs[column]]
    record = _record(os.path.join(base, RUN_FILE_NAME))
    pictures = pandas.DataFrame(record.get("pictures", []))
    if not pictures.empty and {"width", "height"} <= set(runs):
        sizes = runs.dropna(subset=["width"]).drop_duplicates("picture")[["picture", "width", "height"]]
        pictures = pictures.merge(sizes.rename(columns={"picture": "name"}), on="name", how="left")
        pictures["megapixels"] = pictures["width"] * pictures["height"] / 1e6
    flat = {name: value for name, value in record.items() if name not in ("pictures", "written")}
    provenance = pandas.json_normalize(flat, sep=".") if flat else pandas.DataFrame()
    return Results(runs, pictures, provenance)


def _record(path: str) -> Dict[str, Any]:
    try:
        with open(path, encoding="ascii") as file:
            record = json.load(file)
    except FileNotFoundError:
        return {}
    except (OSError, ValueError) as error:
        raise ValueError(f"{path}: not the record of a sweep ({error})") from error
    if not isinstance(record, dict):
        raise ValueError(f"{path}: not the record of a sweep")
    return record
