"""A sweep sized to its machine: tasks run at once only while their estimated peaks fit the
memory, and each row says how busy the machine was."""

from __future__ import annotations

import threading
import time
from pathlib import Path
from typing import Any, Optional

import numpy as np
import pytest

import qelt.experiment as experiment
from conftest import write_png
from qelt.experiment import schedule, sweep, tasks


def stripes(height: int, width: int, shift: int) -> np.ndarray:
    picture = np.zeros((height, width, 3), np.uint8)
    colours = np.array([(200, 30, 30), (30, 200, 30), (30, 30, 200)], np.uint8)
    picture[:] = colours[((np.arange(width) + shift) // 8) % 3][None, :, :]
    return picture


# How many run tasks run now and the most seen at once, kept at module level so that the
# tasks refer to them by name.
RUNNING = {"now": 0, "most": 0}
LOCK = threading.Lock()
ORIGINAL = schedule.run_group


def watched(*arguments: Any) -> Any:
    """A run task that counts itself while it runs."""
    with LOCK:
        RUNNING["now"] += 1
        RUNNING["most"] = max(RUNNING["most"], RUNNING["now"])
    try:
        # Long enough for the other workers to start theirs if they may.
        time.sleep(0.3)
        return ORIGINAL(*arguments)
    finally:
        with LOCK:
            RUNNING["now"] -= 1


@pytest.mark.parametrize("fits, most", [
    # Room for one task's estimated peak: the tasks run one by one, whatever the workers.
    (1, 1),
    # Room for all: as many at once as there are workers.
    (None, 4),
])
def test_tasks_run_at_once_only_while_their_estimated_peaks_fit(fits: Optional[int], most: int, tmp_path: Path,
                                                                monkeypatch: pytest.MonkeyPatch) -> None:
    pictures = [write_png(tmp_path / f"p{index}.png", stripes(60, 80, index)) for index in range(4)]
    largest = tasks.task_bytes(60 * 80, 2)
    monkeypatch.setattr(sweep, "available_memory", lambda: None if fits is None else (largest * fits + 1) * 4 // 3)
    RUNNING.update(now=0, most=0)
    monkeypatch.setattr(schedule, "run_group", watched)
    table = experiment.run(pictures, tmp_path / "out", q=[16, 32], workers=4, progress=False)
    assert (table["error"] == "").all()
    assert RUNNING["most"] == most
    assert (table["load_average"] >= 0).all()


def test_a_task_estimate_grows_with_its_pixels_and_runs_held_together() -> None:
    small, large = tasks.task_bytes(10_000, 4), tasks.task_bytes(40_000, 4)
    assert tasks.task_bytes(0, 4) < small < large < tasks.task_bytes(40_000, 16)
    # Runs are held together in parts of at most 1 GiB of results: more runs add nothing past that.
    huge = 200_000_000
    assert tasks.task_bytes(huge, 16) == tasks.task_bytes(huge, 17)
