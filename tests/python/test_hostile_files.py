"""Hostile picture files and names, through qelt-segment and the Python package alike.

A file whose pixel data is missing, cut short or reported damaged, a format whose missing
data cannot be told, or anything but a regular file is refused at once, with the file's name
and the reason; a name that is not UTF-8 works everywhere.
"""

from __future__ import annotations

import io
import json
import os
import struct
import subprocess
import zlib
from pathlib import Path
from typing import Callable, Dict

import numpy as np
import pytest
from PIL import Image

import qelt
from conftest import DATA_DIR, write_bmp
from qelt.dataset import segment_many


def _png_chunk(kind: bytes, data: bytes) -> bytes:
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def _jpeg(picture: np.ndarray) -> bytes:
    out = io.BytesIO()
    Image.fromarray(picture).save(out, format="JPEG", quality=90)
    return out.getvalue()


def _small() -> np.ndarray:
    return qelt.read_picture(DATA_DIR / "coffee.png")[100:164, 200:280]


def _png_huge(_: Path) -> bytes:
    header = struct.pack(">IIBBBBB", 10000, 10000, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + _png_chunk(b"IHDR", header) + _png_chunk(b"IDAT", zlib.compress(b"\0" * 64))
            + _png_chunk(b"IEND", b""))


def _rle_huge(_: Path) -> bytes:
    palette = b"\0\0\0\0" * 2
    codes = b"\0\1"
    header = struct.pack("<2sIHHI", b"BM", 14 + 40 + len(palette) + len(codes), 0, 0, 14 + 40 + len(palette))
    info = struct.pack("<IiiHHIIiiII", 40, 10000, 10000, 1, 8, 1, 0, 2835, 2835, 2, 0)
    return header + info + palette + codes


