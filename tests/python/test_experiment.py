"""The experiment bench: the sweep's table, its agreement measures, plots, report and resuming."""

from __future__ import annotations

import csv
import json
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import time
import xml.etree.ElementTree as ET
from pathlib import Path
from typing import Any, Dict, List

import numpy as np
import pandas
import pytest

import qelt
from qelt import experiment

from conftest import DATA_DIR, experiment_command, run_tool, write_png

# The columns runs.csv documents, in order.
DOCUMENTED_COLUMNS = [
    "picture", "file", "width", "height", "q", "connexity", "noise", "amount", "occlusions", "seed", "reference",
    "regions", "largest_regions", "vi_split", "vi_merge", "adapted_rand_error", "adapted_rand_precision",
    "adapted_rand_recall", "boundary_precision", "boundary_recall", "boundary_f", "seconds_grid", "seconds_noise",
    "seconds_merging", "seconds_absorption", "seconds_occlusions", "seconds_painting", "seconds_segmentation",
    "seconds_agreement", "warnings", "error",
]
TIMES = [column for column in DOCUMENTED_COLUMNS if column.startswith("seconds_")]
PLOT_SIZE = (960, 600)

SWEEP: Dict[str, Any] = dict(q=[16, 64], connexity=["planar", "spherical"],
                             noise=["none", "transmission", "salt-pepper", "normal"], amount=[0, 10], seed=[1, 2])


def crops(folder: Path) -> List[Path]:
    """Two small crops of bundled photos, as PNG files of their own."""
    folder.mkdir(parents=True, exist_ok=True)
    return [write_png(folder / f"{name}.png", qelt.read_picture(DATA_DIR / f"{name}.png")[top:top + 40, left:left + 48])
            for name, top, left in (("chelsea", 80, 180), ("coffee", 150, 250))]


@pytest.fixture(scope="module")
def sweep(tmp_path_factory: pytest.TempPathFactory) -> Dict[str, Any]:
    """A small sweep over two crops, run once for the tests that read its outputs."""
    root = tmp_path_factory.mktemp("sweep")
    pictures = crops(root / "pictures")
    out = root / "out"
    table = experiment.run(pictures, out, workers=2, progress=False, **SWEEP)
    return {"pictures": pictures, "out": out, "table": table}


def test_the_table_has_one_row_per_run_with_the_documented_columns(sweep: Dict[str, Any]) -> None:
    with open(sweep["out"] / "runs.csv", newline="", encoding="utf-8") as file:
        assert next(csv.reader(file)) == DOCUMENTED_COLUMNS
    table = pandas.read_csv(sweep["out"] / "runs.csv")
    # Without noise only the amount 0 runs: per picture, Q, connexity and seed 1 + 3 noises x 2 amounts.
    assert len(table) == 2 * 2 * 2 * 2 * (1 + 3 * 2)
    assert (table["error"].isna()).all()
    assert set(table["picture"]) == {"chelsea", "coffee"}
    assert ((table["width"] == 48) & (table["height"] == 40)).all()
    assert (table["reference"] == "noiseless").all()
    for column in ["regions", *experiment.MEASURES, *TIMES]:
        assert pandas.api.types.is_numeric_dtype(table[column]), column
    assert table[list(experiment.MEASURES)].notna().all().all()
    largest = table["largest_regions"].astype(str).str.split().map(lambda sizes: [int(s) for s in sizes])
    assert (largest.map(len) == table["regions"].clip(upper=5)).all()
    assert largest.map(lambda sizes: sizes == sorted(sizes, reverse=True)).all()


def test_at_amount_zero_a_run_agrees_perfectly_with_its_noiseless_reference(sweep: Dict[str, Any]) -> None:
    table = sweep["table"]
    clean = table[table["amount"] == 0]
    assert len(clean) == 2 * 2 * 2 * 2 * 4
    assert (clean[["vi_split", "vi_merge", "adapted_rand_error"]] == 0).all().all()
    assert (clean[["boundary_precision", "boundary_recall", "boundary_f", "adapted_rand_precision",
                   "adapted_rand_recall"]] == 1).all().all()
    noisy = table[table["amount"] > 0]
    assert (noisy["boundary_f"] < 1).any() and (noisy["vi_split"] > 0).any()


def test_each_rows_region_count_is_the_tools(sweep: Dict[str, Any], qelt_segment: str, tmp_path: Path) -> None:
    table = sweep["table"]
    picture = sweep["pictures"][0]
    rows = table[(table["picture"] == picture.stem) & (table["seed"] == 2)]
    for row in rows.itertuples():
        options = ["-q", f"{row.q:g}", "-c", row.connexity, "-n", row.noise, "-a", str(row.amount),
                   "-m", row.occlusions, "--seed", str(row.seed), "-w", "labels"]
        (line,) = run_tool(qelt_segment, [picture], tmp_path / "tool", options)
        assert line["regions"] == row.regions, options


