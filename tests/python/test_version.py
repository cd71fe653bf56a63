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



# A Python without NumPy, as an interpreter that blocks the import stands in for one.
_WITHOUT_NUMPY = "import os, runpy, sys; sys.modules['numpy'] = None; "


@pytest.mark.parametrize(
    "code",
    [_WITHOUT_NUMPY + "import qelt",
     _WITHOUT_NUMPY + "sys.argv[1:] = ['--version']; runpy.run_path(os.environ['QELT_DATASET'], run_name='__main__')"],
    ids=["import", "qelt-dataset"],
)
def test_a_python_without_numpy_is_told_so_in_one_line(code: str) -> None:
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=False, timeout=120)
    assert done.returncode != 0
    # The last line says it, whether a traceback stands above it (pip's command scripts) or not.
    lines = done.stderr.strip().splitlines()
    assert lines and "qelt needs NumPy" in lines[-1] and "apt-get install python3-numpy" in lines[-1], done.stderr
