#!/usr/bin/env python3
"""Fails when the Layout list of docs/development.md and the repository's folders disagree.

Every folder and file at the repository's root must be named in the list, and every folder
or file the list names must be where it says: a path with a slash from the root, a plain
file name inside the folder its entry is about (or at the root for an entry about files).
"""

from __future__ import annotations

import re
import subprocess
import sys
from pathlib import Path

TOKEN = re.compile(r"`([^`]+)`")
FILE_NAME = re.compile(r"^(?:[\w.-]+\.(?:h|cpp|py|pyi|md|toml|txt|cff|in)|[A-Z]+)$")
PATH = re.compile(r"^[\w.-]*/[\w./-]*$")


def entries(page: Path) -> list[list[str]]:
    """The backticked words of each entry of the Layout list, in order."""
    found: list[list[str]] = []
    in_list = False
    for line in page.read_text(encoding="utf-8").splitlines():
        if line.startswith("## "):
            in_list = line.strip() == "## Layout"
            continue
        if not in_list:
            continue
        if line.startswith("- "):
            found.append(TOKEN.findall(line))
        elif line.startswith("  ") and found:
            found[-1].extend(TOKEN.findall(line))
    return found


def top_level(root: Path) -> set[str]:
    """What the repository holds at its root: tracked files' first parts, else the folder's."""
    try:
        listed = subprocess.run(["git", "-C", str(root), "ls-files"], capture_output=True,
                                text=True, check=True).stdout.split()
    except (OSError, subprocess.CalledProcessError):
        listed = []
    if listed:
        return {name.split("/", 1)[0] + ("/" if "/" in name else "") for name in listed}
    return {p.name + ("/" if p.is_dir() else "") for p in root.iterdir()
            if p.name not in (".git", "build")}


def problems(root: Path) -> list[str]:
    listed = entries(root / "docs" / "development.md")
    if not listed:
        return ["docs/development.md has no Layout list"]
    found = []
    named = {word for entry in listed for word in entry}
    for name in sorted(top_level(root)):
        if name not in named:
            found.append(f"{name} is in the repository but not in docs/development.md's Layout")
    for entry in listed:
        folder = entry[0] if entry and entry[0].endswith("/") else ""
        for word in entry:
            if PATH.match(word):
                if not (root / word.rstrip("/")).exists():
                    found.append(f"docs/development.md's Layout names {word}, which is not there")
            elif FILE_NAME.match(word):
                where = root / folder if folder else root
                present = (where / word).exists() or any(where.rglob(word)) if where.is_dir() else False
                if not present:
                    found.append(f"docs/development.md's Layout names {word} in "
                                 f"{folder or 'the root'}, which does not hold it")
    return found


def main() -> int:
    root = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).resolve().parents[2]
    found = problems(root)
    for problem in found:
        print(problem, file=sys.stderr)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
