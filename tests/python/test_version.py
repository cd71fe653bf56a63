"""One version number: the package and every command report CMake's project version."""

from __future__ import annotations

import os
import subprocess
import sys
from typing import List

import pytest

import qelt


@pytest.mark.parametrize(
    "name, variable, launcher",
    [("qelt-segment", "QELT_SEGMENT", []), ("qelt-dataset", "QELT_DATASET", [sys.executable]),
     ("qelt-experiment", "QELT_EXPERIMENT", [sys.executable])],
    ids=["qelt-segment", "qelt-dataset", "qelt-experiment"],
)
def test_commands_print_the_package_version(name: str, variable: str, launcher: List[str]) -> None:
    command = os.environ.get(variable)
    if not command:
        pytest.fail(f"{variable} must name the built {name} command")
    done = subprocess.run([*launcher, command, "--version"], capture_output=True, text=True, check=False, timeout=120)
    assert done.returncode == 0, done.stderr
    assert done.stdout == f"{name} (QELT) {qelt.__version__}\n"
