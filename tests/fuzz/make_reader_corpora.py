"""Writes the seed corpora of the per-format fuzz targets (tests/fuzz/corpus/<format>/): small
valid files of every kind each reader takes, and the same files cut short and with a byte of
their data changed. Run from anywhere; the files are committed, this script remakes them.
"""

from __future__ import annotations

import io
import struct
import subprocess
import tempfile
import zlib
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


def write_as_is(folder: str, files: dict[str, bytes]) -> None:
    """Hostile files, kept as they are made."""
    target = HERE / folder
    target.mkdir(parents=True, exist_ok=True)
    for name, data in files.items():
        (target / name).write_bytes(data)


def tiff(fields: dict[int, tuple[int, list[int]]], data: bytes) -> bytes:
    """A little-endian TIFF: the header, `data` at byte 8, then one directory of exactly the
    fields given (tag: (type, values); type 3 SHORT, 4 LONG), values that do not fit after it."""
    directory = 8 + len(data) + len(data) % 2
    out = bytearray(b"II*\0" + struct.pack("<I", directory) + data)
    out += b"\0" * (directory - len(out))
    out += struct.pack("<H", len(fields))
    later = []
    for tag in sorted(fields):
        kind, values = fields[tag]
        packed = b"".join(struct.pack("<H" if kind == 3 else "<I", v) for v in values)
        out += struct.pack("<HHI", tag, kind, len(values))
        if len(packed) <= 4:
            out += packed.ljust(4, b"\0")
        else:
            later.append((len(out), packed))
            out += b"\0" * 4
    out += b"\0" * 4
    for at, packed in later:
        out[at:at + 4] = struct.pack("<I", len(out))
        out += packed
    return bytes(out)


def one_strip(width: int, height: int, samples: int, photometric: int, strip_bytes: int,
              **changes: tuple[int, list[int]]) -> dict[int, tuple[int, list[int]]]:
    fields = {256: (4, [width]), 257: (4, [height]), 258: (3, [8] * samples), 259: (3, [1]),
              262: (3, [photometric]), 273: (4, [8]), 277: (3, [samples]), 278: (4, [height]),
              279: (4, [strip_bytes])}
    for name, value in changes.items():
        fields[int(name[1:])] = value
    return fields


def png(width: int, height: int, depth: int, colour: int, rows: bytes, palette: bytes = b"") -> bytes:
    def chunk(kind: bytes, data: bytes) -> bytes:
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    out = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, depth, colour, 0, 0, 0))
    if palette:
        out += chunk(b"PLTE", palette)
    return out + chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b"")


def hostile() -> None:
    """Files whose headers lie about their pixel data, or point it at other bytes."""
    deflated = zlib.compress(b"\0" * 8)
    text = b"A description that is no pixel data at all."
    write_as_is("tiff", {
        "samples-per-pixel-huge.tif": tiff(one_strip(4096, 32, 3, 2, 16, t258=(3, [8]), t259=(3, [5]),
                                                     t277=(3, [65535])), deflated),
        "deflate16-huge.tif": tiff(one_strip(10000, 10000, 3, 2, len(deflated), t258=(3, [16, 16, 16]),
                                             t259=(3, [8])), deflated),
        "strip-byte-count-short.tif": tiff(one_strip(4, 2, 3, 2, 12), bytes(24) + text),
        "strip-byte-count-missing.tif": tiff({k: v for k, v in one_strip(4, 2, 3, 2, 24).items() if k != 279},
                                             bytes(24) + text),
        "strip-at-offset-zero.tif": tiff(one_strip(4, 2, 3, 2, 24, t273=(4, [0])), bytes(24)),
        "palette-without-colour-map.tif": tiff(one_strip(4, 2, 1, 3, 8), bytes([3] * 8)),
        "tile-huge.tif": tiff({**{k: v for k, v in one_strip(10, 10, 3, 2, 16).items() if k not in (273, 278, 279)},
                               322: (4, [65520]), 323: (4, [65520]), 324: (4, [8]), 325: (4, [16])}, bytes(16)),
    })
    write_as_is("png", {
        "index-beyond-palette.png": png(4, 2, 8, 3, bytes([0, 0, 1, 2, 3, 0, 3, 2, 1, 9]),
                                        bytes([0, 0, 0, 90, 90, 90, 180, 180, 180, 255, 255, 255])),
        "grey16-huge.png": png(10000, 10000, 16, 2, bytes(7)),
        "wider-than-a-million.png": png(1_000_001, 1, 1, 0, bytes(1 + 125_001)),
    })
    write_as_is("bmp", {"pixels-inside-headers.bmp": bytearray(b"BM") + struct.pack("<IHHI", 58, 0, 0, 20)
                        + struct.pack("<IiiHHIIiiII", 40, 1, 1, 1, 24, 0, 4, 0, 0, 0, 0) + bytes(4)})
    small = bytearray(saved(Image.fromarray(picture()), "JPEG", quality=90))
    frame = small.index(b"\xff\xc0")
    small[frame + 5:frame + 9] = struct.pack(">HH", 10000, 10000)
    write_as_is("jpeg", {"frame-announcing-huge.jpg": bytes(small)})
    write_as_is("pnm", {"grey-max1000.pgm": b"P5\n4 1\n1000\n" + bytes([0, 0, 0, 3, 1, 0xF4, 3, 0xE8])})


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
    hostile()


if __name__ == "__main__":
    main()
