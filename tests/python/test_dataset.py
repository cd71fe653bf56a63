"""qelt.dataset.segment_many and qelt-dataset: the same files and summaries as qelt-segment."""

from __future__ import annotations

import asyncio
import filecmp
import gc
import json
import os
import pty
import signal
import socket
import subprocess
import sys
import time
from concurrent.futures import ThreadPoolExecutor
from contextlib import ExitStack, suppress
from functools import partial
from pathlib import Path
from typing import Any, Dict, List, Sequence, Set, Tuple

import distributed
import numpy as np
import psutil
import pytest

import qelt

from conftest import DATA_DIR, PHOTOS, dataset_command, experiment_command, run_tool, write_bmp, write_png
from qelt._cluster import local_client
from qelt.dataset import picture_folders, segment_many

SETTINGS: Dict[str, Any] = {
    "q": 16.0,
    "connexity": "cylindrical",
    "noise": "transmission",
    "amount": 5,
    "occlusions": "merge",
    "seed": 3,
    "write": "segments,mean,noisy,labels",
}
TOOL_OPTIONS = ["-q", "16", "-c", "cylindrical", "-n", "transmission", "-a", "5", "-m", "merge", "--seed", "3",
                "-w", "segments,mean,noisy,labels"]


def comparable(summary: Dict[str, Any], out_dir: Path) -> Dict[str, Any]:
    """A summary line without its timings, its files named relative to the output folder."""
    kept = {key: value for key, value in summary.items() if key != "seconds"}
    if "written" in kept:
        kept["written"] = [os.path.relpath(path, out_dir) for path in kept["written"]]
    return kept


def assert_same_as_tool(
    tool: str, images: Sequence[Path], out_dir: Path, tool_dir: Path, options: List[str]
) -> List[Dict[str, Any]]:
    """Check a dataset run's files and summary against qelt-segment's on the same pictures."""
    expected = run_tool(tool, images, tool_dir, options)
    summary = [json.loads(line) for line in (out_dir / "summary.jsonl").read_text().splitlines()]
    assert [comparable(s, out_dir) for s in summary] == [comparable(s, tool_dir) for s in expected]
    for line in expected:
        for path in line.get("written", []):
            ours = out_dir / os.path.relpath(path, tool_dir)
            assert filecmp.cmp(ours, path, shallow=False), ours
    return summary


def test_local_cluster_gives_the_tools_files_and_an_error_row(
    qelt_segment: str, broken_file: Path, tmp_path: Path
) -> None:
    photo = DATA_DIR / "chelsea.png"
    # Two pictures share a stem; the second goes into chelsea-2.
    images = [photo, write_bmp(tmp_path / "chelsea.bmp", qelt.read_picture(photo)), broken_file]
    table = segment_many(images, tmp_path / "out", workers=2, progress=False, threads=2, **SETTINGS)

    summary = assert_same_as_tool(qelt_segment, images, tmp_path / "out", tmp_path / "tool", TOOL_OPTIONS)
    assert len(summary) == 3 and "error" in summary[2]
    assert list(table["file"]) == [str(p) for p in images]
    assert list(table["folder"]) == [str(tmp_path / "out" / name) for name in ("chelsea", "chelsea-2", "broken")]
    assert table["error"].isna().tolist() == [True, True, False]
    assert str(broken_file) in table["error"][2]
    assert table["regions"][0] == summary[0]["regions"] and table["width"][0] == 451
    assert not (tmp_path / "out" / "broken").exists()


def test_client_of_a_scheduler_runs_the_pictures_and_stays_open(
    client: Any, qelt_segment: str, tmp_path: Path, capsys: pytest.CaptureFixture[str]
) -> None:
    images = [DATA_DIR / "coffee.png", tmp_path / "missing.bmp"]
    table = segment_many(images, tmp_path / "out", client=client, progress=True, **SETTINGS)
    shown = capsys.readouterr()
    assert "2/2 pictures" in shown.err and shown.out == ""  # the bar ran to its end, on standard error

    assert_same_as_tool(qelt_segment, images, tmp_path / "out", tmp_path / "tool", TOOL_OPTIONS)
    assert table["error"].isna().tolist() == [True, False]
    assert "no such file" in table["error"][1]
    assert client.status == "running"


