"""What the package's commands share."""

from __future__ import annotations

import os
import sys

__all__ = ["print_closing_line"]


def print_closing_line(command: str, line: str) -> bool:
    """Print a command's closing line on standard output; False, said on standard error, when
    it cannot be written."""
    try:
        print(line, flush=True)
    except OSError as error:
        print(f"{command}: standard output: {error.strerror}", file=sys.stderr)
        # What is left in the buffer goes nowhere, so that the flush at exit cannot fail again.
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        return False
    return True
