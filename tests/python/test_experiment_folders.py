"""Sweeps that share an output folder: one at a time, each row standing for what it was made
from, and no file of an earlier sweep taken for this one's."""

from __future__ import annotations

import json
import os
import signal
import subprocess
import sys
import time
from pathlib import Path
from typing import Any, Callable

import numpy as np
import pandas
import pytest

from conftest import experiment_command, write_png
from qelt.experiment import outputs


def stripes(height: int, width: int, shift: int = 0) -> np.ndarray:
    """Vertical stripes of 8 pixels in three colours, ``shift`` pixels to the right."""
    picture = np.zeros((height, width, 3), np.uint8)
    colours = np.array([(200, 30, 30), (30, 200, 30), (30, 30, 200)], np.uint8)
    picture[:] = colours[((np.arange(width) + shift) // 8) % 3][None, :, :]
    return picture


def started_sweep(out: Path, *arguments: str) -> subprocess.Popen:
    """A sweep in a process of its own, with enough runs to be seen running."""
    return subprocess.Popen([sys.executable, os.environ["QELT_EXPERIMENT"], "--no-progress", "-o", str(out),
                             "-j", "1", *arguments], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
                            start_new_session=True)


def wait_for(condition: Callable[[], bool], process: subprocess.Popen) -> None:
    deadline = time.monotonic() + 120
    while not condition():
        assert process.poll() is None, "the sweep ended before it could be caught running"
        assert time.monotonic() < deadline, "the sweep was not seen running within 120 s"
        time.sleep(0.02)


def journal_rows(out: Path) -> int:
    journal = out / "runs.partial.csv"
    return journal.read_text(encoding="utf-8").count("\n") - 1 if journal.exists() else -1


def record(out: Path) -> dict:
    return json.loads((out / "run.json").read_text(encoding="utf-8"))


def many_runs(picture: Path) -> list:
    return ["--q", ",".join(str(2 ** k) for k in range(1, 13)), "--noise", "normal", "--amount", "5,10,20,40",
            "--seeds", "1,2,3", str(picture)]


def a_second_sweep_while_one_runs(tmp_path: Path) -> None:
    picture = write_png(tmp_path / "p.png", stripes(60, 80))
    out = tmp_path / "out"
    first = started_sweep(out, *many_runs(picture))
    try:
        wait_for(lambda: journal_rows(out) >= 1, first)
        before = {path.name: path.stat().st_mtime_ns for path in out.iterdir()}
        second = experiment_command("-o", str(out), "-j", "1", "--q", "16", str(picture))
        assert second.returncode == 1, second.stderr
        assert second.stderr == (f"qelt-experiment: {out}: another sweep is writing into this folder (process "
                                 f"{first.pid}); wait for it to end or choose another folder\n")
        # Refused before it wrote anything: the first sweep's files are its own.
        assert {path.name: path.stat().st_mtime_ns for path in out.iterdir()
                if path.name in before and path.name != "runs.partial.csv"} == \
               {name: stamp for name, stamp in before.items() if name != "runs.partial.csv"}
        assert record(out)["call"][-1] == str(picture) and record(out)["state"] == "running"
    finally:
        os.killpg(first.pid, signal.SIGKILL)
        first.wait()
    # The kernel let go of the lock with the process: the folder takes a sweep again.
    assert experiment_command("-o", str(out), "-j", "1", "--q", "16", str(picture)).returncode == 0


def a_sweep_while_another_process_holds_the_lock(tmp_path: Path) -> None:
    picture = write_png(tmp_path / "p.png", stripes(60, 80))
    out = tmp_path / "out"
    out.mkdir()
    with outputs.folder_lock(str(out)):
        before = sorted(path.name for path in out.iterdir())
        done = experiment_command("-o", str(out), "-j", "1", "--q", "16", str(picture))
        assert done.returncode == 1
        assert f"{out}: another sweep is writing into this folder (process {os.getpid()})" in done.stderr
        assert sorted(path.name for path in out.iterdir()) == before == [outputs.LOCK_FILE_NAME]


def a_lock_file_that_is_a_link(tmp_path: Path) -> None:
    picture = write_png(tmp_path / "p.png", stripes(60, 80))
    out = tmp_path / "out"
    out.mkdir()
    os.symlink(picture, out / outputs.LOCK_FILE_NAME)
    content = picture.read_bytes()
    done = experiment_command("-o", str(out), "-j", "1", "--q", "16", str(picture))
    assert done.returncode == 1
    assert f"{out / outputs.LOCK_FILE_NAME}: cannot be opened as the folder's lock" in done.stderr
    assert picture.read_bytes() == content and sorted(p.name for p in out.iterdir()) == [outputs.LOCK_FILE_NAME]


def resume_after_the_picture_changed_and_a_sweep_was_killed(tmp_path: Path) -> None:
    picture = tmp_path / "p.png"
    write_png(picture, stripes(60, 80))
    out = tmp_path / "out"
    assert experiment_command("-o", str(out), "-j", "1", "--q", "16,32", str(picture)).returncode == 0
    write_png(picture, stripes(50, 70, shift=3))
    # Another sweep of the new picture, killed once it has written its record over the first's.
    killed = started_sweep(out, *many_runs(picture))
    try:
        wait_for(lambda: journal_rows(out) >= 0 and record(out)["state"] == "running", killed)
    finally:
        os.killpg(killed.pid, signal.SIGKILL)
        killed.wait()
    done = experiment_command("-o", str(out), "-j", "1", "--q", "16,32", "--resume", str(picture))
    assert done.returncode == 0, done.stderr
    table = pandas.read_csv(out / "runs.csv")
    assert list(zip(table["width"], table["height"])) == [(70, 50), (70, 50)]
    assert record(out)["ran"] == 2


def resume_with_kept_files_deleted(tmp_path: Path) -> None:
    pictures = [write_png(tmp_path / f"{name}.png", stripes(60, 80, shift)) for name, shift in (("a", 0), ("b", 5))]
    out = tmp_path / "out"
    arguments = ["-o", str(out), "-j", "1", "--q", "16,32", "--keep", "labels,mean", *map(str, pictures)]
    assert experiment_command(*arguments).returncode == 0
    kept = sorted((out / "kept").rglob("*.*"))
    assert len(kept) == 8
    for path in kept[::2]:
        path.unlink()
    done = experiment_command(*arguments, "--resume")
    assert done.returncode == 0, done.stderr
    assert sorted((out / "kept").rglob("*.*")) == kept
    assert (record(out)["ran"], record(out)["rerun_changed"]) == (4, 4)


def plots_of_an_earlier_sweep_in_its_own_input_folder(tmp_path: Path) -> None:
    write_png(tmp_path / "p.png", stripes(60, 80))
    noisy = ["-j", "1", "--q", "16", "--noise", "normal", "--amount", "10", "."]
    assert experiment_command(*noisy, cwd=tmp_path).returncode == 0
    assert list(tmp_path.glob("agreement-*"))
    done = experiment_command("-j", "1", "--q", "16", ".", cwd=tmp_path)
    assert done.returncode == 0, done.stderr
    assert list(tmp_path.glob("agreement-*")) == []
    assert sorted(path.name for path in tmp_path.glob("*.png")) == ["p.png", "regions-vs-q.png",
                                                                    "time-per-megapixel.png"]
    assert set(record(tmp_path)["written"]) >= {"regions-vs-q.png", "time-per-megapixel.png"}
    # A sweep stopped before it drew keeps the earlier files on its record: they are still no pictures.
    killed = started_sweep(tmp_path, *many_runs(tmp_path / "p.png"))
    try:
        wait_for(lambda: journal_rows(tmp_path) >= 0 and record(tmp_path)["state"] == "running", killed)
    finally:
        os.killpg(killed.pid, signal.SIGKILL)
        killed.wait()
    assert "regions-vs-q.png" in record(tmp_path)["written"]
    done = experiment_command(*noisy, cwd=tmp_path)
    assert done.returncode == 0, done.stderr
    assert set(pandas.read_csv(tmp_path / "runs.csv")["picture"]) == {"p"}


def a_written_list_that_leads_out_of_the_folder(tmp_path: Path) -> None:
    (tmp_path / "in").mkdir()
    for name, shift in (("p1", 0), ("p2", 5)):
        write_png(tmp_path / "in" / f"{name}.png", stripes(60, 80, shift))
    out = tmp_path / "out"
    out.mkdir()
    written = ["../in/p1.png", str(tmp_path / "in" / "p2.png"), ".", ""]
    (out / "run.json").write_text(json.dumps({"pictures": [], "written": written}), encoding="utf-8")
    done = experiment_command("-o", str(out), "-j", "1", "--q", "16", str(tmp_path / "in"))
    assert done.returncode == 0, done.stderr
    assert sorted(pandas.read_csv(out / "runs.csv")["picture"]) == ["p1", "p2"]


@pytest.mark.parametrize("case", [a_second_sweep_while_one_runs, a_sweep_while_another_process_holds_the_lock,
                                  a_lock_file_that_is_a_link, resume_after_the_picture_changed_and_a_sweep_was_killed,
                                  resume_with_kept_files_deleted, plots_of_an_earlier_sweep_in_its_own_input_folder,
                                  a_written_list_that_leads_out_of_the_folder])
def test_sweeps_sharing_a_folder_never_mix_their_results(case: Callable[[Path], None], tmp_path: Path) -> None:
    case(tmp_path)


@pytest.mark.parametrize("damage, member", [
    ({"written": 7}, "written"),
    ({"written": [["a"]]}, "written"),
    ({"keep": 3}, "keep"),
    ({"keep": [["labels"]]}, "keep"),
    ({"pictures": [1, 2]}, "pictures"),
    ({"pictures": {"a": 1}}, "pictures"),
])
def test_a_damaged_run_json_is_refused_by_a_resume_naming_it_and_ignored_by_a_new_sweep(damage: dict, member: str,
                                                                                        tmp_path: Path) -> None:
    picture = write_png(tmp_path / "p.png", stripes(60, 80))
    out = tmp_path / "out"
    assert experiment_command("-o", str(out), "-j", "1", "--q", "16", str(picture)).returncode == 0
    damaged = record(out)
    damaged.update(damage)
    (out / "run.json").write_text(json.dumps(damaged), encoding="utf-8")
    done = experiment_command("-o", str(out), "-j", "1", "--q", "16", "--resume", str(picture))
    assert done.returncode == 2
    assert done.stderr == (f"qelt-experiment: {out / 'run.json'}: {member} is not a list of "
                           f"{'objects' if member == 'pictures' else 'texts'} as a sweep writes it; move it away or "
                           "use a new folder\n")
    # Without --resume the earlier record only informs: the sweep runs anew.
    done = experiment_command("-o", str(out), "-j", "1", "--q", "16", str(picture))
    assert done.returncode == 0, done.stderr
    assert record(out)["state"] == "finished"