@pytest.mark.slow
def test_every_bundled_photo_on_two_workers(client: Any, qelt_segment: str, tmp_path: Path) -> None:
    assert PHOTOS
    table = segment_many(PHOTOS, tmp_path / "out", client=client, progress=False)
    summary = assert_same_as_tool(qelt_segment, PHOTOS, tmp_path / "out", tmp_path / "tool", ["--jobs", "2"])
    assert len(summary) == len(PHOTOS) and table["error"].isna().all()


@pytest.mark.parametrize(
    ("settings", "error", "words"),
    [
        ({"colour": "red"}, TypeError, ["colour", "connexity"]),
        ({"write": "segments,edges"}, ValueError, ["write", "segments, mean, noisy, region, labels, labels-png, labels-tiff, boundaries, sheet"]),
        ({"write": []}, ValueError, ["write"]),
        ({"connexity": "toroidal"}, ValueError, ["connexity", "planar"]),
        ({"export_regions": "yes"}, TypeError, ["export_regions"]),
        ({"region": -1}, ValueError, ["region"]),
        ({"workers": -1}, ValueError, ["workers"]),
        ({"threads": -1}, ValueError, ["threads", "0 to 1024"]),
        ({"threads": 2.0}, TypeError, ["threads", "whole number"]),
        ({"q": -1.0}, ValueError, ["q: -1.0 is not a positive finite number"]),
    ],
)
def test_bad_settings_fail_before_anything_runs(
    settings: Dict[str, Any], error: type, words: List[str], tmp_path: Path
) -> None:
    with pytest.raises(error) as raised:
        segment_many([DATA_DIR / "coffee.png"], tmp_path / "out", **settings)
    assert all(word in str(raised.value) for word in words)
    assert not (tmp_path / "out").exists()


@pytest.mark.parametrize(
    ("picture", "write", "replaced"),
    [
        ("out/segments/segments.png", "segments", "out/segments/segments.png"),
        ("out/mean/mean.png", "mean", "out/mean/mean.png"),
        ("out/summary.jsonl", "segments", "out/summary.jsonl"),
        ("out/mean/mean.png", "segments,labels", None),
    ],
    ids=["segments", "mean", "summary", "not-written"],
)
def test_no_run_writes_over_a_picture_it_reads(
    picture: str, write: str, replaced: Any, photo: np.ndarray, tmp_path: Path
) -> None:
    path = tmp_path / picture
    path.parent.mkdir(parents=True)
    path.write_bytes(write_png(tmp_path / "photo.png", photo).read_bytes())
    if replaced is None:
        assert segment_many([path], tmp_path / "out", write=write, progress=False)["error"].isna().all()
        return
    with pytest.raises(ValueError) as raised:
        segment_many([path], tmp_path / "out", write=write, progress=False)
    refused = dataset_command("-w", write, "-o", str(tmp_path / "out"), str(path))
    for message in (str(raised.value), refused.stderr):
        assert f"{tmp_path / replaced} would replace the picture {path}" in message, message
    assert refused.returncode == 2
    assert path.read_bytes() == (tmp_path / "photo.png").read_bytes()
    assert [p.name for p in (tmp_path / "out").rglob("*") if p.is_file()] == [path.name]


def test_no_pictures_give_an_empty_table_and_summary(tmp_path: Path, monkeypatch: pytest.MonkeyPatch) -> None:
    table = segment_many([], tmp_path / "out")
    assert len(table) == 0 and "error" in table.columns
    assert (tmp_path / "out" / "summary.jsonl").read_text() == ""
    # Without pandas the table is a plain list of rows.
    monkeypatch.setitem(sys.modules, "pandas", None)
    assert segment_many([], tmp_path / "out") == []


