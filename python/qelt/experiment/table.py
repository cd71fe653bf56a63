"""The table of a sweep: its columns, its CSV file, the journal of a stopped sweep, the DataFrame."""

from __future__ import annotations

import csv
import io
from typing import Any, Dict, List, Tuple

from .. import _qelt
from .measures import BOUNDARY_COUNTS, MEASURES
from .._files import write_whole as _write_whole

__all__ = ["COLUMNS", "JOURNAL_FILE_NAME", "LIST_COLUMNS", "SETTINGS", "STAGES", "TABLE_FILE_NAME", "TEXT_COLUMNS",
           "Journal", "frame", "q_text", "read_rows", "readable", "row_key", "table_bytes"]

#: The table of a sweep, one row per run, in the output folder.
TABLE_FILE_NAME = "runs.csv"
# Rows of an unfinished sweep, appended as the runs end; --resume reads them back.
JOURNAL_FILE_NAME = "runs.partial.csv"

#: The settings that make a run, in the order of the table's columns.
SETTINGS: Tuple[str, ...] = ("q", "connexity", "noise", "amount", "occlusions", "seed")
# The stages whose seconds a segmentation reports.
STAGES: Tuple[str, ...] = tuple(_qelt.RUN_STAGES)
#: The columns of ``runs.csv``, in order. Each row names what it was made from: the picture's
#: file and the SHA-256 of its content, and those of its truth maps (space-separated, empty without).
COLUMNS: Tuple[str, ...] = (
    ("picture", "file", "picture_sha256", "truth_sha256", "width", "height", "megapixels", "method", "parameter",
     "parameter_value") + SETTINGS
    + ("reference", "reference_regions", "regions", "largest_regions") + MEASURES + BOUNDARY_COUNTS
    + tuple(f"seconds_{stage}" for stage in STAGES)
    + ("seconds_segmentation", "seconds_agreement", "load_average", "warnings", "error"))
# The columns that hold text, empty where there is nothing to say.
TEXT_COLUMNS = ("picture", "file", "picture_sha256", "truth_sha256", "method", "parameter", "connexity", "noise",
                "occlusions", "reference", "largest_regions", "warnings", "error")
#: The columns that hold lists, written as JSON.
LIST_COLUMNS = ("largest_regions",)


def q_text(q: Any) -> str:
    """A Q as the report, the plots and the kept files name it: the shortest text that reads
    back to the same number (32, 32.0000001, 0.5, 1e+300), so that no two Qs share a name."""
    text = repr(float(q))
    return text[:-2] if text.endswith(".0") else text


def _cell(value: Any) -> str:
    """A value as the table writes it; floats in full, so that a table read back is the same."""
    return repr(value) if isinstance(value, float) else str(value)


# A text cell beginning with one of these is a formula to a spreadsheet (or begins with the
# quote that marks text): it is written after a quote, which a spreadsheet shows as text.
_FORMULA_STARTS = ("=", "+", "-", "@", "\t", "\r", "'")


def _escaped(column: str, text: str) -> str:
    """A cell's text as the file holds it: a text cell that a spreadsheet would take for a
    formula gets a quote in front."""
    return "'" + text if column in TEXT_COLUMNS and text.startswith(_FORMULA_STARTS) else text


def _unescaped(column: str, text: str) -> str:
    return text[1:] if column in TEXT_COLUMNS and text.startswith("'") else text


def _csv_line(row: Dict[str, Any], escaped: bool = True) -> str:
    cells = [_cell(row[column]) for column in COLUMNS]
    if escaped:
        cells = [_escaped(column, cell) for column, cell in zip(COLUMNS, cells)]
    buffer = io.StringIO()
    # The writer quotes a cell holding a line feed but not one holding a lone carriage return,
    # which readers (pandas among them) take for the end of a line: such a row is quoted whole.
    quoting = csv.QUOTE_ALL if any("\r" in cell for cell in cells) else csv.QUOTE_MINIMAL
    csv.writer(buffer, lineterminator="\n", quoting=quoting).writerow(cells)
    return buffer.getvalue()


def row_key(row: Dict[str, Any]) -> Tuple[str, ...]:
    """What identifies a run in the table: its picture, settings and reference, as text."""
    return tuple(_cell(row[name]) for name in ("picture", "method", "parameter_value") + SETTINGS + ("reference",))


def table_bytes(rows: List[Dict[str, Any]], escaped: bool = True) -> bytes:
    """The table file: its header and rows. A file name's bytes that are not UTF-8 are
    written as they are, as the name holds them."""
    text = _csv_line({column: column for column in COLUMNS}, False) + "".join(
        _csv_line(row, escaped) for row in rows)
    return text.encode("utf-8", "surrogateescape")


def read_rows(path: str) -> List[Dict[str, str]]:
    """The complete rows of a table written by an earlier sweep; none if there is no table.

    A last line cut short (the sweep was stopped while writing it) is left out. Raises
    ValueError naming the file, the line and what is wrong when a line is no row of the table
    (a lone carriage return, a cell that should be a number and is not).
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
    reader = csv.reader(io.StringIO(text, newline=""))
    records = []
    try:
        for cells in reader:
            records.append((reader.line_num, cells))
    except csv.Error as error:
        raise ValueError(f"{path}: line {reader.line_num} is not a row of the table ({error})") from None
    if records and records[0][1] != list(COLUMNS):
        raise ValueError(f"{path}: its columns are not those of this version's table; move it away or use a new folder")
    rows = []
    for place, (line, cells) in enumerate(records[1:], start=2):
        if len(cells) != len(COLUMNS):
            # Only the last row may be cut short, by a sweep stopped while writing it.
            if place == len(records):
                break
            raise ValueError(f"{path}: line {line} is not a row of the table: it has {len(cells)} cells, a row "
                             f"{len(COLUMNS)}")
        row = dict(zip(COLUMNS, cells))
        for column in COLUMNS:
            if column in TEXT_COLUMNS:
                row[column] = _unescaped(column, row[column])
            elif row[column] != "" and not _is_number(row[column]):
                raise ValueError(f"{path}: line {line}: {column} holds {row[column]!r}, which is not a number")
        rows.append(row)
    return rows


def _is_number(text: str) -> bool:
    try:
        float(text)
    except ValueError:
        return False
    return True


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

    text = {name: str for name in TEXT_COLUMNS}
    return pandas.read_csv(io.BytesIO(table_bytes(rows, escaped=False)), encoding="utf-8",
                           encoding_errors="surrogateescape", dtype=text, keep_default_na=False,
                           na_values={name: [""] for name in COLUMNS if name not in TEXT_COLUMNS})



def readable(table: Any) -> Any:
    """A sweep's table with its text columns as text, empty where there is nothing to say:
    ``pandas.read_csv`` reads an empty cell as NaN and a name made of digits as a number."""
    present = [column for column in TEXT_COLUMNS if column in table and column not in LIST_COLUMNS]
    if all(table[column].dtype == object and not table[column].isna().any() for column in present):
        return table
    table = table.copy()
    for column in present:
        table[column] = [("" if value != value else str(value)) if not isinstance(value, str) else value
                         for value in table[column]]
    return table
