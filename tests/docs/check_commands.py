#!/usr/bin/env python3
"""Runs every command of the README and of docs/ as it is written, and fails when one fails.

Commands are marked in fenced blocks: a ```console block holds shell commands after a `$ `
prompt (a line ending in a backslash goes on in the next line; lines without a prompt are the
output shown and are not compared); a ```pycon block holds Python after `>>> ` and `... `
prompts. Each pycon block runs as one script. Blocks of other kinds are shown, not run.

Every Markdown file runs in its own copy of the repository (without build/ and .git), in
order, so a command may use the files an earlier one of the same file wrote; build/release in
that copy is the build given, whose programs come first on PATH and whose Python package is on
PYTHONPATH, as after cmake --install. The relative links of every file must name files that
exist, and CITATION.cff and the newest CHANGELOG.md release must carry the project's version.
"""

from __future__ import annotations

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
from dataclasses import dataclass
from pathlib import Path
from typing import Iterator, List, Optional, Sequence

FENCE = re.compile(r"^(?P<indent> *)(?P<fence>```+|~~~+)\s*(?P<info>[^`\s]*)")
LINK = re.compile(r"!?\[[^\]]*\]\((?P<target>[^)\s]+)(?:\s+\"[^\"]*\")?\)")
PROJECT_VERSION = re.compile(r"^\s*project\(\s*QELT\s+VERSION\s+([0-9.]+)", re.MULTILINE)


@dataclass
class Command:
    """One command to run: its language (console or pycon), its text and where it starts."""

    language: str
    text: str
    line: int


class DocError(ValueError):
    """A Markdown file whose marked commands cannot be read."""


def _block_commands(language: str, lines: List[str], first_line: int, path: str) -> Iterator[Command]:
    """The commands of one console or pycon block; `first_line` is the number of its first line."""
    if language == "console":
        index = 0
        while index < len(lines):
            line = lines[index]
            if not line.startswith("$ "):
                index += 1
                continue
            start = index
            parts = [line[2:]]
            while parts[-1].endswith("\\"):
                index += 1
                if index == len(lines):
                    raise DocError(f"{path}:{first_line + start}: the command's last line ends in a backslash")
                parts.append(lines[index])
            yield Command("console", "\n".join(parts), first_line + start)
            index += 1
    else:
        statements: List[str] = []
        for line in lines:
            if line.startswith(">>> ") or line == ">>>":
                statements.append(line[4:])
            elif line.startswith("... ") or line == "...":
                if not statements:
                    raise DocError(f"{path}:{first_line}: the block's first statement starts with '...'")
                statements.append(line[4:])
        if statements:
            yield Command("pycon", "\n".join(statements) + "\n", first_line)


def commands(text: str, path: str) -> List[Command]:
    """The marked commands of a Markdown text, in order."""
    found: List[Command] = []
    lines = text.splitlines()
    index = 0
    while index < len(lines):
        opening = FENCE.match(lines[index])
        if not opening:
            index += 1
            continue
        indent, fence, info = len(opening["indent"]), opening["fence"], opening["info"]
        body: List[str] = []
        start = index + 1
        index += 1
        while index < len(lines) and not lines[index].strip().startswith(fence):
            body.append(lines[index][indent:] if lines[index][:indent].strip() == "" else lines[index])
            index += 1
        if index == len(lines):
            raise DocError(f"{path}:{start}: the block opened here is never closed")
        index += 1
        if info in ("console", "pycon"):
            found.extend(_block_commands(info, body, start + 1, path))
    return found


def broken_links(text: str, path: Path, root: Path) -> List[str]:
    """The relative links and pictures of a Markdown file that name no file of the repository."""
    broken = []
    outside_blocks = re.sub(r"^ *(```|~~~).*?^ *\1", "", text, flags=re.MULTILINE | re.DOTALL)
    for match in LINK.finditer(outside_blocks):
        target = match["target"].split("#", 1)[0]
        if not target or re.match(r"^[a-z]+:", target):
            continue
        problem = f"{path.relative_to(root)}: the link to {target} names no file"
        if not (path.parent / target).exists() and problem not in broken:
            broken.append(problem)
    return broken