def png_size(path: Path) -> tuple:
    data = path.read_bytes()
    assert data[:8] == b"\x89PNG\r\n\x1a\n" and data[12:16] == b"IHDR", path
    return struct.unpack(">II", data[16:24])


def test_the_plots_are_pngs_and_svgs_of_the_stated_size(sweep: Dict[str, Any]) -> None:
    names = ["regions-vs-q", "time-per-megapixel"] + [
        "agreement-" + measure.replace("_", "-") for measure in
        ("vi_split", "vi_merge", "adapted_rand_error", "boundary_precision", "boundary_recall", "boundary_f")]
    for name in names:
        assert png_size(sweep["out"] / f"{name}.png") == PLOT_SIZE, name
        assert ET.parse(sweep["out"] / f"{name}.svg").getroot().tag.endswith("svg"), name


def chromium() -> str:
    found = shutil.which("chromium")
    if found is None:
        pytest.fail("chromium is not installed (scripts/install-deps installs it)")
    return found


def browse(*arguments: str) -> subprocess.CompletedProcess:
    # The sandbox needs user namespaces that a container or root may not have.
    return subprocess.run([chromium(), "--headless", "--no-sandbox", "--disable-gpu", "--hide-scrollbars",
                           "--no-first-run", *arguments], capture_output=True, text=True, timeout=120, check=False)


# A page that opens the report in a frame and writes what it finds: images, broken ones, the summary table.
INSPECTOR = """<!DOCTYPE html><html><body><iframe id="report" src="report.html" style="width:1200px;height:900px"></iframe>
<script>
document.getElementById("report").addEventListener("load", () => {
  const page = document.getElementById("report").contentDocument;
  const images = Array.from(page.images);
  const result = document.createElement("pre");
  result.id = "result";
  result.textContent = JSON.stringify({
    images: images.length,
    broken: images.filter(image => !(image.complete && image.naturalWidth > 0)).map(image => image.alt),
    summaryRows: page.querySelectorAll("#summary tr").length,
  });
  document.body.appendChild(result);
});
</script></body></html>
"""


def test_the_report_renders_in_a_browser_with_every_image_and_the_summary(sweep: Dict[str, Any],
                                                                           tmp_path: Path) -> None:
    out = sweep["out"]
    report = out / "report.html"
    text = report.read_text(encoding="utf-8")
    # Self-contained: nothing from the network.
    assert not re.search(r"""(src|href)=["']?(https?:)?//""", text)
    inspector = out / "inspect.html"
    inspector.write_text(INSPECTOR, encoding="utf-8")
    done = browse("--allow-file-access-from-files", "--virtual-time-budget=20000", "--dump-dom", inspector.as_uri())
    found = re.search(r'<pre id="result">(.*?)</pre>', done.stdout)
    assert found, done.stderr[-2000:]
    result = json.loads(found.group(1))
    # Eight plots and four thumbnails for each of the two pictures.
    assert result["images"] == 8 + 2 * 4
    assert result["broken"] == []
    assert result["summaryRows"] == 1 + 1 + 3 * 2  # the header, no noise, three noises at two amounts

    screenshot = tmp_path / "report.png"
    done = browse("--window-size=1200,1600", f"--screenshot={screenshot}", report.as_uri())
    assert screenshot.exists(), done.stderr[-2000:]
    from PIL import Image

    with Image.open(screenshot) as shot:
        pixels = np.asarray(shot.convert("L"))
    assert pixels.shape == (1600, 1200)
    # Not blank: dark text and coloured plots on the white page.
    assert (pixels < 128).mean() > 0.005 and pixels.std() > 10


