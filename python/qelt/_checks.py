"""The checks of the package's arguments: each value's type and range, refused with a
message that names the argument and the reason."""

from __future__ import annotations

import math
import numbers
import os
from typing import Any, Dict, Tuple, Union

from . import _qelt
from ._setting_table import MAX_THREADS, SETTINGS, value_range

__all__ = [
    "CONNEXITIES",
    "DEFAULTS",
    "INT32",
    "MAX_PICTURE_PIXELS",
    "MAX_THREADS",
    "NOISES",
    "OCCLUSIONS",
    "PathLike",
    "SEED",
    "checked",
    "choice",
    "flag",
    "max_pixels",
    "positive_number",
    "path_bytes",
    "settings",
    "threads",
    "whole",
]

#: Names of the image domains: a flat rectangle, a cylinder, a sphere.
CONNEXITIES: Tuple[str, ...] = tuple(_qelt.CONNEXITIES)
#: Names of the synthetic noises added before segmenting.
NOISES: Tuple[str, ...] = tuple(_qelt.NOISES)
#: Names of the modes that also merge regions that do not touch.
OCCLUSIONS: Tuple[str, ...] = tuple(_qelt.OCCLUSIONS)

#: The defaults of a run, as the programs have them.
DEFAULTS: Dict[str, Any] = dict(_qelt.DEFAULTS)

PathLike = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]

#: The most pixels a picture read from a file may have; ``max_pixels`` can set fewer.
MAX_PICTURE_PIXELS: int = _qelt.MAX_PICTURE_PIXELS

#: The range of the noise amount (each noise takes part of it), and of the seed.
INT32 = value_range("amount")
SEED = value_range("seed")


def choice(name: str, value: Any, allowed: Tuple[str, ...]) -> str:
    """``value``, checked to be one of the ``allowed`` names of argument ``name``."""
    if not isinstance(value, str):
        raise TypeError(f"{name} must be a string, one of {', '.join(allowed)}; got {type(value).__name__}")
    if value not in allowed:
        raise ValueError(f"{name}: {value!r} is not one of {', '.join(allowed)}")
    return value


def whole(name: str, value: Any, lowest: int, highest: int) -> int:
    """``value`` as an int from ``lowest`` to ``highest``; bools are refused."""
    if isinstance(value, bool) or not isinstance(value, numbers.Integral):
        raise TypeError(f"{name} must be a whole number; got {type(value).__name__}")
    if not lowest <= int(value) <= highest:
        raise ValueError(f"{name}: {value} is not a whole number from {lowest} to {highest}")
    return int(value)


def positive_number(name: str, value: Any) -> float:
    """``value`` as a positive finite float, as Q must be."""
    if isinstance(value, bool) or not isinstance(value, numbers.Real):
        raise TypeError(f"{name} must be a number; got {type(value).__name__}")
    try:
        number = float(value)
    except OverflowError:
        number = math.inf
    if not (math.isfinite(number) and number > 0):
        raise ValueError(f"{name}: {_shown(value)} is not a positive finite number")
    return number


def _shown(value: Any) -> str:
    """``value`` for a message, cut short when it is long (an int of 400 digits)."""
    try:
        text = str(value)
    except ValueError:  # an int beyond the digits Python converts
        return f"an integer of {value.bit_length()} bits"
    return text if len(text) <= 40 else f"{text[:20]}...({len(text)} characters)"


def flag(name: str, value: Any) -> bool:
    """``value``, checked to be True or False."""
    if not isinstance(value, bool):
        raise TypeError(f"{name} must be True or False; got {type(value).__name__}")
    return value


def path_bytes(name: str, path: Any) -> bytes:
    """A path argument as the bytes of its name.

    Takes str (undecodable bytes as lone surrogates, as ``os.fsdecode`` gives them), bytes
    and os.PathLike, so that any name a Linux path can hold works.
    """
    try:
        raw = os.fspath(path)
    except TypeError:
        raise TypeError(f"{name} must be a str, bytes or os.PathLike; got {type(path).__name__}") from None
    encoded = os.fsencode(raw)
    if b"\0" in encoded:
        raise ValueError(f"{name}: {raw!r} holds a NUL character, which no file name can hold")
    return encoded


def max_pixels(value: Any) -> int:
    """The ``max_pixels`` argument, checked."""
    return whole("max_pixels", value, *value_range("max-pixels"))


def threads(value: Any) -> int:
    """The ``threads`` argument: 0 for one per core this process may use, else the number of threads."""
    return checked("threads", value)


def checked(name: str, value: Any) -> Any:
    """``value`` of the setting of keyword ``name``, checked as its row of the option table's
    kind and range allow: a number, a whole number, one of its names, or True or False."""
    row = SETTINGS[name.replace("_", "-")]
    kind = row["kind"]
    if kind == "number":
        return positive_number(name, value)
    if kind == "whole":
        return whole(name, value, row["lowest"], row["highest"])
    if kind == "choice":
        return choice(name, value, tuple(row["values"]))
    if kind == "flag":
        return flag(name, value)
    raise TypeError(f"{name} is not a setting of a run")


def settings(**given: Any) -> Dict[str, Any]:
    """The settings of a run as the extension takes them, by keyword, each one checked as its
    row of the option table allows, and the amount as the noise takes it."""
    checked_settings = {name: checked(name, value) for name, value in given.items()}
    # What the amount means depends on the noise.
    noise_name = checked_settings.get("noise", DEFAULTS["noise"])
    amount_value = checked_settings.get("amount", DEFAULTS["amount"])
    lowest, highest, meaning = _qelt.AMOUNT_RANGES[noise_name]
    if not lowest <= amount_value <= highest:
        raise ValueError(f"amount: {amount_value} is not {meaning}, as {noise_name} noise takes")
    return checked_settings