@pytest.mark.parametrize(
    ("paths", "folders"),
    [
        (["a/photo.bmp", "b/photo.png", "photo"], ["photo", "photo-2", "photo-3"]),
        (["x/.hidden", "archive.tar.gz", "dir/"], [".hidden", "archive.tar", "picture"]),
        (["photo-2.bmp", "photo.bmp", "photo.png"], ["photo-2", "photo", "photo-3"]),
        # Stems that name no folder of their own, or the run's own summary file.
        (["in/...bmp", "in/..bmp", "in/x.bmp"], ["picture", "picture-2", "x"]),
        (["summary.jsonl.bmp", "summary.jsonl"], ["summary.jsonl-2", "summary"]),
    ],
)
def test_folders_are_named_after_stems_and_numbered_on(paths: List[str], folders: List[str]) -> None:
    assert picture_folders(paths, "out") == [os.path.join("out", f) for f in folders]


def test_every_file_lands_inside_the_output_folder(qelt_segment: str, photo: Any, tmp_path: Path) -> None:
    pictures = tmp_path / "in"
    pictures.mkdir()
    images = [write_bmp(pictures / name, photo) for name in ("...bmp", "..bmp", "summary.jsonl.bmp")]
    out = tmp_path / "out"
    segment_many(images, out / "res", workers=1, progress=False, **SETTINGS)
    assert_same_as_tool(qelt_segment, images, out / "res", out / "tool", TOOL_OPTIONS)
    assert sorted(p.name for p in out.iterdir()) == ["res", "tool"]
    assert sorted(p.name for p in (out / "res").iterdir()) == ["picture", "picture-2", "summary.jsonl", "summary.jsonl-2"]
    assert sorted(p.name for p in (out / "tool").iterdir()) == ["picture", "picture-2", "summary.jsonl-2"]


@pytest.mark.parametrize("workers", [["--jobs", "1"], ["--jobs", "2", "--processes"]], ids=["threads", "processes"])
def test_command_runs_the_pictures_and_reports_failures(
    workers: List[str], photo_file: Path, broken_file: Path, tmp_path: Path
) -> None:
    out = tmp_path / "out"
    done = dataset_command(*workers, "-o", str(out), "-c", "spherical", "-w", "labels", str(photo_file), str(broken_file))
    assert done.returncode == 1, done.stderr
    assert str(broken_file) in done.stderr and "1 of 2 pictures segmented" in done.stdout
    assert sorted(p.name for p in (out / "crop").iterdir()) == ["labels.npy"]
    lines = (out / "summary.jsonl").read_text().splitlines()
    assert json.loads(lines[0])["settings"]["connexity"] == "spherical" and "error" in json.loads(lines[1])


@pytest.mark.parametrize(
    ("writes", "files"),
    [
        ([], ["labels.npy", "segments.png"]),
        (["-w", "mean"], ["mean.png"]),
        (["-w", "segments", "-w", "labels,segments"], ["labels.npy", "segments.png"]),
    ],
    ids=["default", "one list", "every list"],
)
def test_the_command_writes_every_file_its_write_options_name(
    writes: List[str], files: List[str], photo_file: Path, tmp_path: Path
) -> None:
    done = dataset_command(*writes, "-o", str(tmp_path), str(photo_file))
    assert done.returncode == 0, done.stderr
    assert sorted(p.name for p in (tmp_path / "crop").iterdir()) == files


@pytest.mark.parametrize(
    ("arguments", "words"),
    [
        (["-c", "toroidal"], ["toroidal"]),
        (["-q", "0"], ["argument -q/--q: '0' is not a positive finite number"]),
        (["-q", "inf"], ["argument -q/--q: 'inf' is not a positive finite number"]),
        (["--scheduler", "tcp://127.0.0.1:1", "--processes"], ["--scheduler", "--processes"]),
        (["--scheduler", "tcp://127.0.0.1:1", "-j", "2"], ["--scheduler", "--jobs"]),
        (["--threads", "1025"], ["threads", "0 to 1024"]),
    ],
)
def test_command_refuses_bad_arguments(arguments: List[str], words: List[str], photo_file: Path) -> None:
    refused = dataset_command(*arguments, str(photo_file), local=False)
    assert refused.returncode == 2 and all(word in refused.stderr for word in words), refused.stderr
    assert "Traceback" not in refused.stderr


