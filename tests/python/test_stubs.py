"""The stubs of the extension and the package's signatures, held against what they describe:
the extension's own functions and names, and the option table."""

from __future__ import annotations

import ast
import inspect
import re
from pathlib import Path

import pytest

import qelt
from qelt import _qelt
from qelt._checks import DEFAULTS
from qelt._setting_table import SETTINGS, default, keyword

STUBS = Path(qelt.__file__).with_name("_qelt.pyi")


def _stubs() -> ast.Module:
    return ast.parse(STUBS.read_text())


def _stubbed_functions() -> dict:
    return {node.name: node for node in _stubs().body if isinstance(node, ast.FunctionDef)}


def _stubbed_names() -> set:
    return {node.target.id for node in _stubs().body if isinstance(node, ast.AnnAssign)}


def _extension_parameters(function: object) -> list:
    """The parameter names of an extension function, from the signature its docstring opens with."""
    first = (function.__doc__ or "").splitlines()[0]
    inside = first[first.index("(") + 1:first.rindex(")")]
    return re.findall(r"(\w+):", re.sub(r"\[[^\]]*\]", "", inside))


def test_every_function_and_name_of_the_extension_is_stubbed_as_it_is() -> None:
    public = {name for name in dir(_qelt) if not name.startswith("_")}
    functions = {name for name in public if callable(getattr(_qelt, name))}
    stubbed = _stubbed_functions()
    assert set(stubbed) == functions
    assert _stubbed_names() == public - functions
    for name, node in stubbed.items():
        assert [a.arg for a in node.args.args] == _extension_parameters(getattr(_qelt, name)), name


def test_read_picture_is_stubbed_as_giving_an_array() -> None:
    returned = ast.unparse(_stubbed_functions()["read_picture"].returns)
    assert returned == "npt.NDArray[np.uint8]"


RUN_FUNCTIONS = [qelt.segment, qelt.label_regions, qelt.segment_multiq, qelt.label_regions_multiq]


@pytest.mark.parametrize("function", RUN_FUNCTIONS, ids=lambda f: f.__name__)
def test_the_run_keywords_and_defaults_are_the_tables(function: object) -> None:
    parameters = inspect.signature(function).parameters
    run_rows = [row for row in _qelt.SETTINGS if row["recorded"] and row["name"] not in ("region", "export-regions")]
    for row in run_rows:
        name = keyword(row["name"])
        if name == "q" and "qs" in parameters:
            continue
        assert name in parameters, name
        assert parameters[name].default == default(row["name"]), name


def test_defaults_are_the_fresh_records_values() -> None:
    for name, value in DEFAULTS.items():
        row = SETTINGS[name.replace("_", "-")]
        expected = tuple(default(row["name"])) if row["kind"] == "list" else default(row["name"])
        assert value == expected, name


@pytest.mark.parametrize("keywords, message", [
    ({"q": 0.0}, "q: '0.0' is not a positive finite number"),
    ({"connexity": "round"}, "connexity: 'round' is not one of planar, cylindrical, spherical"),
    ({"threads": 2000}, "threads: '2000' is not a whole number from 0 to 1024"),
    ({"colour": 1}, "colour: not a setting of a run"),
])
def test_the_extension_refuses_what_the_table_refuses(keywords: dict, message: str) -> None:
    import numpy as np

    with pytest.raises(ValueError, match=re.escape(message)):
        _qelt.segment(np.zeros((2, 2, 3), np.uint8), keywords)