def _jpeg_half_with_end_mark(_: Path) -> bytes:
    data = _jpeg(_small())
    scan = data.index(b"\xff\xda")
    cut = data[: scan + (len(data) - scan) // 2].rstrip(b"\xff")
    return cut + b"\xff\xd9"


def _jpeg_stray_bytes(_: Path) -> bytes:
    data = _jpeg(_small())
    scan = data.index(b"\xff\xda")
    return data[:scan] + b"\x12\x34" + data[scan:]


def _jpeg_revision_201_stray_bytes(tmp_path: Path) -> bytes:
    # The codec notes the unknown JFIF revision first; the damage after it must still be seen.
    data = bytearray(_jpeg_stray_bytes(tmp_path))
    app0 = data.index(b"JFIF\0")
    data[app0 + 5:app0 + 7] = b"\x02\x01"
    return bytes(data)


def _tiff(image: Image.Image, **options: object) -> bytes:
    out = io.BytesIO()
    image.save(out, "TIFF", **options)
    return out.getvalue()


def _tiff_cut(_: Path) -> bytes:
    data = _tiff(Image.fromarray(_small()), compression="tiff_lzw")
    return data[: len(data) // 2]


def _tiff_float(_: Path) -> bytes:
    return _tiff(Image.fromarray(np.zeros((4, 5), np.float32)))


def _saved(format: str, **options: object) -> bytes:
    """A 40 x 30 gradient saved by Pillow in the format."""
    from PIL import Image

    y, x = np.mgrid[0:30, 0:40]
    out = io.BytesIO()
    Image.fromarray(np.stack([x * 6, y * 8, x + y], axis=-1).astype(np.uint8)).save(out, format, **options)
    return out.getvalue()
def _first_strip(data: bytes) -> tuple[int, int]:
    """The offset and size of a TIFF file's first strip."""
    with Image.open(io.BytesIO(data)) as image:
        return image.tag_v2[273][0], image.tag_v2[279][0]


def _tiff_jpeg_zeroed(_: Path) -> bytes:
    # The second half of the JPEG data zeroed: libjpeg decodes on with a warning.
    data = bytearray(_tiff(Image.fromarray(_small()), compression="jpeg"))
    offset, size = _first_strip(bytes(data))
    data[offset + size // 2:offset + size] = bytes(size - size // 2)
    return bytes(data)


def _tiff_deflate_flipped(_: Path) -> bytes:
    # One byte in the middle of the stream: zlib gives other pixels and stops before the checksum.
    data = bytearray(_tiff(Image.fromarray(_small()), compression="tiff_adobe_deflate"))
    offset, size = _first_strip(bytes(data))
    data[offset + size // 2] ^= 0xFF
    return bytes(data)


def _tiff_palette_without_colour_map(_: Path) -> bytes:
    # The colour map's tag renamed to one no reader knows.
    data = bytearray(_tiff(Image.fromarray(_small()).convert("P", palette=Image.ADAPTIVE, colors=8)))
    directory = struct.unpack_from("<I", data, 4)[0]
    for entry in range(struct.unpack_from("<H", data, directory)[0]):
        at = directory + 2 + 12 * entry
        if struct.unpack_from("<H", data, at)[0] == 320:
            struct.pack_into("<H", data, at, 65000)
    return bytes(data)


def _png_index_beyond_palette(_: Path) -> bytes:
    header = struct.pack(">IIBBBBB", 2, 1, 8, 3, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + _png_chunk(b"IHDR", header) + _png_chunk(b"PLTE", b"\0\0\0\xff\xff\xff")
            + _png_chunk(b"IDAT", zlib.compress(b"\0\1\7")) + _png_chunk(b"IEND", b""))


def _bmp_pixels_inside_headers(tmp_path: Path) -> bytes:
    data = bytearray(write_bmp(tmp_path / "source.bmp", _small()).read_bytes())
    struct.pack_into("<I", data, 10, 20)
    return bytes(data)


def _png_cut(fraction: float) -> Callable[[Path], bytes]:
    def make(tmp_path: Path) -> bytes:
        data = (DATA_DIR / "coffee.png").read_bytes()
        return data[: int(len(data) * fraction)]
    return make


# name: (the file's bytes, part of the reason)
HOSTILE_BYTES: Dict[str, tuple[Callable[[Path], bytes], str]] = {
    "gif-screen-without-frame": (lambda _: b"GIF89a\x10\x27\x10\x27\0\0\0;", "the GIF file ends before its first frame"),
    "gif-cut-in-its-frame": (lambda _: _saved("GIF")[:-12], "the picture's data is cut short"),
    "webp-cut": (lambda _: _saved("WEBP", lossless=True)[:-5], "the file is cut short"),
    "xbm-announcing-huge": (lambda _: b"#define a_width 10000\n#define a_height 10000\nstatic char a_bits[] = {0};\n",
                            "an XBM file, not one of the formats read"),
    "png-announcing-huge": (_png_huge, "not a picture that can be read"),
    "ppm-announcing-huge": (lambda _: b"P6\n10000 10000\n255\n" + b"\7" * 30, "not a picture that can be read"),
    "rle-bmp-announcing-huge": (_rle_huge, "no value to 100000000 of its 100000000 pixels"),
    "plain-text-ppm": (lambda _: b"P3\n1 1\n255\n1 2 3\n", "a plain-text PPM file"),
    "png-cut-at-a-tenth": (_png_cut(0.1), "not a picture that can be read"),
    "png-cut-in-half": (_png_cut(0.5), "not a picture that can be read"),
    "png-cut-near-the-end": (_png_cut(0.99), "not a picture that can be read"),
    "jpeg-half-with-end-mark": (_jpeg_half_with_end_mark, "the picture's data is damaged (Corrupt JPEG data"),
    "jpeg-stray-bytes": (_jpeg_stray_bytes, "the picture's data is damaged (Corrupt JPEG data"),
    "jpeg-revision-2.01-stray-bytes": (_jpeg_revision_201_stray_bytes,
                                       "the picture's data is damaged (Corrupt JPEG data"),
    "tiff-cut-in-half": (_tiff_cut, "not a picture that can be read ("),
    "tiff-floating-point": (_tiff_float, "a TIFF file of floating-point samples, which is not read"),
    "tiff-jpeg-zeroed": (_tiff_jpeg_zeroed, "not a picture that can be read (the picture's data is damaged"),
    "tiff-deflate-flipped-byte": (_tiff_deflate_flipped, "does not end with its checksum where its data ends"),
    "tiff-palette-without-colour-map": (_tiff_palette_without_colour_map, "a palette page without its colour map"),
    "png-index-beyond-palette": (_png_index_beyond_palette, "a pixel has palette index 7, beyond its palette of 2"),
    "bmp-pixels-inside-headers": (_bmp_pixels_inside_headers, "its pixel data would start at byte 20, inside its"),
}


def _fifo(tmp_path: Path) -> Path:
    path = tmp_path / "pipe.png"
    os.mkfifo(path)
    return path


def _symlink_loop(tmp_path: Path) -> Path:
    path = tmp_path / "loop.png"
    path.symlink_to(path)
    return path


def _long_name(tmp_path: Path) -> Path:
    return tmp_path / ("x" * 300 + ".png")


# name: (makes the path, part of the reason)
HOSTILE_PATHS: Dict[str, tuple[Callable[[Path], Path], str]] = {
    "fifo": (_fifo, "not a regular file"),
    "symlink-loop": (_symlink_loop, "Too many levels of symbolic links"),
    "long-name": (_long_name, "File name too long"),
    "device": (lambda _: Path("/dev/zero"), "not a regular file"),
}


def _hostile(kind: str, tmp_path: Path) -> tuple[Path, str]:
    if kind in HOSTILE_BYTES:
        make, reason = HOSTILE_BYTES[kind]
        path = tmp_path / f"{kind}.pic"
        path.write_bytes(make(tmp_path))
        return path, reason
    make_path, reason = HOSTILE_PATHS[kind]
    return make_path(tmp_path), reason


@pytest.mark.parametrize("kind", [*HOSTILE_BYTES, *HOSTILE_PATHS])
def test_refused_by_the_tool_and_python_alike(kind: str, qelt_segment: str, tmp_path: Path) -> None:
    path, reason = _hostile(kind, tmp_path)
    done = subprocess.run([qelt_segment, "--json", "-o", str(tmp_path / "out"), str(path)],
                          capture_output=True, text=True, timeout=60, check=False)
    assert done.returncode == 1, done.stderr
    assert f"qelt-segment: {path}: " in done.stderr and reason in done.stderr, done.stderr
    assert done.stderr.count("\n") == 1, done.stderr  # nothing from a codec besides
    (line,) = [json.loads(text) for text in done.stdout.splitlines()]
    assert reason in line["error"]
    assert not (tmp_path / "out").exists()

    with pytest.raises(OSError, match="") as raised:
        qelt.read_picture(path)
    assert str(path) in str(raised.value) and reason in str(raised.value)


@pytest.mark.parametrize("form", ["str", "bytes", "pathlike"])
def test_names_that_are_not_utf8_work_everywhere(form: str, qelt_segment: str, tmp_path: Path) -> None:
    picture = _small()
    raw = os.fsencode(tmp_path) + b"/caf\xe9.bmp"
    write_bmp(Path(os.fsdecode(raw)), picture)
    name = {"str": os.fsdecode(raw), "bytes": raw, "pathlike": Path(os.fsdecode(raw))}[form]
    assert np.array_equal(qelt.read_picture(name), picture)

    out = os.fsencode(tmp_path) + b"/out\xe9"
    done = subprocess.run([qelt_segment, "--json", "-o", out, raw], capture_output=True, timeout=60, check=False)
    assert done.returncode == 0, done.stderr
    line = json.loads(done.stdout.decode("utf-8"))  # valid UTF-8, undecodable bytes as \udcXX
    assert os.fsencode(line["file"]) == raw
    assert [os.fsencode(p) for p in line["written"]] == [out + b"/segments.png", out + b"/labels.npy"]

    table = segment_many([name], out + b"-dask", progress=False, workers=1)
    rows = table.to_dict("records") if hasattr(table, "to_dict") else table
    assert rows[0]["error"] is None and rows[0]["regions"] == line["regions"]
    assert os.fsencode(rows[0]["file"]) == raw
    summary = (out + b"-dask/summary.jsonl")
    with open(summary, encoding="utf-8") as file:
        assert os.fsencode(json.loads(file.read())["file"]) == raw


@pytest.mark.parametrize("path", ["a.bmp\0x.png", b"a.bmp\0x.png", Path("a.bmp\0x.png")])
def test_a_nul_in_a_python_path_is_a_value_error(path: object, tmp_path: Path) -> None:
    with pytest.raises(ValueError, match="NUL"):
        qelt.read_picture(path)  # type: ignore[arg-type]
    with pytest.raises(ValueError, match="NUL"):
        segment_many([path], tmp_path, progress=False)  # type: ignore[list-item]


def test_max_pixels_refuses_larger_pictures_from_their_headers(qelt_segment: str, tmp_path: Path) -> None:
    path = write_bmp(tmp_path / "small.bmp", _small())
    assert qelt.read_picture(path, max_pixels=64 * 80).shape == (64, 80, 3)
    with pytest.raises(OSError, match="64 pixels, more than the 5119 pixels"):
        qelt.read_picture(path, max_pixels=64 * 80 - 1)
    done = subprocess.run([qelt_segment, "--max-pixels", "5119", "-o", str(tmp_path / "out"), str(path)],
                          capture_output=True, text=True, timeout=60, check=False)
    assert done.returncode == 1 and "more than the 5119 pixels" in done.stderr, done.stderr
    table = segment_many([path], tmp_path / "dask", progress=False, workers=1, max_pixels=5119)
    rows = table.to_dict("records") if hasattr(table, "to_dict") else table
    assert "more than the 5119 pixels" in rows[0]["error"]


@pytest.mark.parametrize(
    "noise, amount, allowed",
    [
        ("transmission", 1000, "a percentage of pixels from 0 to 100"),
        ("transmission", -1, "a percentage of pixels from 0 to 100"),
        ("salt-pepper", 101, "a percentage of pixels from 0 to 100"),
        ("normal", -5, "a deviation of 0 or more colour levels"),
    ],
)
def test_amounts_outside_their_noise_are_refused(noise: str, amount: int, allowed: str, qelt_segment: str,
                                                 tmp_path: Path) -> None:
    with pytest.raises(ValueError, match=f"amount: {amount} is not {allowed}"):
        qelt.segment(_small(), noise=noise, amount=amount)
    done = subprocess.run([qelt_segment, "-n", noise, "-a", str(amount), "x.bmp"], capture_output=True, text=True,
                          timeout=60, check=False)
    assert done.returncode == 2 and f"--amount: {amount} is not {allowed}" in done.stderr, done.stderr


@pytest.mark.parametrize("format, options", [("GIF", {}), ("GIF", {"interlace": True}), ("WEBP", {"lossless": True}),
                                             ("WEBP", {"lossless": True, "save_all": True, "append_images": None})],
                         ids=["gif", "gif-interlaced", "webp", "webp-animated"])
def test_gif_and_webp_read_as_pillow_decodes_their_first_frame(format: str, options: dict, tmp_path: Path) -> None:
    from PIL import Image

    if "append_images" in options:  # a second frame, the first one's negative
        y, x = np.mgrid[0:30, 0:40]
        options = {**options, "append_images": [Image.fromarray((255 - np.stack([x * 6, y * 8, x + y], axis=-1))
                                                                .astype(np.uint8))]}
    path = tmp_path / f"made.{format.lower()}"
    path.write_bytes(_saved(format, **options))
    with Image.open(path) as made:
        expected = np.asarray(made.convert("RGB"))
    np.testing.assert_array_equal(qelt.read_picture(path), expected)