def closed_port() -> int:
    """A port of the loopback that nothing listens on."""
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


COMMANDS = {"qelt-dataset": partial(dataset_command, local=False), "qelt-experiment": experiment_command}


@pytest.mark.parametrize("command", COMMANDS)
@pytest.mark.parametrize(
    ("address", "status", "reason"),
    [
        (f"tcp://127.0.0.1:{closed_port()}", 1, "cannot reach the scheduler (Connection refused)"),
        ("tcp://no-such-host.invalid:8786", 1, "cannot reach the scheduler (Name or service not known)"),
        ("localhost", 2, "is not a scheduler address (missing port number in address 'localhost')"),
        ("tcp://127.0.0.1:70000", 2, "is not a scheduler address (port 70000 is not from 1 to 65535)"),
        ("http://127.0.0.1:8786", 2, "is not a scheduler address (unknown address scheme 'http'"),
    ],
    ids=["nothing listens", "no such host", "no port", "port out of range", "unknown scheme"],
)
def test_a_scheduler_that_is_not_there_fails_in_one_line(command: str, address: str, status: int, reason: str,
                                                         photo_file: Path, tmp_path: Path) -> None:
    done = COMMANDS[command]("--scheduler", address, "-o", str(tmp_path / "out"), str(photo_file))
    assert (done.returncode, done.stdout) == (status, ""), done.stderr
    lines = done.stderr.splitlines()
    assert len(lines) == 1 and address in lines[0] and reason in lines[0], done.stderr
    assert lines[0].startswith(f"{command}: "), done.stderr
    assert not (tmp_path / "out").exists()


def test_the_help_shows_defaults_as_they_are_typed() -> None:
    done = dataset_command("--help")
    assert done.returncode == 0
    shown = " ".join(done.stdout.split())
    for default in ["-q VALUE, --q VALUE complexity parameter Q", "(default: 32)", "(default: planar)", "(default: segments,labels)",
                    "--threads N threads of each picture's segmentation, 0 to 1024, 0 for one per core it may use (default: 1)",
                    "-j N, --jobs N pictures segmented at once"]:
        assert default in shown, done.stdout


def tree(root: Path, names: Sequence[str], picture: np.ndarray) -> Path:
    """Files under ``root`` by relative name: pictures for names with a picture's ending, text otherwise."""
    for name in names:
        path = root / name
        path.parent.mkdir(parents=True, exist_ok=True)
        if path.suffix.lower() in (".bmp", ".png"):
            write_bmp(path, picture)
        else:
            path.write_text("not a picture")
    return root


