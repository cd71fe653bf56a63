"""A scheduler lost in the middle of a run: the command says so in one line and fails."""

from __future__ import annotations

import os
import shutil
import signal
import socket
import subprocess
import sys
import time
from pathlib import Path
from typing import Callable, List

import pytest

from conftest import DATA_DIR


def free_port() -> int:
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def experiment_started(out: Path) -> bool:
    journal = out / "runs.partial.csv"
    return journal.exists() and journal.read_text(encoding="utf-8").count("\n") >= 2


def dataset_started(out: Path) -> bool:
    return out.is_dir() and any(entry.is_dir() for entry in out.iterdir())


def experiment_arguments(pictures: List[Path]) -> List[str]:
    return ["--q", ",".join(str(2 ** k) for k in range(1, 13)), "--noise", "normal,salt-pepper",
            "--amount", "5,10,20,40", "--seeds", "1,2,3", str(pictures[0])]


def dataset_arguments(pictures: List[Path]) -> List[str]:
    return ["-w", "mean,labels", *map(str, pictures)]


@pytest.mark.parametrize("command, arguments, started", [
    ("QELT_EXPERIMENT", experiment_arguments, experiment_started),
    ("QELT_DATASET", dataset_arguments, dataset_started),
])
def test_a_scheduler_lost_mid_run_is_named_in_one_line_and_fails_the_command(
        command: str, arguments: Callable[[List[Path]], List[str]], started: Callable[[Path], bool],
        tmp_path: Path) -> None:
    # Many copies of a photo, so that the run is still going when the scheduler goes.
    pictures = []
    for index in range(60):
        pictures.append(tmp_path / "in" / f"photo-{index:02}.png")
        pictures[-1].parent.mkdir(exist_ok=True)
        shutil.copyfile(DATA_DIR / "chelsea.png", pictures[-1])
    address = f"tcp://127.0.0.1:{free_port()}"
    quiet = dict(stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
    scheduler = subprocess.Popen([sys.executable, "-m", "distributed.cli.dask_scheduler", "--host", "127.0.0.1",
                                  "--port", address.rsplit(":", 1)[1], "--dashboard-address", "127.0.0.1:0"], **quiet)
    worker = None
    try:
        worker = subprocess.Popen([sys.executable, "-m", "distributed.cli.dask_worker", address, "--nthreads", "1",
                                   "--nworkers", "1", "--dashboard-address", "127.0.0.1:0"], **quiet)
        out = tmp_path / "out"
        deadline = time.monotonic() + 60
        while True:
            assert time.monotonic() < deadline, "the scheduler did not come up within 60 s"
            try:
                socket.create_connection(("127.0.0.1", int(address.rsplit(":", 1)[1])), timeout=1).close()
                break
            except OSError:
                time.sleep(0.2)
        run = subprocess.Popen([sys.executable, os.environ[command], "--no-progress", "--scheduler", address,
                                "-o", str(out), *arguments(pictures)], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               text=True)
        while not started(out):
            assert run.poll() is None, run.communicate()
            assert time.monotonic() < deadline + 60, "the run did not start within 60 s"
            time.sleep(0.05)
        scheduler.send_signal(signal.SIGKILL)
        _, errors = run.communicate(timeout=120)
    finally:
        for process in (scheduler, worker):
            if process is not None and process.poll() is None:
                os.killpg(process.pid, signal.SIGKILL)
                process.wait()
    assert run.returncode == 1, errors
    name = os.path.basename(os.environ[command])
    assert errors == f"{name}: {address}: the scheduler was lost while the runs waited on it\n"