@pytest.mark.parametrize(
    "name, reference, labels, expected",
    [
        ("equal maps", [[0, 0, 1, 1]] * 8, [[5, 5, 7, 7]] * 8,
         dict(vi_split=0, vi_merge=0, adapted_rand_error=0, boundary_f=1)),
        ("a region cut in two", [[0, 0, 0, 0]] * 8, [[0, 0, 1, 1]] * 8,
         dict(vi_split=1, vi_merge=0, boundary_precision=0, boundary_recall=1)),
        ("two regions joined", [[0, 0, 1, 1]] * 8, [[0, 0, 0, 0]] * 8,
         dict(vi_split=0, vi_merge=1, boundary_precision=1, boundary_recall=0, boundary_f=0)),
        ("a boundary 2 pixels off still matches", [[0] * 5 + [1] * 5] * 8, [[0] * 7 + [1] * 3] * 8,
         dict(boundary_precision=1, boundary_recall=1, boundary_f=1)),
        ("a boundary 3 pixels off does not", [[0] * 4 + [1] * 6] * 8, [[0] * 7 + [1] * 3] * 8,
         dict(boundary_precision=0, boundary_recall=0, boundary_f=0)),
    ],
)
def test_agreement_measures(name: str, reference: list, labels: list, expected: Dict[str, float]) -> None:
    measures = experiment.agreement(np.array(reference), np.array(labels))
    assert set(measures) == set(experiment.MEASURES)
    for measure, value in expected.items():
        assert measures[measure] == pytest.approx(value, abs=1e-12), (name, measure)


def test_agreement_refuses_maps_that_differ_in_shape_or_are_not_labels() -> None:
    with pytest.raises(ValueError, match="shape"):
        experiment.agreement(np.zeros((4, 4), int), np.zeros((4, 5), int))
    with pytest.raises(ValueError, match="negative"):
        experiment.agreement(np.full((4, 4), -1), np.zeros((4, 4), int))
    with pytest.raises(ValueError, match="whole-number"):
        experiment.agreement(np.zeros((4, 4)), np.zeros((4, 4), int))