@pytest.mark.parametrize(
    ("given", "recursive", "taken"),
    [
        # A folder gives its pictures in name order, whatever the endings' case; not its other
        # files, nor those whose names start with a dot.
        (["in"], False, ["in/A.BMP", "in/b.png", "in/c.bmp"]),
        (["in"], True, ["in/A.BMP", "in/b/a.bmp", "in/b/deeper/z.bmp", "in/b.png", "in/c.bmp"]),
        # Files are taken as given, in the order given, beside the folders.
        (["in/c.bmp", "in/b", "in/notes.txt"], False, ["in/c.bmp", "in/b/a.bmp", "in/notes.txt"]),
    ],
    ids=["folder", "recursive", "files and folders"],
)
def test_folders_give_their_pictures_in_name_order(
    given: List[str], recursive: bool, taken: List[str], photo: np.ndarray, tmp_path: Path, monkeypatch: pytest.MonkeyPatch
) -> None:
    tree(tmp_path, ["in/c.bmp", "in/A.BMP", "in/b.png", "in/notes.txt", "in/b/a.bmp", "in/b/deeper/z.bmp",
                    "in/.hidden.bmp", "in/.cache/x.bmp"], photo)
    monkeypatch.chdir(tmp_path)
    table = segment_many(given, "out", workers=1, progress=False, recursive=recursive, write="labels")
    assert list(table["file"]) == taken
    arguments = [*(["-r"] if recursive else []), "-w", "labels", "-o", "command", *given]
    done = subprocess.run([sys.executable, os.environ["QELT_DATASET"], "-j", "1", "--no-progress", *arguments],
                          capture_output=True, text=True, check=False, timeout=300)
    assert done.returncode == (1 if "in/notes.txt" in taken else 0), done.stderr
    summary = [json.loads(line)["file"] for line in Path("command/summary.jsonl").read_text().splitlines()]
    assert summary == taken


def summary_naming_a_picture_outside(out: Path) -> None:
    """An earlier summary whose written list names a picture outside its output folder."""
    (out / "summary.jsonl").write_text(json.dumps({"file": "x", "written": ["in/b.png", str(Path("in/c.bmp").resolve()),
                                                                               "out/../in/A.BMP"]}) + "\nnot json\n")


@pytest.mark.parametrize(("out", "damage"), [
    # The output folder inside the folder given, and the folder given itself.
    ("in/out", None), ("in", None),
    ("out", summary_naming_a_picture_outside),
])
def test_a_second_run_leaves_out_the_results_of_the_first(out: str, damage: Any, photo: np.ndarray, tmp_path: Path,
                                                          monkeypatch: pytest.MonkeyPatch) -> None:
    tree(tmp_path, ["in/c.bmp", "in/A.BMP", "in/b.png"], photo)
    monkeypatch.chdir(tmp_path)
    for _ in range(2):
        done = dataset_command("-r", "-w", "segments,labels,mean", "-o", out, "in")
        assert done.returncode == 0, done.stderr
        if damage is not None:
            damage(Path(out))
            done = dataset_command("-r", "-w", "segments,labels,mean", "-o", out, "in")
            assert done.returncode == 0, done.stderr
        summary = [json.loads(line)["file"] for line in Path(out, "summary.jsonl").read_text().splitlines()]
        assert summary == ["in/A.BMP", "in/b.png", "in/c.bmp"]


def test_a_folder_without_pictures_is_refused_before_anything_runs(photo: np.ndarray, tmp_path: Path) -> None:
    empty = tree(tmp_path / "empty", ["notes.txt", "sub/a.bmp"], photo)
    with pytest.raises(ValueError, match=f"^{empty}: the folder holds no picture file"):
        segment_many([empty], tmp_path / "out")
    done = dataset_command("-o", str(tmp_path / "out"), str(empty))
    assert done.returncode == 2 and done.stderr.startswith(f"qelt-dataset: {empty}: the folder holds no picture"), \
        done.stderr
    assert not (tmp_path / "out").exists()


def listening_addresses() -> Set[Tuple[str, int]]:
    """The (address, port) pairs that this process and its children listen on."""
    ours = [psutil.Process(), *psutil.Process().children(recursive=True)]
    return {(c.laddr.ip, c.laddr.port) for p in ours for c in p.connections(kind="inet") if c.status == psutil.CONN_LISTEN}


@pytest.mark.parametrize("processes", [False, True], ids=["threads", "processes"])
def test_a_local_cluster_listens_on_the_loopback_only(processes: bool) -> None:
    before = listening_addresses()
    with ExitStack() as stack:
        client = local_client(stack, 2, processes)
        assert sum(client.nthreads().values()) == 2
        opened = listening_addresses() - before
    assert opened and {ip for ip, _ in opened} == {"127.0.0.1"}, opened


