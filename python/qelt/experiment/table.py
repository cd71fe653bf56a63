"""The table of a sweep: its columns, its CSV file, the journal of a stopped sweep, the DataFrame."""

from __future__ import annotations

import csv
import io
from typing import Any, Dict, List, Tuple

from .measures import MEASURES
from ..dataset import _write_whole

__all__ = ["COLUMNS", "JOURNAL_FILE_NAME", "SETTINGS", "STAGES", "TABLE_FILE_NAME", "Journal", "frame", "read_rows",
           "row_key", "table_bytes"]

#: The table of a sweep, one row per run, in the output folder.
TABLE_FILE_NAME = "runs.csv"
# Rows of an unfinished sweep, appended as the runs end; --resume reads them back.
JOURNAL_FILE_NAME = "runs.partial.csv"

#: The settings that make a run, in the order of the table's columns.
SETTINGS: Tuple[str, ...] = ("q", "connexity", "noise", "amount", "occlusions", "seed")
# The stages whose seconds a segmentation reports.
STAGES: Tuple[str, ...] = ("grid", "noise", "merging", "absorption", "occlusions", "painting")
#: The columns of ``runs.csv``, in order.
COLUMNS: Tuple[str, ...] = (
    ("picture", "file", "width", "height") + SETTINGS + ("reference", "regions", "largest_regions") + MEASURES
    + tuple(f"seconds_{stage}" for stage in STAGES)
    + ("seconds_segmentation", "seconds_agreement", "warnings", "error"))


def _cell(value: Any) -> str:
    """A value as the table writes it; floats in full, so that a table read back is the same."""
    return repr(value) if isinstance(value, float) else str(value)


def _csv_line(row: Dict[str, Any]) -> str:
    buffer = io.StringIO()
    csv.writer(buffer, lineterminator="\n").writerow([_cell(row[column]) for column in COLUMNS])
    return buffer.getvalue()


def row_key(row: Dict[str, Any]) -> Tuple[str, ...]:
    """What identifies a run in the table: its picture, settings and reference, as text."""
    return tuple(_cell(row[name]) for name in ("picture",) + SETTINGS + ("reference",))


def table_bytes(rows: List[Dict[str, Any]]) -> bytes:
    """The table file: its header and rows. A file name's bytes that are not UTF-8 are
    written as they are, as the name holds them."""
    text = _csv_line({column: column for column in COLUMNS}) + "".join(_csv_line(row) for row in rows)
    return text.encode("utf-8", "surrogateescape")


def read_rows(path: str) -> List[Dict[str, str]]:
    """The complete rows of a table written by an earlier sweep; none if there is no table.

    A last line cut short (the sweep was stopped while writing it) is left out.
    """
    try:
        with open(path, encoding="utf-8", errors="surrogateescape", newline="") as file:
            text = file.read()
    except FileNotFoundError:
        return []
    except OSError as error:
        raise OSError(error.errno, f"{path}: cannot be read ({error.strerror})") from error
    if not text.endswith("\n"):
        text = text[: text.rfind("\n") + 1]
    rows = list(csv.DictReader(io.StringIO(text)))
    if rows and list(rows[0]) != list(COLUMNS):
        raise ValueError(f"{path}: its columns are not those of this version's table; move it away or use a new folder")
    return [row for row in rows if None not in row and None not in row.values()]


class Journal:
    """The rows of a sweep appended as its runs end, so that a stopped sweep can resume."""

    def __init__(self, path: str, rows: List[Dict[str, Any]]) -> None:
        self.path = path
        # An earlier journal's rows are written again: the file then holds only complete lines.
        _write_whole(path, table_bytes(rows))
        try:
            self._file = open(path, "a", encoding="utf-8", errors="surrogateescape", newline="")
        except OSError as error:
            raise OSError(error.errno, f"{path}: cannot be written ({error.strerror})") from error

    def append(self, row: Dict[str, Any]) -> None:
        try:
            self._file.write(_csv_line(row))
            self._file.flush()
        except OSError as error:
            raise OSError(error.errno, f"{self.path}: cannot be written ({error.strerror})") from error

    def close(self) -> None:
        try:
            self._file.close()
        except OSError as error:
            raise OSError(error.errno, f"{self.path}: cannot be written ({error.strerror})") from error


def frame(rows: List[Dict[str, Any]]) -> Any:
    """The rows as a DataFrame with the table's columns and types, as ``pandas.read_csv`` gives them."""
    import pandas

    text = {name: str for name in _TEXT_COLUMNS}
    return pandas.read_csv(io.BytesIO(table_bytes(rows)), encoding="utf-8", encoding_errors="surrogateescape",
                           dtype=text, keep_default_na=False,
                           na_values={name: [""] for name in COLUMNS if name not in _TEXT_COLUMNS})


# The columns that hold text, empty where there is nothing to say.
_TEXT_COLUMNS = ("picture", "file", "connexity", "noise", "occlusions", "reference", "largest_regions", "warnings",
                 "error")

