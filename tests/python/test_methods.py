"""Other methods in the sweep, label maps made elsewhere, several truths, the results read back and compared."""

from __future__ import annotations

import json
import os
import subprocess
import sys
from pathlib import Path
from typing import Any, Dict

import numpy as np
import pandas
import pytest

from qelt import experiment
from qelt.experiment import comparison, methods, plots, results

from conftest import experiment_command, write_png

SHAPE = (24, 32)


def quarters() -> np.ndarray:
    """Four flat quarters of distinct colours, and their truth map."""
    picture = np.zeros(SHAPE + (3,), np.uint8)
    truth = np.zeros(SHAPE, np.int64)
    for index, (top, left) in enumerate(((0, 0), (0, 16), (12, 0), (12, 16))):
        picture[top:top + 12, left:left + 16] = (60 * index + 20, 200 - 50 * index, 90 + 40 * (index % 2))
        truth[top:top + 12, left:left + 16] = index
    return picture, truth


@pytest.fixture(scope="module")
def swept(tmp_path_factory: pytest.TempPathFactory) -> Dict[str, Any]:
    """One sweep of QELT, slic and watershed on two pictures with truth maps, and label maps made elsewhere."""
    root = tmp_path_factory.mktemp("methods")
    picture, truth = quarters()
    (root / "truth").mkdir()
    (root / "labels").mkdir()
    files = []
    for name, flip in (("left", False), ("right", True)):
        files.append(write_png(root / f"{name}.png", picture[:, ::-1] if flip else picture))
        np.save(root / "truth" / f"{name}.npy", truth[:, ::-1] if flip else truth)
        # The label maps made elsewhere: the truth but for one row cut off into a region of its own.
        made = (truth[:, ::-1] if flip else truth) + 10
        made[0] = 99
        np.save(root / "labels" / f"{name}.npy", made)
    out = root / "out"
    table = experiment.run(files, out, q=[16, 256], noise=["none", "normal"], amount=[0, 30], seed=[1, 2],
                           truth=root / "truth", labels=root / "labels", workers=2, progress=False,
                           method=["qelt", "slic:n_segments=4,16", "watershed:markers=4"])
    return {"root": root, "out": out, "table": table, "files": files}


def test_every_method_runs_each_noise_and_parameter_value_with_its_own_columns(swept: Dict[str, Any]) -> None:
    table = swept["table"]
    assert (table["error"] == "").all(), table["error"].tolist()
    counts = table.groupby(["method", "parameter"]).size().to_dict()
    # Per picture: QELT 2 Qs x (noiseless + normal x 2 seeds ... noiseless once per seed) = 2 x 4;
    # slic 2 values x 4; watershed 1 x 4; the label maps once.
    assert counts == {("labels", ""): 2, ("qelt", "q"): 16, ("slic", "n_segments"): 16, ("watershed", "markers"): 8}
    slic = table[table["method"] == "slic"]
    assert sorted(slic["parameter_value"].unique()) == [4, 16]
    assert slic["q"].isna().all() and (slic["connexity"] == "").all()
    assert (table["reference_regions"] == 4).all() and (table["megapixels"] == 24 * 32 / 1e6).all()
    # The same noise reaches every method: its noiseless slic run agrees with a call of its own.
    clean = slic[(slic["noise"] == "none") & (slic["parameter_value"] == 16) & (slic["picture"] == "left")].iloc[0]
    own = methods.segment_with("slic", 16, np.asarray(quarters()[0]))
    assert clean["regions"] == own.regions
    labels = table[table["method"] == "labels"].iloc[0]
    # One row of 32 pixels cut off: every region's top row joined in one.
    assert labels["regions"] == 5 and labels["vi_split"] > 0
    # The row's region takes 16 pixels of each top quarter: only one half counts as achievable.
    assert labels["achievable_segmentation_accuracy"] == 1 - 16 / (24 * 32)


def test_the_table_reads_back_as_data_and_draws_the_same_plots(swept: Dict[str, Any]) -> None:
    read = pandas.read_csv(swept["out"] / "runs.csv")
    # What pandas reads (NaN in empty text cells) draws every plot, as the sweep's own table does.
    names = [name for name, _figure, _caption in plots.figures(read)]
    assert names == [name for name, _figure, _caption in plots.figures(swept["table"])] and len(names) == 8
    loaded = results.load(swept["out"])
    runs, pictures, provenance = loaded
    assert runs["largest_regions"].map(type).eq(list).all() and runs["largest_regions"][0][0] >= 24 * 32 / 4
    assert pd_numbers(runs, ["width", "regions", "vi_split", "megapixels"])
    assert list(pictures["name"]) == ["left", "right"] and list(pictures["megapixels"]) == [24 * 32 / 1e6] * 2
    assert provenance.loc[0, "state"] == "finished"
    assert len(list(plots.figures(runs))) == 8
    with pytest.raises(FileNotFoundError, match="no table of a sweep"):
        results.load(swept["root"])


def pd_numbers(frame: Any, columns: list) -> bool:
    return all(pandas.api.types.is_numeric_dtype(frame[column]) for column in columns)


def test_each_file_carries_its_caption_saying_what_is_pooled_and_what_the_band_is(swept: Dict[str, Any]) -> None:
    svg = (swept["out"] / "agreement-boundary-f.svg").read_text()
    pdf = (swept["out"] / "agreement-boundary-f-3.5in.pdf").read_bytes()
    for needle in ("resamples the pictures", "noiseless runs counted once"):
        assert needle in svg and needle.encode() in pdf
    from PIL import Image

    with Image.open(swept["out"] / "regions-vs-q.png") as picture:
        assert "resamples the pictures" in picture.info["Description"]