@pytest.mark.parametrize(("error", "shown"), [(asyncio.TimeoutError("Timeout"), False), (ValueError("lost"), True)],
                         ids=["shutdown-timeout", "other-error"])
def test_a_stopped_cluster_leaves_no_timeout_line_but_other_errors_show(
    error: BaseException, shown: bool, caplog: pytest.LogCaptureFixture
) -> None:
    with ExitStack() as stack:
        local_client(stack, 1, False)
    # What Dask's batched sender leaves: a future whose error nobody retrieves.
    loop = asyncio.new_event_loop()
    future = loop.create_future()
    future.set_exception(error)
    del future
    gc.collect()
    loop.close()
    assert ("Future exception was never retrieved" in caplog.text) == shown


# A run at the top level of a script, without an `if __name__ == "__main__":` guard:
# arguments are the output folder, "threads" or "processes", and the pictures.
UNGUARDED_RUN = """
import json, sys
from qelt.dataset import segment_many
table = segment_many(sys.argv[3:], sys.argv[1], workers=2, processes=sys.argv[2] == "processes", progress=False)
print(json.dumps(table["error"].isna().tolist()))
"""


@pytest.mark.parametrize("workers", ["threads", "processes"])
@pytest.mark.parametrize("source", ["standard input", "script file"])
def test_a_run_from_any_script_ends_and_worker_processes_that_cannot_start_say_so(
    source: str, workers: str, photo_file: Path, tmp_path: Path
) -> None:
    out = tmp_path / "out"
    arguments = [str(out), workers, str(DATA_DIR / "chelsea.png"), str(photo_file)]
    if source == "standard input":
        command, given = [sys.executable, "-", *arguments], UNGUARDED_RUN
    else:
        (tmp_path / "run.py").write_text(UNGUARDED_RUN)
        command, given = [sys.executable, str(tmp_path / "run.py"), *arguments], None
    done = subprocess.run(command, input=given, capture_output=True, text=True, check=False, timeout=120)

    if workers == "threads":
        assert done.returncode == 0, done.stderr
        assert done.stdout.splitlines()[-1] == "[true, true]"
        assert len((out / "summary.jsonl").read_text().splitlines()) == 2
    else:
        # Each new worker process would import the script again; the run says so once, at once.
        assert done.returncode == 1, done.stderr
        last = done.stderr.rstrip().splitlines()[-1]
        assert last.startswith("qelt.dataset.WorkerStartError: worker processes could not start"), done.stderr
        assert 'if __name__ == "__main__":' in last and "processes=False" in last
        assert "Restarting worker" not in done.stderr
        assert sorted(p.name for p in out.iterdir()) == []


