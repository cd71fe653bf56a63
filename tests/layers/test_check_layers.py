"""The include checker finds a crossing the page does not draw, and only that."""

from __future__ import annotations

from pathlib import Path

import pytest

import check_layers

PAGE = """# Architecture

## Layers

- base:
- engine: base
- run: engine
- batch: run
"""


@pytest.mark.parametrize("folder, include, crossing", [
    ("run", "engine/pixel_grid.h", False),
    ("run", "base/outcome.h", False),
    ("run", "run/settings.h", False),
    ("batch", "engine/pixel_grid.h", True),
    ("engine", "run/settings.h", True),
    ("run", "batch/names.h", True),
    ("engine", "pybind11/numpy.h", False),
])
def test_crossings(tmp_path: Path, folder: str, include: str, crossing: bool) -> None:
    (tmp_path / "docs").mkdir()
    (tmp_path / "docs" / "architecture.md").write_text(PAGE)
    (tmp_path / folder).mkdir()
    (tmp_path / folder / "a.cpp").write_text(f'#include "{include}"\n')
    found = check_layers.crossings(tmp_path, check_layers.layers(tmp_path / "docs" / "architecture.md"))
    assert bool(found) == crossing, found
