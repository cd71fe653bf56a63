"""The one table of options: qelt-segment, its --help and the package's commands agree on it."""

from __future__ import annotations

import argparse
import re
import shutil
import subprocess
import sys
from pathlib import Path
from typing import Dict, Tuple

import pytest

import qelt.dataset
import qelt.experiment
from qelt import _qelt, _setting_table
from qelt.dataset._command import argument_parser as dataset_parser
from qelt.experiment.command import argument_parser as experiment_parser
from qelt.experiment.table import SETTINGS as SWEPT

ROOT = Path(__file__).resolve().parents[2]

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
    assert parsed.write == list(_qelt.DEFAULTS["write"])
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


# Each command's options that come from the table, by the table's name: the option it is given
# as, and whether the command words its help its own way (its value or default means something
# else there, as threads per run beside runs at once).
SHARED: Dict[str, Dict[str, Tuple[str, bool]]] = {
    "qelt-segment": {row["name"]: (f"--{row['name']}", False) for row in _qelt.SETTINGS
                     if row["name"] not in ("help", "version")},
    "qelt-dataset": {
        **{name: (f"--{name}", False) for name in ("recursive", "q", "connexity", "noise", "amount", "occlusions",
                                                   "seed", "write", "region", "export-regions", "max-pixels",
                                                   "verbose")},
        **{name: (f"--{name}", True) for name in ("out-dir", "jobs", "threads")},
    },
    "qelt-experiment": {
        **{name: (f"--{name}", False) for name in ("q", "connexity", "noise", "occlusions", "max-pixels")},
        "seed": ("--seeds", False),
        **{name: (f"--{name}", True) for name in ("out-dir", "amount", "jobs", "threads")},
    },
}
PARSERS = {"qelt-dataset": dataset_parser, "qelt-experiment": experiment_parser}
MAINS = {"qelt-dataset": qelt.dataset.main, "qelt-experiment": qelt.experiment.main}
CASES = [(tool, name) for tool, options in SHARED.items() for name in options]


def spaced(text: str) -> str:
    return " ".join(text.split())


@pytest.fixture(scope="module")
def helps(qelt_segment: str) -> Dict[str, str]:
    """Each command's --help, its whitespace made single spaces."""
    out = {"qelt-segment": subprocess.run([qelt_segment, "--help"], capture_output=True, text=True,
                                          check=True).stdout}
    for tool, parser in PARSERS.items():
        made = parser()
        made.formatter_class = lambda prog: argparse.HelpFormatter(prog, width=10_000)
        out[tool] = made.format_help()
    return {tool: spaced(text) for tool, text in out.items()}


@pytest.mark.parametrize("tool, name", CASES)
def test_every_command_takes_the_tables_option_with_its_help_and_default(tool: str, name: str,
                                                                         helps: Dict[str, str]) -> None:
    row = _setting_table.SETTINGS[name]
    option, own_words = SHARED[tool][name]
    swept = tool == "qelt-experiment" and name in SWEPT
    # One family, one spelling: every command takes the tool's short name of a shared setting.
    flags = ([f"-{row['short']}"] if row["short"] else []) + [option]
    # Each help line of the table, an item of a list without its name.
    pieces = [spaced(line).split(" ", 1)[1] if line.startswith("  ") else spaced(line) for line in row["help"]]
    if tool == "qelt-segment":
        assert ", ".join(flags) in helps[tool]
    else:
        action = PARSERS[tool]()._option_string_actions[option]
        metavar = row["metavar"] + (",..." if swept else "") or None
        assert (action.option_strings, action.metavar) == (flags, metavar)
        # argparse commands write "(default: X)" where the tool writes "(default X)".
        pieces = [piece.replace(f"(default {row['default']}", f"(default: {row['default']}") for piece in pieces]
        if not own_words:
            wanted = _setting_table.default(name)
            assert PARSERS[tool]().parse_args(["picture"]).__dict__[action.dest] == ([wanted] if swept else wanted)
    if not own_words:
        for piece in pieces:
            assert piece in helps[tool], piece


@pytest.mark.parametrize("tool", PARSERS)
def test_the_tools_short_options_of_a_run_parse_alike_in_every_command(tool: str) -> None:
    parsed = vars(PARSERS[tool]().parse_args(["-q", "64", "-n", "normal", "-a", "20", "-c", "cylindrical",
                                             "-m", "merge", "photo.png"]))
    swept = tool == "qelt-experiment"
    wanted = {"q": 64.0, "noise": "normal", "amount": 20.0, "connexity": "cylindrical", "occlusions": "merge"}
    assert {name: parsed[name] for name in wanted} == {name: [value] if swept else value
                                                       for name, value in wanted.items()}
    assert ["photo.png"] in parsed.values()  # the picture, not a value taken for one


BAD = {"number": lambda row: "0", "whole": lambda row: str(row["highest"] + 1),
       "choice": lambda row: "none-such", "list": lambda row: "none-such"}


@pytest.mark.parametrize("tool, name", [(tool, name) for tool, name in CASES
                                        if _setting_table.SETTINGS[name]["kind"] in BAD])
def test_every_command_refuses_a_value_out_of_range_with_the_tables_message(
        tool: str, name: str, qelt_segment: str, tmp_path: Path, capsys: pytest.CaptureFixture) -> None:
    row = _setting_table.SETTINGS[name]
    bad = BAD[row["kind"]](row)
    arguments = [SHARED[tool][name][0], bad, "-o", str(tmp_path / "out"), str(tmp_path / "none.bmp")]
    if tool == "qelt-segment":
        done = subprocess.run([qelt_segment, *arguments], capture_output=True, text=True)
        status, errors = done.returncode, done.stderr
    else:
        with pytest.raises(SystemExit) as stopped:
            MAINS[tool](arguments)
        status, errors = stopped.value.code, capsys.readouterr().err
    assert status == 2, errors
    assert f"'{bad}' is not {row['meaning']}" in errors
    assert not (tmp_path / "out").exists()


@pytest.mark.parametrize("page", ["docs/tool.md", "docs/datasets.md", "docs/experiments.md", "docs/python.md"])
def test_an_option_line_of_the_docs_that_differs_from_the_table_fails_the_doc_check(page: str,
                                                                                     tmp_path: Path) -> None:
    shutil.copytree(ROOT / "docs", tmp_path / "docs")
    script = [sys.executable, str(ROOT / "scripts" / "option-docs"), "--check", "--root", str(tmp_path)]
    assert subprocess.run(script, capture_output=True, text=True).returncode == 0
    text = (tmp_path / page).read_text(encoding="utf-8")
    listed = re.search(r"<!-- options of .*?\n(- .*?)\n", text)
    assert listed, page
    # A default changed by hand: the line no longer says what the table says.
    changed = listed[1].replace("default", "default 7 or", 1) if "default" in listed[1] else listed[1] + " (default 7)"
    (tmp_path / page).write_text(text.replace(listed[1], changed, 1), encoding="utf-8")
    done = subprocess.run(script, capture_output=True, text=True)
    assert done.returncode == 1 and page in done.stderr and changed in done.stdout, done.stdout + done.stderr
