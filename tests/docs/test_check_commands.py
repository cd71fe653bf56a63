"""How the doc check finds the commands it runs in a Markdown text."""

from __future__ import annotations

import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parent))
from check_commands import DocError, broken_links, commands, run_file  # noqa: E402


@pytest.mark.parametrize(
    "markdown, expected",
    [
        # Output lines are not commands; every prompt starts one.
        ("```console\n$ ls data\nastronaut.bmp\n$ true\n```\n", [("console", "ls data", 2), ("console", "true", 4)]),
        # A trailing backslash carries the command on, output after it is left out.
        ("```console\n$ a \\\n    --b\nshown\n```\n", [("console", "a \\\n    --b", 2)]),
        # Blocks inside a list item are indented.
        ("- item\n\n  ```console\n  $ echo hi\n  hi\n  ```\n", [("console", "echo hi", 4)]),
        # A pycon block is one script of its >>> and ... lines.
        (">\n```pycon\n>>> import qelt\n>>> for x in []:\n...     pass\n3\n```\n",
         [("pycon", "import qelt\nfor x in []:\n    pass\n", 3)]),
        # Blocks of other kinds, and prompts outside blocks, are shown only.
        ("$ rm -rf /\n```sh\n$ scripts/run\n```\n```python\nimport qelt\n```\n    $ indented\n", []),
        # A console fence inside a longer fence is part of the outer block's text.
        ("````markdown\n```console\n$ false\n```\n````\n", []),
    ],
)
def test_commands_found(markdown: str, expected: list) -> None:
    assert [(c.language, c.text, c.line) for c in commands(markdown, "page.md")] == expected


@pytest.mark.parametrize(
    "markdown, message",
    [
        ("```console\n$ ls\n", "page.md:1: the block opened here is never closed"),
        ("```console\n$ ls \\\n```\n", "page.md:2: the command's last line ends in a backslash"),
        ("```pycon\n... x\n```\n", "the block's first statement starts with '...'"),
    ],
)
def test_unreadable_blocks_are_refused(markdown: str, message: str) -> None:
    with pytest.raises(DocError, match=message.replace("(", r"\(").replace(")", r"\)")):
        commands(markdown, "page.md")


def test_links_name_files(tmp_path: Path) -> None:
    (tmp_path / "docs").mkdir()
    (tmp_path / "docs" / "tool.md").write_text("")
    page = tmp_path / "README.md"
    text = ("[tool](docs/tool.md) [part](docs/tool.md#options) [web](https://example.org) "
            "![gone](docs/gone.png) [anchor](#top)\n```console\n$ cat [x](nowhere.md)\n```\n")
    assert broken_links(text, page, tmp_path) == ["README.md: the link to docs/gone.png names no file"]


def test_commands_run_in_a_copy_in_order(tmp_path: Path) -> None:
    root, build = tmp_path / "repo", tmp_path / "build"
    (root / "data").mkdir(parents=True)
    (root / "data" / "photo.png").write_text("picture")
    (build / "cli").mkdir(parents=True)
    (build / "cli" / "qelt-segment").write_text("#!/bin/sh\necho segmented > segmented\n")
    (build / "cli" / "qelt-segment").chmod(0o755)
    page = root / "README.md"
    page.write_text(
        "```console\n"
        "$ qelt-segment data/photo.png\n"          # the build's programs are on PATH
        "$ test -f segmented && test -f data/photo.png\n"  # an earlier command's files stay
        "$ build/release/cli/qelt-segment\n"        # build/release is the build given
        "$ false\n"
        "```\n"
        "```pycon\n>>> import sys\n>>> sys.exit(3)\n```\n")
    failures = run_file(page, root, build, timeout=60)
    assert [f.splitlines()[0] for f in failures] == ["README.md:5: exit status 1:", "README.md:8: exit status 3:"]
    assert sorted(p.name for p in root.iterdir()) == ["README.md", "data"]
