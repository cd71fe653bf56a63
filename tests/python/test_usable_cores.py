"""0 threads and 0 jobs stand for the cores the process may use: those of its affinity mask
(here narrowed with taskset), within its cgroup's CPU quota."""

from __future__ import annotations

import os
import subprocess
import sys
from pathlib import Path
from typing import List, Sequence

import numpy as np
import pytest

from conftest import write_png
from qelt import _qelt

ALLOWED = sorted(os.sched_getaffinity(0))


def cpu_list(count: int, spread: bool) -> str:
    """taskset's list of `count` of the cores this test may use, every other one if `spread`."""
    chosen = ALLOWED[::2][:count] if spread else ALLOWED[:count]
    if len(chosen) < count:
        pytest.skip(f"needs {count} cores{' apart' if spread else ''}, this process may use {len(ALLOWED)}")
    return ",".join(map(str, chosen))


@pytest.mark.parametrize("count, spread", [(1, False), (2, False), (3, True), (4, False)])
def test_the_package_counts_the_cores_of_the_affinity_mask(count: int, spread: bool) -> None:
    cpus = cpu_list(count, spread)
    script = "from qelt import _qelt; print(_qelt.usable_cores())"
    done = subprocess.run(["taskset", "-c", cpus, sys.executable, "-c", script], capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    # A CPU quota below the mask holds for the child as it does here.
    assert int(done.stdout) == min(count, _qelt.usable_cores()), cpus


def threads_started(tool: str, cpus: str, options: Sequence[str], pictures: List[Path], out: Path) -> int:
    """The threads qelt-segment starts on the pictures, run on the cores `cpus` only."""
    trace = out.with_suffix(".trace")
    done = subprocess.run(["strace", "-f", "-qq", "-e", "trace=clone,clone3", "-o", str(trace),
                           "taskset", "-c", cpus, tool, "-o", str(out), *options, *map(str, pictures)],
                          capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    lines = trace.read_text().splitlines()
    # taskset's own start of the tool is an execve, not a clone; every clone is a thread of the tool.
    return sum(1 for line in lines if "clone" in line and "resumed" not in line)


@pytest.mark.parametrize("cores, automatic, explicit, pictures", [
    (1, ["-j", "1", "--threads", "0"], ["-j", "1", "--threads", "1"], 1),
    (2, ["-j", "1", "--threads", "0"], ["-j", "1", "--threads", "2"], 1),
    (3, ["-j", "0", "--threads", "1"], ["-j", "3", "--threads", "1"], 3),
    (4, ["-j", "2", "--threads", "0"], ["-j", "2", "--threads", "2"], 2),
    (4, ["-j", "0", "--threads", "0"], ["-j", "4", "--threads", "1"], 5),
])
def test_the_tool_starts_as_many_threads_as_the_affinity_mask_has_cores(
        qelt_segment: str, tmp_path: Path, cores: int, automatic: List[str], explicit: List[str],
        pictures: int) -> None:
    cpus = cpu_list(cores, spread=False)
    if _qelt.usable_cores() < cores:
        pytest.skip(f"this process's CPU quota allows fewer than {cores} cores")
    # Large enough that each picture's run could take 16 threads.
    rows = np.arange(1024 * 2048 * 3, dtype=np.uint32).reshape(1024, 2048, 3)
    picture = ((rows * 2654435761) >> 24).astype(np.uint8)
    files = [write_png(tmp_path / f"p{n}.png", picture) for n in range(pictures)]
    started = threads_started(qelt_segment, cpus, automatic, files, tmp_path / "automatic")
    assert started == threads_started(qelt_segment, cpus, explicit, files, tmp_path / "explicit"), cpus
