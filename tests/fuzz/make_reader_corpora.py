"""Writes the seed corpora of the per-format fuzz targets (tests/fuzz/corpus/<format>/): small
valid files of every kind each reader takes, and the same files cut short and with a byte of
their data changed. Run from anywhere; the files are committed, this script remakes them.
"""

from __future__ import annotations

import io
import subprocess
import tempfile
from pathlib import Path

import numpy as np
from PIL import Image

HERE = Path(__file__).resolve().parent / "corpus"


def picture(height: int = 6, width: int = 8) -> np.ndarray:
    y, x = np.mgrid[0:height, 0:width]
    return np.stack([x * 30, y * 40, (x + y) * 15], axis=-1).astype(np.uint8)


def saved(image: Image.Image, format: str, **options: object) -> bytes:
    out = io.BytesIO()
    image.save(out, format, **options)
    return out.getvalue()


def tiled(data: bytes) -> bytes:
    """The TIFF file rewritten in tiles of 16 x 16 pixels by libtiff's tiffcp."""
    with tempfile.TemporaryDirectory() as scratch:
        source, target = Path(scratch) / "strips.tif", Path(scratch) / "tiles.tif"
        source.write_bytes(data)
        subprocess.run(["tiffcp", "-t", "-w", "16", "-l", "16", str(source), str(target)], check=True)
        return target.read_bytes()


def with_damage(data: bytes) -> bytes:
    """The file with one byte two thirds of the way in inverted."""
    at = len(data) * 2 // 3
    return data[:at] + bytes([data[at] ^ 0xFF]) + data[at + 1:]


def write(folder: str, files: dict[str, bytes]) -> None:
    target = HERE / folder
    target.mkdir(parents=True, exist_ok=True)
    for name, data in files.items():
        stem, suffix = name.rsplit(".", 1)
        (target / name).write_bytes(data)
        (target / f"{stem}-cut.{suffix}").write_bytes(data[: len(data) // 2])
        (target / f"{stem}-damaged.{suffix}").write_bytes(with_damage(data))


def main() -> None:
    rgb = Image.fromarray(picture())
    grey = rgb.convert("L")
    wide = Image.fromarray((np.asarray(grey).astype(np.uint16) * 257).astype(np.uint16))
    palette = rgb.convert("P", palette=Image.ADAPTIVE, colors=8)
    write("png", {
        "rgb.png": saved(rgb, "PNG"),
        "rgba.png": saved(rgb.convert("RGBA"), "PNG"),
        "grey.png": saved(grey, "PNG"),
        "grey-alpha.png": saved(grey.convert("LA"), "PNG"),
        "bilevel.png": saved(grey.convert("1"), "PNG"),
        "palette.png": saved(palette, "PNG"),
        "palette-transparent.png": saved(palette, "PNG", transparency=2),
        "grey16.png": saved(wide, "PNG"),
    })
    write("jpeg", {
        "rgb.jpg": saved(rgb, "JPEG", quality=90),
        "rgb-444.jpg": saved(rgb, "JPEG", quality=90, subsampling=0),
        "progressive.jpg": saved(rgb, "JPEG", progressive=True),
        "grey.jpg": saved(grey, "JPEG"),
        "cmyk.jpg": saved(rgb.convert("CMYK"), "JPEG"),
    })
    write("tiff", {
        "rgb.tif": saved(rgb, "TIFF"),
        "rgb-lzw.tif": saved(rgb, "TIFF", compression="tiff_lzw"),
        "rgba-deflate.tif": saved(rgb.convert("RGBA"), "TIFF", compression="tiff_adobe_deflate"),
        "grey-packbits.tif": saved(grey, "TIFF", compression="packbits"),
        "grey-alpha.tif": saved(grey.convert("LA"), "TIFF"),
        "palette.tif": saved(palette, "TIFF"),
        "grey16.tif": saved(wide, "TIFF"),
        "jpeg.tif": saved(Image.fromarray(picture(16, 16)), "TIFF", compression="jpeg"),
        "two-pages.tif": saved(rgb, "TIFF", save_all=True, append_images=[grey.convert("RGB")]),
        "tiled.tif": tiled(saved(rgb, "TIFF", compression="tiff_lzw")),
    })
    negative = Image.fromarray(255 - picture())
    write("gif", {
        "palette.gif": saved(rgb, "GIF"),
        "interlaced.gif": saved(rgb, "GIF", interlace=True),
        "two-colours.gif": saved(grey.convert("1"), "GIF"),
        "transparent.gif": saved(palette, "GIF", transparency=2),
        "two-frames.gif": saved(rgb, "GIF", save_all=True, append_images=[negative]),
        "offset-frame.gif": saved(rgb, "GIF", save_all=True, append_images=[negative.crop((2, 1, 6, 4))]),
    })
    write("webp", {
        "lossless.webp": saved(rgb, "WEBP", lossless=True),
        "lossy.webp": saved(rgb, "WEBP", quality=80),
        "alpha.webp": saved(rgb.convert("RGBA"), "WEBP", lossless=True),
        "lossy-alpha.webp": saved(rgb.convert("RGBA"), "WEBP", quality=80),
        "two-frames.webp": saved(rgb, "WEBP", lossless=True, save_all=True, append_images=[negative]),
    })
    write("pnm", {
        "rgb.ppm": saved(rgb, "PPM"),
        "grey.pgm": saved(grey, "PPM"),
        "bilevel.pbm": saved(grey.convert("1"), "PPM"),
        "grey16.pgm": b"P5\n2 2\n65535\n" + bytes([0, 0, 1, 0, 255, 255, 128, 1]),
        "rgb-max15.ppm": b"P6 2 1 15 " + bytes([0, 7, 15, 1, 2, 3]),
    })
    bmp = HERE / "bmp"
    bmp.mkdir(parents=True, exist_ok=True)
    for source in (HERE / "picture").glob("*.bmp"):
        (bmp / source.name).write_bytes(source.read_bytes())


if __name__ == "__main__":
    main()