def version_problems(root: Path) -> List[str]:
    """Where CITATION.cff or the newest release of CHANGELOG.md disagrees with the project's version."""
    found = PROJECT_VERSION.search((root / "CMakeLists.txt").read_text(encoding="utf-8"))
    if not found:
        return ["CMakeLists.txt has no project(QELT VERSION ...) line"]
    version = found.group(1)
    problems = []
    citation = re.search(r"^version:\s*\"?([^\"\n]+)\"?", (root / "CITATION.cff").read_text(encoding="utf-8"), re.MULTILINE)
    if not citation or citation.group(1).strip() != version:
        problems.append(f"CITATION.cff gives version {citation.group(1) if citation else 'none'}, the project's is {version}")
    release = re.search(r"^## (\S+)", (root / "CHANGELOG.md").read_text(encoding="utf-8"), re.MULTILINE)
    if not release or release.group(1) != version:
        problems.append(f"CHANGELOG.md's newest release is {release.group(1) if release else 'none'}, the project's version is {version}")
    return problems


def _copy_of_repository(root: Path, build: Path, scratch: Path) -> Path:
    """A copy of the repository's files in `scratch`, with build/release standing for `build`."""
    copy = scratch / "qelt"
    shutil.copytree(root, copy, symlinks=True, ignore=lambda folder, names: [n for n in names if Path(folder) == root and n in ("build", ".git")])
    (copy / "build").mkdir()
    (copy / "build" / "release").symlink_to(build)
    return copy


def _environment(build: Path) -> dict:
    env = dict(os.environ)
    # The build's programs, then Debian's Python, for which the package is built.
    first = [build / "cli", build / "shell", build / "python", Path("/usr/bin")]
    env["PATH"] = os.pathsep.join([str(p) for p in first] + [env.get("PATH", "/bin")])
    env["PYTHONPATH"] = str(build / "python")
    env["PYTHONDONTWRITEBYTECODE"] = "1"
    # Nothing a command starts may wait for a display.
    env["QT_QPA_PLATFORM"] = "offscreen"
    return env


def run_file(path: Path, root: Path, build: Path, timeout: float) -> List[str]:
    """Run the commands of one Markdown file; the failures, each with its place, output and status."""
    shown = path.relative_to(root)
    try:
        found = commands(path.read_text(encoding="utf-8"), str(shown))
    except DocError as error:
        return [str(error)]
    if not found:
        return []
    failures = []
    env = _environment(build)
    with tempfile.TemporaryDirectory(prefix="qelt-doc-") as scratch:
        here = _copy_of_repository(root, build, Path(scratch))
        for command in found:
            if command.language == "console":
                argv = ["bash", "-e", "-o", "pipefail", "-c", command.text]
            else:
                argv = ["/usr/bin/python3", "-c", command.text]
            print(f"{shown}:{command.line}: {command.text.splitlines()[0]}", flush=True)
            try:
                done = subprocess.run(argv, cwd=here, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                      stderr=subprocess.STDOUT, timeout=timeout)
            except subprocess.TimeoutExpired:
                failures.append(f"{shown}:{command.line}: did not end within {timeout:.0f} s:\n{command.text}")
                continue
            if done.returncode != 0:
                output = done.stdout.decode("utf-8", "replace").strip()
                failures.append(f"{shown}:{command.line}: exit status {done.returncode}:\n{command.text}\n--- its output:\n{output}")
    return failures


def main(argv: Optional[Sequence[str]] = None) -> int:
    parser = argparse.ArgumentParser(description="Run every command of the README and of docs/ as written.")
    parser.add_argument("--root", type=Path, required=True, help="the repository's root")
    parser.add_argument("--build", type=Path, required=True, help="the build whose programs the commands run (build/release)")
    parser.add_argument("--timeout", type=float, default=600, help="seconds one command may take (default: 600)")
    parser.add_argument("files", nargs="*", type=Path, help="Markdown files (default: README.md and every page of docs/)")
    options = parser.parse_args(argv)
    root, build = options.root.resolve(), options.build.resolve()
    files = [f.resolve() for f in options.files] or [root / "README.md", *sorted((root / "docs").rglob("*.md"))]
    problems = version_problems(root)
    for path in files:
        problems += broken_links(path.read_text(encoding="utf-8"), path, root)
    for path in files:
        problems += run_file(path, root, build, options.timeout)
    for problem in problems:
        print(f"\nFAILED {problem}", file=sys.stderr)
    print(f"check_commands: {len(problems)} problem(s) in {len(files)} file(s)", file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
