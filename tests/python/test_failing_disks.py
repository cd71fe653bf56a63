"""Dataset runs where writing fails: a full disk (with room for small files or for nothing),
a read-only one, a directory in a file's place, a full standard output, an output folder
that cannot take files.

A good run's files are put in place as an earlier run's; then the fault is made and the run
is repeated. Runs are deterministic, so every file under a final name must equal the good
run's byte for byte, whether the run failed or not; a failure names the file and the
system's reason; no temporary file stays. Mounting tmpfs needs root: the cases skip where
it is not allowed.
"""

from __future__ import annotations

import json
import shutil
import signal
import subprocess
import sys
import time
from pathlib import Path
from typing import Any, Dict, List

import numpy as np
import pytest

import qelt
from conftest import DATA_DIR, SmallDisk, dataset_command, experiment_command, write_bmp
from qelt.dataset import segment_many

PICTURES = [DATA_DIR / "chelsea.png", DATA_DIR / "coffee.png"]


def files_under(folder: Path) -> Dict[str, bytes]:
    return {str(p.relative_to(folder)): p.read_bytes() for p in sorted(folder.rglob("*")) if p.is_file()}


WRITES = {"files": {"write": "segments,labels"}, "region files": {"write": "segments", "export_regions": True}}
FAULTS = {
    "full, room for nothing": ("full", 4096, "No space left on device"),
    "full, room for 64 KiB": ("full", 65536, "No space left on device"),
    "read-only": ("read-only", 0, "Read-only file system"),
    "directory in place": ("directory", 0, "Is a directory"),
}


@pytest.mark.parametrize("fault", FAULTS)
@pytest.mark.parametrize("writes", WRITES)
@pytest.mark.parametrize("runner", ["segment_many", "qelt-dataset"])
def test_a_failing_disk_fails_loudly_and_keeps_every_file_whole(
    runner: str, writes: str, fault: str, client: Any, disk: SmallDisk, tmp_path: Path
) -> None:
    settings = WRITES[writes]
    kind, room, reason = FAULTS[fault]
    good = tmp_path / "good"
    segment_many(PICTURES, good, client=client, progress=False, **settings)
    earlier = files_under(good)

    for name in earlier:
        target = disk.path / name
        target.parent.mkdir(parents=True, exist_ok=True)
        if kind == "directory":
            target.mkdir()
        else:
            shutil.copyfile(good / name, target)
    if kind == "full":
        disk.leave_room(room)
    elif kind == "read-only":
        disk.make_read_only()

    if runner == "segment_many":
        try:
            table = segment_many(PICTURES, disk.path, client=client, progress=False, **settings)
            errors = [error for error in table["error"] if isinstance(error, str)]
        except OSError as error:
            errors = [str(error)]
        # Every picture's files are larger than the room left.
        assert errors, "the run reported no failure"
        assert all(reason in error and str(disk.path) in error for error in errors), errors
    else:
        arguments = ["-o", str(disk.path), "-w", settings["write"], *(["-x"] if "export_regions" in settings else [])]
        done = dataset_command(*arguments, *map(str, PICTURES))
        assert done.returncode == 1, done.stderr
        assert reason in done.stderr and str(disk.path) in done.stderr, done.stderr
        assert "Traceback" not in done.stderr

    after = files_under(disk.path)
    assert not [name for name in after if ".part" in name]
    for name, content in earlier.items():
        if kind == "directory":
            assert (disk.path / name).is_dir(), name
        elif name == "summary.jsonl" and after.get(name) != content:
            # A new summary may take the place of the earlier one, whole: a line per picture.
            lines = after[name].decode().splitlines()
            assert [json.loads(line)["file"] for line in lines] == list(map(str, PICTURES))
        else:
            assert after.get(name) == content, f"{name} is not the earlier file"


