"""Common fixtures of the Python tests: the built qelt-segment and qelt-dataset, the bundled
photos, small pictures, a small disk.

The ctest registration sets PYTHONPATH to the build tree's package, and QELT_SEGMENT and
QELT_DATASET to the built programs. The photos are the repository's own, in data/.
"""

from __future__ import annotations

import json
import os
import struct
import subprocess
import sys
import zlib
from pathlib import Path
from typing import Any, Dict, Iterator, List, Sequence

import distributed
import numpy as np
import pytest

import qelt

DATA_DIR = Path(__file__).resolve().parents[2] / "data"
PHOTOS = sorted(DATA_DIR.glob("*.png"))


def pytest_configure(config: pytest.Config) -> None:
    config.addinivalue_line("markers", "slow: runs over every bundled photo")
    # Debian's Dask calls a Tornado function that Tornado has since deprecated.
    config.addinivalue_line("filterwarnings", "ignore:make_current is deprecated:DeprecationWarning:tornado")


def write_bmp(path: Path, picture: np.ndarray) -> Path:
    """Write an (H, W, 3) uint8 picture, top row first, as a 24-bit bottom-up BMP."""
    height, width, _ = picture.shape
    row_bytes = (width * 3 + 3) // 4 * 4
    pixels = bytearray()
    for row in picture[::-1]:
        line = row[:, ::-1].tobytes()  # BMP keeps B, G, R
        pixels += line + b"\0" * (row_bytes - len(line))
    header = struct.pack("<2sIHHI", b"BM", 54 + len(pixels), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    path.write_bytes(header + info + bytes(pixels))
    return path


def write_png(path: Path, picture: np.ndarray) -> Path:
    """Write an (H, W, 3) uint8 picture, top row first, as an 8-bit RGB PNG, compressed at best."""
    height, width, _ = picture.shape
    rows = b"".join(b"\0" + row.tobytes() for row in picture)  # filter 0: the row as it is

    def chunk(kind: bytes, data: bytes) -> bytes:
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    path.write_bytes(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows, 9))
                     + chunk(b"IEND", b""))
    return path


@pytest.fixture(scope="session")
def qelt_segment() -> str:
    """The built command-line tool."""
    path = os.environ.get("QELT_SEGMENT")
    if not path or not os.access(path, os.X_OK):
        pytest.fail("QELT_SEGMENT must name the built qelt-segment program")
    return path


def run_tool(tool: str, images: Sequence[Path], out_dir: Path, options: Sequence[str]) -> List[Dict[str, Any]]:
    """Run qelt-segment with --json and return its lines, one per picture."""
    done = subprocess.run(
        [tool, "--json", "-o", str(out_dir), *options, *map(str, images)],
        capture_output=True,
        text=True,
        check=False,
    )
    assert done.returncode >= 0, f"qelt-segment died of signal {-done.returncode}: {done.stderr}"
    assert done.returncode in (0, 1), done.stderr
    return [json.loads(line) for line in done.stdout.splitlines()]


@pytest.fixture(scope="session")
def photo() -> np.ndarray:
    """A 160 x 120 crop of a bundled photo: real texture, quick to segment in every mode."""
    return qelt.read_picture(DATA_DIR / "chelsea.png")[60:180, 150:310]


@pytest.fixture(scope="session")
def photo_file(photo: np.ndarray, tmp_path_factory: pytest.TempPathFactory) -> Path:
    """The crop as a BMP file."""
    return write_bmp(tmp_path_factory.mktemp("pictures") / "crop.bmp", photo)


@pytest.fixture(scope="session")
def broken_file(tmp_path_factory: pytest.TempPathFactory) -> Path:
    """A file named like a picture whose headers promise far more pixels than it holds."""
    path = tmp_path_factory.mktemp("broken") / "broken.bmp"
    path.write_bytes(b"BM" + b"\x07" * 60)
    return path


@pytest.fixture(scope="session")
def client() -> Iterator[Any]:
    """A client of a two-process cluster on the loopback, reached through its scheduler's address."""
    with distributed.LocalCluster(
        n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1", dashboard_address="127.0.0.1:0"
    ) as cluster, distributed.Client(cluster.scheduler_address) as client:
        yield client


def dataset_command(*arguments: str, stdout: Any = subprocess.PIPE, local: bool = True) -> subprocess.CompletedProcess:
    """Run the built qelt-dataset without a progress bar, on one worker thread unless not ``local``
    (later options win)."""
    command = os.environ.get("QELT_DATASET")
    if not command:
        pytest.fail("QELT_DATASET must name the built qelt-dataset command")
    return subprocess.run([sys.executable, command, *(["--jobs", "1"] if local else []), "--no-progress", *arguments],
                          stdout=stdout, stderr=subprocess.PIPE, text=True, check=False, timeout=300)


def experiment_command(*arguments: str, **options: Any) -> subprocess.CompletedProcess:
    """Run the built qelt-experiment without a progress bar."""
    command = os.environ.get("QELT_EXPERIMENT")
    if not command:
        pytest.fail("QELT_EXPERIMENT must name the built qelt-experiment command")
    return subprocess.run([sys.executable, command, "--no-progress", *arguments], capture_output=True, text=True,
                          check=False, timeout=300, **options)


class SmallDisk:
    """A tmpfs mounted on a folder; unmounted by the fixture."""

    def __init__(self, path: Path) -> None:
        self.path = path

    def leave_room(self, room: int) -> None:
        """Fill the disk with a file of its own until about ``room`` bytes are left."""
        stats = os.statvfs(self.path)
        with open(self.path / ".filler", "wb") as filler:
            filler.write(b"f" * (stats.f_bavail * stats.f_frsize - room))

    def make_read_only(self) -> None:
        subprocess.run(["mount", "-o", "remount,ro", str(self.path)], check=True)


@pytest.fixture
def disk(tmp_path: Path) -> Iterator[SmallDisk]:
    """A 64 MiB tmpfs of its own; the test skips where mounting is not allowed (it needs root)."""
    path = tmp_path / "disk"
    path.mkdir()
    mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64m", "tmpfs", str(path)],
                             capture_output=True, check=False)
    if mounted.returncode != 0:
        pytest.skip(f"tmpfs cannot be mounted here: {mounted.stderr.decode(errors='replace').strip()}")
    try:
        yield SmallDisk(path)
    finally:
        subprocess.run(["umount", "-l", str(path)], check=False)
