#!/usr/bin/env python3
"""Fails when a source file includes a header of a folder that its folder may not use.

The folders each one may use are read from the "Layers" list of docs/architecture.md, so
that the page and the code cannot drift apart: a line "- cli: batch, run, picture" lets cli
include its own headers, those of base and those of the folders named, and nothing else of
the project's.
"""

from __future__ import annotations

import re
import sys
from pathlib import Path

INCLUDE = re.compile(r'^\s*#\s*include\s+"([a-z_]+)/[^"]+"', re.M)
LAYER = re.compile(r"^- ([a-z_]+):\s*(.*)$")


def layers(page: Path) -> dict[str, set[str]]:
    allowed: dict[str, set[str]] = {}
    in_list = False
    for line in page.read_text(encoding="utf-8").splitlines():
        if line.startswith("## "):
            in_list = line.strip() == "## Layers"
            continue
        match = LAYER.match(line) if in_list else None
        if match:
            uses = {name.strip().strip("`") for name in match.group(2).split(",") if name.strip()}
            allowed[match.group(1)] = uses | {match.group(1), "base"}
    return allowed


def crossings(root: Path, allowed: dict[str, set[str]]) -> list[str]:
    found = []
    for folder, uses in sorted(allowed.items()):
        for source in sorted((root / folder).rglob("*")):
            if source.suffix not in (".h", ".cpp"):
                continue
            for used in INCLUDE.findall(source.read_text(encoding="utf-8", errors="replace")):
                if used in allowed and used not in uses:
                    found.append(f"{source.relative_to(root)} includes a header of {used}/, "
                                 f"which {folder}/ may not use")
    return found


def main() -> int:
    root = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).resolve().parents[2]
    allowed = layers(root / "docs" / "architecture.md")
    if not allowed:
        print("docs/architecture.md has no Layers list", file=sys.stderr)
        return 1
    problems = crossings(root, allowed)
    for problem in problems:
        print(problem, file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