@pytest.mark.parametrize("fault", ["idle worker killed", "busy worker killed", "cluster restarted"])
def test_workers_lost_near_the_end_fail_no_picture(
    fault: str, qelt_segment: str, photo: np.ndarray, tmp_path: Path
) -> None:
    pictures = tmp_path / "in"
    pictures.mkdir()
    quick = [DATA_DIR / name for name in ("astronaut.png", "chelsea.png", "coffee.png", "rocket.png")]
    small = [write_bmp(pictures / f"small-{i}.bmp", np.roll(photo, 16 * i, axis=1)) for i in range(8)]
    # 5.76 million pixels in a file smaller than any other: it starts last and ends long after the
    # rest, long enough for the fault to come while it runs even on a busy machine.
    y, x = np.mgrid[0:2400, 0:2400]
    blocks = np.stack([x // 300 * 40, y // 300 * 60, (x // 300 + y // 300) * 30], axis=-1).astype(np.uint8)
    last = write_png(pictures / "blocks.png", blocks)
    images = [*quick, *small, last]
    assert all(os.path.getsize(last) < os.path.getsize(image) for image in images[:-1])
    out = tmp_path / "out"
    with distributed.LocalCluster(
        n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1", dashboard_address="127.0.0.1:0"
    ) as cluster, distributed.Client(cluster) as client, ThreadPoolExecutor(1) as caller:
        run = caller.submit(segment_many, images, out, client=client, progress=False, **SETTINGS)
        # Wait until every picture but the last is written and one worker runs the last; the
        # other is idle and, unless the run fetched them, holds the results of the others.
        deadline = time.monotonic() + 120
        while True:
            assert not run.done() and time.monotonic() < deadline, "the run ended before the fault"
            busy = [worker for worker, keys in client.processing().items() if keys]
            written = {path.parent.name for path in out.glob("*/labels.npy")}
            if len(busy) == 1 and len(written) == len(images) - 1 and "blocks" not in written:
                break
            time.sleep(0.01)
        if fault == "cluster restarted":
            # Every worker is replaced and every task the scheduler had is cancelled.
            client.restart()
        else:
            chosen = busy[0] if fault == "busy worker killed" else next(
                worker for worker in client.scheduler_info()["workers"] if worker != busy[0])
            os.kill(client.run(os.getpid, workers=[chosen])[chosen], signal.SIGKILL)
            assert not run.done(), "the run ended before the worker was killed"
        table = run.result(timeout=300)

    assert table["error"].isna().all(), list(table["error"])
    summary = assert_same_as_tool(qelt_segment, images, out, tmp_path / "tool", TOOL_OPTIONS)
    assert [line["file"] for line in summary] == list(map(str, images))


@pytest.mark.parametrize(
    ("options", "shown", "hidden"),
    [
        ([], [], ["iCCP", "QELT on a", "\r"]),
        (["-v"], ["chelsea.png: iCCP: known incorrect sRGB profile", "QELT on a 451x300 image"], ["\r"]),
    ],
    ids=["quiet", "verbose"],
)
def test_command_is_quiet_unless_asked_and_draws_no_bar_when_redirected(
    options: List[str], shown: List[str], hidden: List[str], tmp_path: Path
) -> None:
    command = os.environ["QELT_DATASET"]
    # chelsea.png carries a colour profile that libpng warns of.
    done = subprocess.run([sys.executable, command, "-j", "0", *options, "-o", str(tmp_path), str(DATA_DIR / "chelsea.png")],
                          capture_output=True, text=True, check=False, timeout=300)
    assert done.returncode == 0, done.stderr
    assert done.stdout == f"1 of 1 pictures segmented; summary in {tmp_path / 'summary.jsonl'}\n"
    assert all(text in done.stderr for text in shown), done.stderr
    assert not any(text in done.stderr for text in hidden), done.stderr


def test_the_progress_bar_goes_to_a_terminal_on_standard_error(tmp_path: Path) -> None:
    command = os.environ["QELT_DATASET"]
    controller, terminal = pty.openpty()
    try:
        done = subprocess.run([sys.executable, command, "-j", "1", "-o", str(tmp_path), str(DATA_DIR / "coffee.png")],
                              stdout=subprocess.PIPE, stderr=terminal, text=True, check=False, timeout=300)
        os.close(terminal)
        terminal = -1
        drawn = b""
        with suppress(OSError):
            while chunk := os.read(controller, 4096):
                drawn += chunk
    finally:
        os.close(controller)
        if terminal >= 0:
            os.close(terminal)
    assert done.returncode == 0
    assert b"\r[" in drawn and b"1/1 pictures" in drawn, drawn
    assert "\r" not in done.stdout and "pictures segmented" in done.stdout


def test_import_qelt_reaches_the_subpackages_and_loads_them_on_first_use() -> None:
    script = (
        "import sys, qelt; "
        "print(sorted(m for m in ('qelt.dataset', 'qelt.experiment', 'distributed') if m in sys.modules)); "
        "print(qelt.dataset.segment_many.__name__, qelt.experiment.run.__name__); "
        "print('dataset' in dir(qelt), hasattr(qelt, 'nothing'))"
    )
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, check=False, timeout=120)
    assert done.returncode == 0, done.stderr
    assert done.stdout.splitlines() == ["[]", "segment_many run", "True False"]
