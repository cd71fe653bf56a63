"""Sweeps of awkward names and values: each ends as it should, says nothing but its own
lines, and leaves a report whose script works."""

from __future__ import annotations

import json
from pathlib import Path
from typing import Any, Callable, Dict, List

import numpy as np
import pandas
import pytest

from conftest import experiment_command, write_png
from devtools import Browser


def halves() -> np.ndarray:
    picture = np.zeros((8, 8, 3), np.uint8)
    picture[:, :4] = (200, 30, 30)
    picture[:, 4:] = (30, 30, 200)
    return picture


def filter_values(page: Path, key: str) -> List[str]:
    """The values of the page's filter boxes for one key, as the browser sees them."""
    with Browser() as browser:
        browser.open(page.as_uri())
        values = browser.evaluate(f"""Array.from(document.querySelectorAll(
            'fieldset[data-key="{key}"] input'), box => box.value)""")
        # A click on each box redraws the page without an error.
        browser.evaluate("document.querySelectorAll('fieldset[data-key] input').forEach(box => box.click())")
        assert browser.errors == []
    return values


def a_lone_carriage_return_in_a_name(folder: Path) -> Dict[str, Any]:
    write_png(folder / "in" / "a\rb.png", halves())
    return {"arguments": ["--q", "16", "--noise", "normal", "--amount", "10", "in"], "status": 0,
            "pictures": ["a\rb"], "resume": True}


def a_control_character_in_a_name(folder: Path) -> Dict[str, Any]:
    write_png(folder / "in" / "bell\x07.png", halves())
    return {"arguments": ["--q", "16", "--noise", "normal", "--amount", "10", "in"], "status": 0,
            "pictures": ["bell\x07"], "resume": True}


def qs_that_differ_past_six_digits(folder: Path) -> Dict[str, Any]:
    write_png(folder / "in" / "p.png", halves())

    def check(out: Path) -> None:
        assert filter_values(out / "report.html", "q") == ["32", "32.0000001", "1e+300"]
        kept = sorted(path.name for path in (out / "kept" / "p").iterdir())
        assert kept == ["q1e+300-planar-none-0-none-s1-labels.npy", "q32-planar-none-0-none-s1-labels.npy",
                        "q32.0000001-planar-none-0-none-s1-labels.npy"]

    return {"arguments": ["--q", "32,32.0000001,1e300", "--keep", "labels", "in"], "status": 0,
            "pictures": ["p"] * 3, "check": check}


def no_run_that_succeeds(folder: Path) -> Dict[str, Any]:
    (folder / "in" / "broken.png").write_bytes(b"\x89PNG\r\n\x1a\n broken")

    def check(out: Path) -> None:
        assert filter_values(out / "report.html", "picture") == ["broken"]

    return {"arguments": ["--q", "16,32", "in"], "status": 1, "pictures": ["broken"] * 2, "check": check,
            "errors": 1}


def an_empty_picture_argument(folder: Path) -> Dict[str, Any]:
    return {"arguments": ["--q", "16", ""], "status": 2,
            "message": "qelt-experiment: pictures: an empty argument names no picture file\n"}


@pytest.mark.parametrize("case", [a_lone_carriage_return_in_a_name, a_control_character_in_a_name,
                                  qs_that_differ_past_six_digits, no_run_that_succeeds, an_empty_picture_argument])
def test_awkward_names_and_values_end_as_they_should(case: Callable[[Path], Dict[str, Any]], tmp_path: Path) -> None:
    (tmp_path / "in").mkdir()
    expected = case(tmp_path)
    out = tmp_path / "out"
    done = experiment_command("-j", "1", "-o", str(out), *expected["arguments"], cwd=tmp_path)
    assert done.returncode == expected["status"], done.stderr
    if "message" in expected:
        assert done.stderr == expected["message"]
        assert not out.exists()
        return
    # Nothing on standard error but the failures' own lines: no warning of matplotlib's.
    assert done.stderr.count("\n") == expected.get("errors", 0), done.stderr
    assert all(line.startswith("qelt-experiment: ") for line in done.stderr.splitlines()), done.stderr
    table = pandas.read_csv(out / "runs.csv", dtype={"picture": str}, keep_default_na=False)
    assert list(table["picture"]) == expected["pictures"]
    assert json.loads((out / "run.json").read_text(encoding="utf-8"))["state"] == "finished"
    if expected.get("resume"):
        again = experiment_command("-j", "1", "-o", str(out), "--resume", *expected["arguments"], cwd=tmp_path)
        assert again.returncode == 0 and again.stderr == "", again.stderr
        assert json.loads((out / "run.json").read_text(encoding="utf-8"))["ran"] == 0
    if "check" in expected:
        expected["check"](out)