def quadrants(size: int = 64) -> tuple:
    """A picture of four flat quadrants in distinct colours, and its truth map."""
    truth = np.zeros((size, size), np.int32)
    truth[: size // 2, size // 2:] = 1
    truth[size // 2:, : size // 2] = 2
    truth[size // 2:, size // 2:] = 3
    colours = np.array([[200, 40, 40], [40, 200, 40], [40, 40, 200], [220, 220, 60]], np.uint8)
    return colours[truth], truth


@pytest.mark.parametrize("form", ["npy", "png"])
def test_a_truth_map_gives_near_perfect_agreement_at_low_noise_and_worse_at_high(form: str, tmp_path: Path) -> None:
    picture, truth = quadrants()
    write_png(tmp_path / "quadrants.png", picture)
    maps = tmp_path / "truth"
    maps.mkdir()
    if form == "npy":
        np.save(maps / "quadrants.npy", truth)
    else:
        # A colour label map: every colour one region.
        write_png(maps / "quadrants.png", (truth[:, :, None] * np.array([60, 20, 5])).astype(np.uint8))
    table = experiment.run([tmp_path / "quadrants.png"], tmp_path / "out", q=32, noise="transmission", amount=[0, 5, 60],
                           seed=[1, 2, 3], truth=maps, keep=["labels", "mean"], workers=1, progress=False)
    assert (table["reference"] == "truth").all()
    means = table.groupby("amount")[["adapted_rand_error", "boundary_f", "vi_split"]].mean()
    assert means.loc[0, "adapted_rand_error"] == 0 and means.loc[0, "boundary_f"] == 1
    assert means.loc[5, "adapted_rand_error"] < 0.05 and means.loc[5, "boundary_f"] > 0.9
    assert means.loc[60, "adapted_rand_error"] > means.loc[5, "adapted_rand_error"] + 0.1
    assert means.loc[60, "boundary_f"] < means.loc[5, "boundary_f"] - 0.1
    # The kept files are the runs' own.
    kept = tmp_path / "out" / "kept" / "quadrants"
    labels = np.load(kept / "q32-planar-transmission-5-none-s2-labels.npy")
    expected = qelt.segment(picture, 32, noise="transmission", amount=5, seed=2)
    np.testing.assert_array_equal(labels, expected.labels)
    assert png_size(kept / "q32-planar-transmission-5-none-s2-mean.png") == (64, 64)


@pytest.mark.parametrize(
    "arguments, message",
    [
        (["--q", "abc"], "argument --q: 'abc' is not a positive finite number"),
        (["--q", "8,0"], "argument --q: '0' is not a positive finite number"),
        (["--q=-5"], "argument --q: '-5' is not a positive finite number"),
        (["--strip", "q=nan"], "argument --strip: 'nan' is not a positive finite number"),
        (["--noise", "fog"], "'fog' is not one of none, transmission, salt-pepper, normal"),
        (["--noise", "transmission", "--amount", "0,200"], "amount: 200 is not a percentage of pixels"),
        (["--connexity", "round"], "'round' is not one of planar, cylindrical, spherical"),
        (["--keep", "everything"], "'everything' is not one of labels, mean, noisy, segments"),
        (["--strip", "colour=red"], "'colour=red' is not SETTING=VALUE"),
        (["--truth", "{missing}"], "is not a folder"),
        (["--truth", "{empty}"], "no label map for"),
        (["{empty}"], "holds no picture file"),
        (["--scheduler", "tcp://127.0.0.1:1", "-j", "2"], "-j/--workers is for the local one"),
    ],
)
def test_the_command_refuses_bad_arguments_before_running(arguments: List[str], message: str, tmp_path: Path) -> None:
    (tmp_path / "empty").mkdir()
    picture = write_png(tmp_path / "tiny.png", np.zeros((4, 4, 3), np.uint8))
    arguments = [a.format(missing=tmp_path / "missing", empty=tmp_path / "empty") for a in arguments]
    done = experiment_command("-o", str(tmp_path / "out"), *arguments, str(picture))
    assert done.returncode == 2, done.stderr
    assert message in done.stderr
    assert not (tmp_path / "out" / "runs.csv").exists()


def test_a_picture_that_cannot_be_read_fails_its_runs_and_the_command(tmp_path: Path) -> None:
    # The readable one has a name that is not UTF-8, which the table keeps as it is.
    good = write_png(tmp_path / os.fsdecode(b"caf\xe9.png"), quadrants(16)[0])
    bad = tmp_path / "bad.png"
    bad.write_bytes(b"\x89PNG\r\n\x1a\n" + b"\0" * 20)
    done = experiment_command("-o", str(tmp_path / "out"), "-j", "1", "--q", "8,32", good, str(bad))
    assert done.returncode == 1
    assert f"bad: {bad}" in done.stderr
    table = pandas.read_csv(tmp_path / "out" / "runs.csv", keep_default_na=False, encoding_errors="surrogateescape")
    assert list(table["picture"]) == [os.fsdecode(b"caf\xe9")] * 2 + ["bad", "bad"]
    assert (tmp_path / "out" / "report.html").read_bytes().decode("utf-8")
    assert (table["error"][:2] == "").all() and table["error"][2:].str.startswith(str(bad)).all()
    assert "2 of 4 runs succeeded" in done.stdout


def test_resume_after_a_stopped_sweep_completes_the_table_without_redoing_finished_rows(tmp_path: Path) -> None:
    pictures = crops(tmp_path / "pictures")
    arguments = ["-j", "1", "--q", "8,16,32,64", "--noise", "normal,salt-pepper", "--amount", "5,10,20",
                 "--seeds", "1,2", *map(str, pictures)]
    out = tmp_path / "out"
    command = os.environ["QELT_EXPERIMENT"]
    stopped = subprocess.Popen([sys.executable, command, "--no-progress", "-o", str(out), *arguments],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
    journal = out / "runs.partial.csv"
    deadline = time.monotonic() + 120
    try:
        # Stop it once some rows are in, as a kill or a power cut would.
        while time.monotonic() < deadline and stopped.poll() is None:
            if journal.exists() and journal.read_text(encoding="utf-8").count("\n") >= 6:
                break
            time.sleep(0.05)
    finally:
        os.killpg(stopped.pid, signal.SIGKILL)
        stopped.wait()
    assert not (out / "runs.csv").exists(), "the sweep ended before it could be stopped"
    finished = {line for line in journal.read_text(encoding="utf-8").splitlines()[1:] if line.count(",") >= 30}
    assert finished

    done = experiment_command("-o", str(out), "--resume", *arguments)
    assert done.returncode == 0, done.stderr
    assert not journal.exists()
    lines = (out / "runs.csv").read_text(encoding="utf-8").splitlines()[1:]
    assert len(lines) == 2 * 4 * 2 * 3 * 2
    # Rows finished before the stop are kept as they were, times included.
    assert finished <= set(lines)

    # The same command into a new folder gives the same table, times aside.
    again = experiment_command("-o", str(tmp_path / "again"), *arguments)
    assert again.returncode == 0, again.stderr
    first = pandas.read_csv(out / "runs.csv").drop(columns=TIMES)
    second = pandas.read_csv(tmp_path / "again" / "runs.csv").drop(columns=TIMES)
    pandas.testing.assert_frame_equal(first, second)


def test_a_sweep_on_a_cluster_of_worker_processes_gives_the_same_table(client: Any, tmp_path: Path) -> None:
    pictures = crops(tmp_path / "pictures")
    sweep = dict(q=[16, 64], noise=["none", "normal"], amount=[0, 20], seed=[1, 2], progress=False)
    remote = experiment.run(pictures, tmp_path / "remote", client=client, **sweep)
    local = experiment.run(pictures, tmp_path / "local", workers=1, **sweep)
    pandas.testing.assert_frame_equal(remote.drop(columns=TIMES), local.drop(columns=TIMES))
