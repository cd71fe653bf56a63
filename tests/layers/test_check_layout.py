"""The layout checker fails on a folder the page leaves out and on a name in the wrong place."""

from __future__ import annotations

from pathlib import Path

import pytest

import check_layout

PAGE = """# Development

## Layout

- `base/` threads (`parallel.h`) and the writer (`atomic_file.h`).
- `engine/` the engine,
  with its sort (`sort.h`).
- `docs/` pages, the script `docs/make`.
- `README.md` the first page.

## After
- `elsewhere/` not part of the list.
"""


@pytest.mark.parametrize("change, complaint", [
    (None, None),
    ("mkdir:run", "run/ is in the repository"),
    ("touch:NOTES.md", "NOTES.md is in the repository"),
    ("move:base/parallel.h:engine/parallel.h", "names parallel.h in base/"),
    ("remove:engine/sort.h", "names sort.h in engine/"),
    ("remove:docs/make", "names docs/make"),
])
def test_problems(tmp_path: Path, change: str | None, complaint: str | None) -> None:
    for folder in ("base", "engine", "docs"):
        (tmp_path / folder).mkdir()
    for name in ("base/parallel.h", "base/atomic_file.h", "engine/sort.h", "docs/make", "README.md"):
        (tmp_path / name).write_text("")
    (tmp_path / "docs" / "development.md").write_text(PAGE)
    if change:
        verb, *paths = change.split(":")
        if verb == "mkdir":
            (tmp_path / paths[0]).mkdir()
        elif verb == "touch":
            (tmp_path / paths[0]).write_text("")
        elif verb == "move":
            (tmp_path / paths[0]).rename(tmp_path / paths[1])
        else:
            (tmp_path / paths[0]).unlink()
    found = check_layout.problems(tmp_path)
    if complaint is None:
        assert found == []
    else:
        assert any(complaint in problem for problem in found), found
