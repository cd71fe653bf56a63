"""The one table of options: qelt-segment, its --help and the package's commands agree on it."""

from __future__ import annotations

import argparse
import subprocess

import pytest

from qelt import _qelt, _setting_table

RUN_OPTIONS = ("q", "connexity", "noise", "amount", "occlusions", "seed", "write", "region", "export-regions",
               "threads", "max-pixels")


def parser() -> argparse.ArgumentParser:
    out = argparse.ArgumentParser(prog="test", exit_on_error=False)
    _setting_table.add_options(out, RUN_OPTIONS)
    return out


def test_defaults_are_those_of_a_run() -> None:
    parsed = parser().parse_args([])
    for name in ("q", "connexity", "noise", "amount", "occlusions", "seed", "region"):
        assert getattr(parsed, name) == _qelt.DEFAULTS[name], name
    assert parsed.write.split(",") == list(_qelt.DEFAULTS["write"])
    assert parsed.export_regions is _qelt.DEFAULTS["export_regions"]
    assert parsed.max_pixels == _qelt.MAX_PICTURE_PIXELS


@pytest.mark.parametrize("arguments", [
    ["-q", "nan"], ["-q", "inf"], ["-q", "x"], ["--seed", "-1"], ["--seed", "4294967296"],
    ["--threads", str(_setting_table.MAX_THREADS + 1)], ["-c", "flat"], ["--noise", "Normal"],
    ["--max-pixels", "0"], ["--region", "-1"],
])
def test_a_value_the_tool_refuses_is_refused(arguments: list, tmp_path, qelt_segment: str) -> None:
    tool = subprocess.run([qelt_segment, *arguments, "-o", str(tmp_path), "none.bmp"],
                          capture_output=True, text=True)
    assert tool.returncode == 2, tool.stderr
    with pytest.raises((argparse.ArgumentError, SystemExit)):
        parser().parse_args(arguments)


def test_the_tools_help_lists_every_option_with_its_help(qelt_segment: str) -> None:
    text = subprocess.run([qelt_segment, "--help"], capture_output=True, text=True, check=True).stdout
    for row in _qelt.SETTINGS:
        head = (f"-{row['short']}, " if row["short"] else "    ") + f"--{row['name']}"
        assert head in text, head
        for line in row["help"]:
            assert line in text, line
