"""A progress bar of the pictures or runs done, on standard error."""

from __future__ import annotations

import sys
from typing import Any

__all__ = ["ProgressBar"]


class ProgressBar:
    """A bar of the pictures (or other units) done on standard error, redrawn in place and
    cleared at the end; nothing when it is not shown."""

    def __init__(self, total: int, shown: bool, unit: str = "pictures") -> None:
        self._total = total
        self._unit = unit
        self._done = 0
        self._shown = shown

    def __enter__(self) -> "ProgressBar":
        self._draw()
        return self

    def advance(self) -> None:
        self._done += 1
        self._draw()

    def _draw(self) -> None:
        if not self._shown:
            return
        width = 30
        filled = width * self._done // max(self._total, 1)
        sys.stderr.write(f"\r[{'#' * filled}{' ' * (width - filled)}] {self._done}/{self._total} {self._unit}")
        sys.stderr.flush()

    def __exit__(self, *_: Any) -> None:
        if self._shown:
            sys.stderr.write("\r\033[K")
            sys.stderr.flush()
