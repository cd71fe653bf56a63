"""How the format check finds lists of formats and name endings in a page."""

from __future__ import annotations

import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parent))
from check_formats import Readable, mismatches, readable  # noqa: E402

FORMATS = Readable({"BMP", "PNG", "JPEG", "TIFF", "PBM", "PGM", "PPM"},
                   {"bmp", "png", "jpg", "jpeg", "tif", "tiff", "pbm", "pgm", "ppm"})


@pytest.mark.parametrize(
    "text, found",
    [
        # The lists as the pages give them pass.
        ("It reads BMP, PNG, JPEG, TIFF, and binary PBM, PGM and PPM.", []),
        ("names end in `.bmp`, `.png`, `.jpg`, `.jpeg`, `.tif`, `.tiff`, `.pbm`, `.pgm` or `.ppm`", []),
        ("picture: `*.bmp *.png *.jpg *.jpeg *.tif *.tiff *.pbm *.pgm *.ppm`.", []),
        ("files (BMP, PNG, JPEG, TIFF, binary PBM/PGM/PPM)", []),
        # A list that leaves a format out, or adds one, fails, over line breaks too.
        ("Files: BMP, PNG, JPEG and\nbinary PBM, PGM and PPM.", [(1, ("TIFF",), ())]),
        ("\n\nend in .bmp, .png, .jpg, .jpeg, .pbm, .pgm or .ppm", [(3, ("tif", "tiff"), ())]),
        ("reads BMP, GIF, PNG, JPEG, TIFF, PBM, PGM, PPM", [(1, (), ("GIF",))]),
        # Lists without BMP (of formats not read, of plot files) and lone names are not lists of
        # the formats read.
        ("other formats (GIF, WebP, XBM, plain-text PNM)", []),
        ("plots as `.png`, `.svg` and `.pdf`", []),
        ("a BMP file; a PNG file", []),
    ],
)
def test_lists_found(text: str, found: list) -> None:
    assert [(m.line, m.missing, m.extra) for m in mismatches(text, "page.md", FORMATS)] == found


def test_the_list_comes_from_the_picture_layers_entries(tmp_path: Path) -> None:
    (tmp_path / "picture").mkdir()
    (tmp_path / "picture" / "picture_format.h").write_text(
        'inline constexpr std::array kReadableFormatList{\n'
        '    ReadableFormat{"BMP", {".bmp"}},\n'
        '    ReadableFormat{"GIF", {".gif"}},\n'
        '    ReadableFormat{"binary PBM, PGM and PPM", {".pbm", ".pgm", ".ppm"}},\n'
        '};\n')
    assert readable(tmp_path) == Readable({"BMP", "GIF", "PBM", "PGM", "PPM"}, {"bmp", "gif", "pbm", "pgm", "ppm"})
