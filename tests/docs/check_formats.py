"""Checks that every list of picture formats or of their file name endings in the pages
(README.md, docs/, man/) and in the Python package's docstrings is the one list the picture
layer reads (kReadableFormatList in picture/picture_format.h). A list is a run of three or
more format names, or name endings, joined only by commas, "and", "or", "binary" and slashes;
one that names BMP, or .bmp, is taken for a list of the formats read and must name exactly them.
Exits 1, naming each page, line and list, when one differs.
"""

from __future__ import annotations

import argparse
import re
import sys
from pathlib import Path
from typing import Iterator, List, NamedTuple, Set, Tuple

# The words that name picture formats, read or not.
_NAME = re.compile(r"\b(BMP|PNG|JPEG|JPG|TIFF|TIF|GIF|WebP|WEBP|PBM|PGM|PPM|PNM|XBM|XPM|ICO|MNG|AVIF|HEIF)\b")
# A file name ending as pages write it: `.png`, *.png or .png.
_SUFFIX = re.compile(r"[`*]*(?<![\w/-])\.([a-z][a-z0-9]{1,4})\b`?")
# What may stand between two entries of one list.
_JOINER = re.compile(r"^[\s,/`*]*(?:\b(?:and|or)\b)?[\s,/`*]*(?:\bbinary\b)?[\s,/`*]*$")


class Readable(NamedTuple):
    names: Set[str]  # each word of the names, "binary PBM, PGM and PPM" giving PBM, PGM, PPM
    suffixes: Set[str]  # without their dot


class Mismatch(NamedTuple):
    page: str
    line: int
    listed: str
    missing: Tuple[str, ...]
    extra: Tuple[str, ...]

    def __str__(self) -> str:
        parts = []
        if self.missing:
            parts.append("leaves out " + ", ".join(self.missing))
        if self.extra:
            parts.append("adds " + ", ".join(self.extra))
        return f"{self.page}:{self.line}: the list \"{self.listed}\" {' and '.join(parts)}"


def readable(root: Path) -> Readable:
    """The formats read, from the picture layer's one list."""
    header = (root / "picture" / "picture_format.h").read_text(encoding="utf-8")
    entries = re.findall(r'ReadableFormat\{"([^"]+)",\s*\{([^}]*)\}\}', header)
    if not entries:
        raise SystemExit("check_formats: no ReadableFormat entries in picture/picture_format.h")
    names = {word for name, _ in entries for word in _NAME.findall(name)}
    suffixes = {s.lstrip(".") for _, listed in entries for s in re.findall(r'"(\.[a-z0-9]+)"', listed)}
    return Readable(names, suffixes)


def _runs(text: str, pattern: re.Pattern) -> Iterator[Tuple[int, int, List[str]]]:
    """Each run of matches joined only by list joiners: its start, end and matched words."""
    matches = list(pattern.finditer(text))
    i = 0
    while i < len(matches):
        j = i
        while j + 1 < len(matches) and _JOINER.match(text[matches[j].end():matches[j + 1].start()]):
            j += 1
        yield matches[i].start(), matches[j].end(), [m.group(1) for m in matches[i:j + 1]]
        i = j + 1


def mismatches(text: str, page: str, formats: Readable) -> List[Mismatch]:
    """The lists of formats or name endings in the text that differ from those read."""
    found = []
    for pattern, key, expected in ((_NAME, "BMP", formats.names), (_SUFFIX, "bmp", formats.suffixes)):
        for start, end, words in _runs(text, pattern):
            if key not in words or len(words) < 3:
                continue
            listed = set(words)
            if listed != expected:
                found.append(Mismatch(page, text.count("\n", 0, start) + 1, " ".join(text[start:end].split()),
                                      tuple(sorted(expected - listed)), tuple(sorted(listed - expected))))
    return found


def pages(root: Path) -> Iterator[Path]:
    yield root / "README.md"
    yield from sorted((root / "docs").rglob("*.md"))
    yield from sorted(p for p in (root / "man").rglob("*") if p.is_file())
    yield from sorted((root / "python" / "qelt").rglob("*.py"))


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", type=Path, default=Path(__file__).resolve().parents[2])
    root = parser.parse_args().root
    formats = readable(root)
    found = []
    for page in pages(root):
        if page.exists():
            found += mismatches(page.read_text(encoding="utf-8"), str(page.relative_to(root)), formats)
    for mismatch in found:
        print(mismatch, file=sys.stderr)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
