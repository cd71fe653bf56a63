"""The options of a run as the extension declares them, once for every command.

Each row of ``_qelt.SETTINGS`` gives an option's name, short name, metavar, kind (number,
whole, choice, list, text or flag), value names and the window's texts for them, range,
default, meaning, help lines and whether a result's JSON line records it, as ``qelt-segment``
parses them and prints them in its ``--help``; the extension stores keywords through the
same rows. The commands of the package
take their argparse options from here, so that names, ranges, defaults, help and the messages
of refused values agree with the tool.
"""

from __future__ import annotations

import argparse
import math
from typing import Any, Callable, Collection, Dict, Iterable, List, Mapping, Optional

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


def value_range(name: str) -> tuple:
    """The lowest and highest value of a whole-number option."""
    row = SETTINGS[name]
    return row["lowest"], row["highest"]


def _refused(row: Mapping[str, Any], text: str) -> argparse.ArgumentTypeError:
    return argparse.ArgumentTypeError(f"{text!r} is not {row['meaning']}")


def value_type(name: str) -> Callable[[str], Any]:
    """An argparse type for one value of option ``name``, refusing what the tool refuses with
    the tool's message: ``'0' is not a positive finite number``."""
    row = SETTINGS[name]

    def parse(text: str) -> Any:
        if row["kind"] == "number":
            try:
                number = float(text)
            except ValueError:
                raise _refused(row, text) from None
            if not (math.isfinite(number) and number > 0):
                raise _refused(row, text)
            return number
        if row["kind"] == "whole":
            try:
                whole = int(text, 10)
            except ValueError:
                raise _refused(row, text) from None
            if not row["lowest"] <= whole <= row["highest"]:
                raise _refused(row, text)
            return whole
        if row["kind"] in ("choice", "list") and text not in row["values"]:
            raise _refused(row, text)
        return text

    parse.__name__ = row["kind"]
    return parse


def default(name: str) -> Any:
    """The default of option ``name`` as a Python value."""
    row = SETTINGS[name]
    kind, text = row["kind"], row["default"]
    if kind in ("number", "whole"):
        return value_type(name)(text)
    if kind == "list":
        return text.split(",")
    if kind == "flag":
        return False
    return text


def paragraph(lines: Iterable[str]) -> str:
    """Help lines as one paragraph; the indented lines of a list ("  mean  mean.png, ...")
    after the others, as "mean: mean.png, ..." parted by semicolons."""
    text: List[str] = []
    items: List[str] = []
    for line in lines:
        if line.startswith("  "):
            item, _, meaning = line.strip().partition(" ")
            items.append(f"{item}: {meaning.strip()}")
        else:
            text.append(line.strip())
    return " ".join(text + (["; ".join(items)] if items else []))


def help_text(name: str, template: Optional[str] = None, shown_default: Optional[str] = None) -> str:
    """The help of option ``name`` in one paragraph: the table's, or ``template`` with the
    table's fields ({default}, {lowest}, {highest}, {choices}, {list}, and {help}, the
    table's own help), and ``shown_default`` for {default} when a command's default differs.
    Defaults read "(default: X)", as argparse commands write them."""
    row = SETTINGS[name]
    text = (template or "{help}").replace("{help}", paragraph(row["help_template"]))
    text = text.replace("(default {default}", "(default: {default}")
    fields = dict(row["fields"])
    if shown_default is not None:
        fields["{default}"] = shown_default
    for field, value in fields.items():
        text = text.replace(field, value)
    return text


class _Union(argparse.Action):
    """A comma list option given any number of times: the names of all of them, each once, in
    the order first given; its default until it is given."""

    def __call__(self, parser: argparse.ArgumentParser, namespace: argparse.Namespace, values: Any,
                 option_string: Optional[str] = None) -> None:
        earlier = getattr(namespace, self.dest)
        earlier = [] if earlier is self.default else earlier
        setattr(namespace, self.dest, list(dict.fromkeys([*earlier, *values])))


def _comma_list(parse_one: Callable[[str], Any]) -> Callable[[str], List[Any]]:
    def parse(text: str) -> List[Any]:
        return [parse_one(item.strip()) for item in text.split(",")]

    parse.__name__ = "list"
    return parse


def add_options(parser: argparse.ArgumentParser, names: Iterable[str], *,
                defaults: Optional[Mapping[str, Any]] = None,
                helps: Optional[Mapping[str, str]] = None,
                swept: Collection[str] = (),
                short: bool = True,
                spelled: Optional[Mapping[str, str]] = None) -> None:
    """Add the options of these names to an argparse parser, as qelt-segment takes them.

    A list option (``-w``) may be given several times; its value is the names of all of them.
    The overrides, each by the option's long name, are for a command that differs from the
    tool: ``defaults`` its own default (qelt-dataset runs one thread a picture); ``helps`` a
    help template for ``help_text``, when its value means something else there; ``swept``
    the options that take a comma list of values, each checked as the tool checks one (the
    experiment sweeps them); ``short=False`` long names only; ``spelled`` another long name.
    """
    defaults = defaults or {}
    helps = helps or {}
    spelled = spelled or {}
    for name in names:
        row = SETTINGS[name]
        long_name = spelled.get(name, name)
        flags = ([f"-{row['short']}"] if row["short"] and short else []) + [f"--{long_name}"]
        value = defaults[name] if name in defaults else default(name)
        shown = None if name not in defaults or value is None else f"{value:g}" if isinstance(value, float) \
            else str(value)
        kwargs: Dict[str, Any] = {"dest": keyword(long_name), "default": value,
                                  "help": help_text(name, helps.get(name), shown).replace("%", "%%")}
        kind = row["kind"]
        if kind == "flag":
            kwargs["action"] = "store_true"
        else:
            kwargs["metavar"] = row["metavar"]
            if name in swept:
                kwargs["metavar"] += ",..."
                kwargs["type"] = _comma_list(value_type(name))
                if name not in defaults:
                    kwargs["default"] = [value]
            elif kind == "list":
                kwargs["type"] = _comma_list(value_type(name))
                kwargs["action"] = _Union
            elif kind != "text":
                kwargs["type"] = value_type(name)
        parser.add_argument(*flags, **kwargs)

