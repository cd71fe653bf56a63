"""The options of a run as the extension declares them, once for every command.

Each row of ``_qelt.SETTINGS`` gives an option's name, short name, metavar, kind (number,
whole, choice, list, text or flag), value names, range, default, meaning and help lines, as
``qelt-segment`` parses them and prints them in its ``--help``. The commands of the package
take their argparse options from here, so that names, ranges and defaults agree with the tool.
"""

from __future__ import annotations

import argparse
import math
from typing import Any, Callable, Dict, Iterable, Mapping, Optional

from . import _qelt

#: Every option by its long name.
SETTINGS: Dict[str, Dict[str, Any]] = {row["name"]: dict(row) for row in _qelt.SETTINGS}

#: The most threads one picture's run takes.
MAX_THREADS: int = _qelt.MAX_THREADS

#: How many of the largest regions a result reports and an export writes.
LARGEST_REGIONS: int = _qelt.LARGEST_REGIONS

#: The stages whose seconds a run held in memory reports, in the order they run.
RUN_STAGES = tuple(_qelt.RUN_STAGES)

#: The stages of a picture's run from file to files, as the result lines name them.
STAGES = tuple(_qelt.STAGES)


def keyword(name: str) -> str:
    """The Python keyword of an option: ``export-regions`` is ``export_regions``."""
    return name.replace("-", "_")


def _whole_in(row: Mapping[str, Any]) -> Callable[[str], int]:
    def parse(text: str) -> int:
        try:
            value = int(text, 10)
        except ValueError:
            raise argparse.ArgumentTypeError(f"{text!r} is not {row['meaning']}") from None
        if not row["lowest"] <= value <= row["highest"]:
            raise argparse.ArgumentTypeError(f"{text!r} is not {row['meaning']}")
        return value

    parse.__name__ = "whole number"
    return parse


def _finite(row: Mapping[str, Any]) -> Callable[[str], float]:
    def parse(text: str) -> float:
        try:
            value = float(text)
        except ValueError:
            raise argparse.ArgumentTypeError(f"{text!r} is not {row['meaning']}") from None
        if not math.isfinite(value) or value <= 0:
            raise argparse.ArgumentTypeError(f"{text!r} is not {row['meaning']}")
        return value

    parse.__name__ = "number"
    return parse


def _default(row: Mapping[str, Any]) -> Any:
    text = row["default"]
    if row["kind"] == "number":
        return float(text)
    if row["kind"] == "whole":
        return int(text)
    if row["kind"] == "flag":
        return False
    return text


def add_options(parser: argparse.ArgumentParser, names: Iterable[str], *,
                defaults: Optional[Mapping[str, Any]] = None,
                helps: Optional[Mapping[str, str]] = None) -> None:
    """Add the options of these names to an argparse parser, as qelt-segment takes them.

    ``defaults`` and ``helps`` replace the table's default or help text of an option, by its
    long name, for a command whose own default differs (qelt-dataset runs one thread a
    picture) or whose help says it its own way.
    """
    defaults = defaults or {}
    helps = helps or {}
    for name in names:
        row = SETTINGS[name]
        flags = ([f"-{row['short']}"] if row["short"] else []) + [f"--{name}"]
        help_text = helps.get(name, " ".join(line.strip() for line in row["help"])).replace("%", "%%")
        kwargs: Dict[str, Any] = {"dest": keyword(name), "help": help_text,
                                  "default": defaults.get(name, _default(row))}
        kind = row["kind"]
        if kind == "flag":
            kwargs["action"] = "store_true"
        else:
            kwargs["metavar"] = row["metavar"]
            if kind == "number":
                kwargs["type"] = _finite(row)
            elif kind == "whole":
                kwargs["type"] = _whole_in(row)
            elif kind == "choice":
                kwargs["choices"] = row["values"]
        parser.add_argument(*flags, **kwargs)