def test_the_report_compares_the_methods_with_ods_and_ois(swept: Dict[str, Any]) -> None:
    page = (swept["out"] / "report.html").read_text()
    assert "<h2>Methods</h2>" in page and "ODS and OIS" in page
    summary = experiment.statistics.ods_ois(swept["table"])
    qelt = summary[(summary["method"] == "qelt") & (summary["noise"] == "none")].iloc[0]
    # Flat quarters: QELT finds them exactly, at both Qs.
    assert qelt["ods_f"] == 1 and qelt["ois_f"] == 1 and qelt["pictures"] == 2


def test_two_sweeps_compare_paired_by_picture_and_setting(swept: Dict[str, Any], tmp_path: Path) -> None:
    table = comparison.compare(swept["out"], swept["out"], tmp_path / "same")
    assert (table["difference"] == 0).all() and (table["low"] == 0).all() and set(table["pictures"]) == {2}
    assert (tmp_path / "same" / "comparison.html").read_text().count("<tr>") == len(table) + 1
    command = [sys.executable, os.environ["QELT_EXPERIMENT"], "compare"]
    done = subprocess.run(command + [str(swept["out"]), str(swept["root"]), "-o", str(tmp_path / "none")],
                          capture_output=True, text=True, check=False)
    assert done.returncode == 1 and "no table of a sweep" in done.stderr
    done = subprocess.run(command + [str(swept["out"]), str(swept["out"]), "-o", str(tmp_path / "cli")],
                          capture_output=True, text=True, check=False)
    assert done.returncode == 0 and (tmp_path / "cli" / "comparison.csv").is_file()


@pytest.mark.parametrize("layout", ["folder", "numbered"])
def test_several_truths_per_picture_are_all_taken(layout: str, tmp_path: Path) -> None:
    picture, truth = quarters()
    file = write_png(tmp_path / "quarters.png", picture)
    folder = tmp_path / "truth"
    folder.mkdir()
    # The second truth sees the left half as one region.
    second = truth.copy()
    second[second == 2] = 0
    for number, map_ in enumerate((truth, second), start=1):
        path = folder / "quarters" / f"{number}.npy" if layout == "folder" else folder / f"quarters.{number}.npy"
        path.parent.mkdir(exist_ok=True)
        np.save(path, map_)
    table = experiment.run([file], tmp_path / "out", q=256, truth=folder, workers=1, progress=False, keep=["labels"])
    row = table.iloc[0]
    found = np.load(tmp_path / "out" / "kept" / "quarters" / "q256-planar-none-0-none-s1-labels.npy")
    assert row["reference_regions"] == 3.5 and row["truth_boundary_pixels"] > 0
    # The Rand index averaged over the truths, the boundary recall over both truths' pixels.
    assert row["probabilistic_rand_index"] == pytest.approx(
        np.mean([experiment.agreement(m, found)["probabilistic_rand_index"] for m in (truth, second)]), abs=1e-12)
    alone = [experiment.agreement(m, found) for m in (truth, second)]
    assert row["truth_boundary_pixels"] == sum(a["truth_boundary_pixels"] for a in alone)
    record = json.loads((tmp_path / "out" / "run.json").read_text())
    assert len(record["pictures"][0]["truth"]) == 2 and len(record["pictures"][0]["truth_sha256"]) == 2


def test_truth_pixels_marked_to_ignore_count_for_nothing(tmp_path: Path) -> None:
    picture, truth = quarters()
    file = write_png(tmp_path / "quarters.png", picture)
    (tmp_path / "truth").mkdir()
    # Half the picture unknown, and there the truth is wrong: the measures do not see it.
    marked = truth.copy()
    marked[:, 16:] = -1
    np.save(tmp_path / "truth" / "quarters.npy", marked)
    row = experiment.run([file], tmp_path / "out", q=256, truth=tmp_path / "truth", progress=False).iloc[0]
    assert (row["vi_split"], row["vi_merge"], row["boundary_f"], row["reference_regions"]) == (0, 0, 1, 2)
    # Another label can be the ignored one; then -1 is refused as a negative label.
    grey = truth.astype(np.uint8) * 40
    grey[:, 16:] = 255
    write_png(tmp_path / "truth" / "quarters.png", np.repeat(grey[:, :, None], 3, axis=2))
    (tmp_path / "truth" / "quarters.npy").unlink()
    row = experiment.run([file], tmp_path / "out2", q=256, truth=tmp_path / "truth", progress=False,
                         ignore=255).iloc[0]
    assert row["error"] == "" and row["regions"] == 4


@pytest.mark.parametrize("arguments, message", [
    (["--method", "nothing"], "'nothing' is not one of qelt, felzenszwalb"),
    (["--method", "slic:scale=3"], "give its parameter as slic:n_segments=V"),
    (["--method", "slic:n_segments=0"], "n_segments must be a positive finite whole number"),
    (["--method", "slic", "--method", "slic"], "slic is given twice"),
    (["--labels", "."], "give truth too"),
    (["--pool", "seed"], "'seed' is not one of method, connexity, occlusions"),
])
def test_the_command_refuses_bad_methods_before_running(arguments: list, message: str, tmp_path: Path) -> None:
    picture = write_png(tmp_path / "quarters.png", quarters()[0])
    done = experiment_command("-o", str(tmp_path / "out"), *arguments, str(picture))
    assert done.returncode == 2 and message in done.stderr, done.stderr
    assert not (tmp_path / "out" / "runs.csv").exists()