@pytest.mark.parametrize("place", ["read-only folder", "a file", "under a file"])
@pytest.mark.parametrize("runner", ["segment_many", "qelt-dataset"])
def test_an_output_folder_that_cannot_take_files_fails_before_any_picture(
    runner: str, place: str, request: pytest.FixtureRequest, tmp_path: Path
) -> None:
    if place == "read-only folder":
        disk = request.getfixturevalue("disk")
        disk.make_read_only()
        out, reason = disk.path, "Read-only file system"
    else:
        (tmp_path / "file").write_bytes(b"not a folder")
        out, reason = tmp_path / "file" if place == "a file" else tmp_path / "file" / "out", "Not a directory"
    if runner == "segment_many":
        with pytest.raises(OSError) as raised:
            segment_many(PICTURES, out, progress=False)
        assert raised.value.strerror == f"{out}: {reason}"
    else:
        done = dataset_command("-o", str(out), *map(str, PICTURES))
        # The one line of the failure: no traceback, no picture's line, no summary.
        assert (done.returncode, done.stdout, done.stderr) == (1, "", f"qelt-dataset: {out}: {reason}\n")


def test_kept_files_on_a_full_disk_fail_each_run_in_one_line(disk: SmallDisk, tmp_path: Path) -> None:
    # The kept files go to the full disk, the table, plots and report beside them.
    out = tmp_path / "out"
    out.mkdir()
    (out / "kept").symlink_to(disk.path)
    disk.leave_room(4096)
    done = experiment_command("-j", "1", "--q", "16,64", "--noise", "normal", "--amount", "0,20", "--keep",
                              "labels,mean", "-o", str(out), str(PICTURES[1]))
    assert done.returncode == 1, done.stderr
    lines = done.stderr.splitlines()
    # Each of the four runs names its first file that could not be written, and nothing else is said.
    assert len(lines) == 4, done.stderr
    for line in lines:
        assert line.startswith(f"qelt-experiment: coffee: {out / 'kept' / 'coffee'}/q"), line
        assert line.endswith("cannot be written (No space left on device)"), line
    assert not [p.name for p in disk.path.rglob("*") if ".part" in p.name]
    assert "4 runs" in done.stdout and (out / "runs.csv").is_file()


def test_a_failed_summary_line_on_standard_output_fails_the_command(tmp_path: Path) -> None:
    with open("/dev/full", "w") as full:
        done = dataset_command("-o", str(tmp_path / "out"), "-w", "labels", str(PICTURES[0]), stdout=full)
    assert done.returncode == 1, done.stderr
    assert "qelt-dataset: standard output: No space left on device" in done.stderr
    assert "Traceback" not in done.stderr and "Exception ignored" not in done.stderr


def test_sigterm_while_writing_leaves_no_temporary_file(tmp_path: Path) -> None:
    big = tmp_path / "big.bmp"
    write_bmp(big, np.repeat(np.repeat(qelt.read_picture(DATA_DIR / "astronaut.png"), 4, axis=0), 4, axis=1))
    out = tmp_path / "out"
    script = (
        "import os, sys; from qelt import _qelt; "
        "_qelt.segment_picture(os.fsencode(sys.argv[1]), os.fsencode(sys.argv[2]), dict(q=32.0, connexity='planar', "
        "noise='none', amount=0, occlusions='none', export_regions=True, seed=1, region=0, write=['labels'], "
        "max_pixels=_qelt.MAX_PICTURE_PIXELS))"
    )
    process = subprocess.Popen([sys.executable, "-c", script, str(big), str(out)], stderr=subprocess.PIPE)
    try:
        deadline = time.monotonic() + 120
        while not (out.is_dir() and any(".part" in p.name for p in out.iterdir())):
            assert process.poll() is None and time.monotonic() < deadline, "no region file was started"
            time.sleep(0.001)
        process.send_signal(signal.SIGTERM)
        assert process.wait(timeout=60) == -signal.SIGTERM
    finally:
        process.kill()
        process.wait()
    assert not [p.name for p in out.iterdir() if ".part" in p.name]
