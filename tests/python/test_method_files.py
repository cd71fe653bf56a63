"""What the runs of every method leave: the report's picture strips taken from the sweep's own
runs, the files --keep writes for each method, and OpenCV's graph segmentation in the sweep."""

from __future__ import annotations

import json
import os
import re
from pathlib import Path
from typing import Any, Dict, List

import numpy as np
import pytest
from PIL import Image

import qelt
from qelt import experiment
from qelt.experiment import method_runs, methods, sweep, tasks, thumbnails

from conftest import DATA_DIR, experiment_command, write_png


def crops(folder: Path) -> List[Path]:
    """Two small crops of bundled photos, with enough in them for every method to find regions."""
    folder.mkdir(parents=True, exist_ok=True)
    return [write_png(folder / f"{name}.png", qelt.read_picture(DATA_DIR / f"{name}.png")[top:top + 40, left:left + 48])
            for name, top, left in (("chelsea", 60, 120), ("coffee", 100, 150))]


def flat_truths(folder: Path, pictures: List[Path]) -> Path:
    """A truth map for each picture: its left and right halves."""
    folder.mkdir()
    for path in pictures:
        np.save(folder / f"{path.stem}.npy", np.repeat([[0] * 24 + [1] * 24], 40, axis=0))
    return folder


# Each case: the sweep's options, and how many of its runs' tasks give the strips' pictures for each
# picture. QELT and slic each give their noisy run's, and their noiseless one from the references
# (without truth maps) or from their noiseless run (with them); without noise one run gives both
# when truth maps leave no reference to give it.
STRIP_CASES = {
    "noise, references without noise": (dict(noise="normal", amount=[20]), 4),
    "noise, truth maps, noiseless runs": (dict(noise="normal", amount=[0, 20], truth=True), 4),
    "no noise, truth maps": (dict(noise="none", amount=[0], truth=True), 2),
    "no noise, references": (dict(noise="none", amount=[0]), 4),
}


@pytest.mark.parametrize("case", list(STRIP_CASES))
def test_the_strips_take_the_sweeps_runs_and_equal_those_made_by_segmenting_again(
        case: str, tmp_path: Path, monkeypatch: pytest.MonkeyPatch) -> None:
    options, tasks_per_picture = STRIP_CASES[case]
    options = dict(options)
    pictures = crops(tmp_path / "in")
    if options.pop("truth", False):
        options["truth"] = flat_truths(tmp_path / "truth", pictures)
    made: Dict[str, Any] = {}
    original = sweep.thumbnail_strips

    def kept(*arguments: Any) -> Any:
        made["arguments"] = arguments
        made["strips"] = original(*arguments)
        return made["strips"]

    given = {"count": 0}

    def counted(*arguments: Any) -> Any:
        given["count"] += 1
        return thumbnails.strip_parts(*arguments)

    def refused(*_arguments: Any, **_options: Any) -> Any:
        raise AssertionError("the report segmented a picture again")

    monkeypatch.setattr(sweep, "thumbnail_strips", kept)
    for module in (tasks, method_runs):
        monkeypatch.setattr(module, "strip_parts", counted)
    with monkeypatch.context() as again:
        for name in ("segment", "segment_with", "noisy_picture"):
            again.setattr(thumbnails, name, refused)
        table = experiment.run(pictures, tmp_path / "out", q=[16, 64, 256], seed=[3, 4], workers=2, progress=False,
                               method=["qelt", "slic:n_segments=8,30"], **options)
    assert (table["error"] == "").all(), table["error"].tolist()
    # Only the strips' runs gave pictures: each a noisy run or a noiseless one of its method.
    assert given["count"] == tasks_per_picture * len(pictures)
    pictures_, shown_table, settings, max_pixels, chosen, computed = made["arguments"]
    assert set(computed) == {"chelsea", "coffee"}
    # Made again from nothing but the pictures, the strips are the same to the byte.
    assert original(pictures_, shown_table, settings, max_pixels, chosen, None) == made["strips"]
    captions = [caption for _name, parts in made["strips"] for _url, caption in parts]
    assert "QELT, Q 64: without noise" in " ".join(captions) and "slic, n_segments 8:" in " ".join(captions)


def test_the_strips_of_a_cluster_of_worker_processes_equal_those_made_again(client: Any, tmp_path: Path) -> None:
    pictures = crops(tmp_path / "in")
    made: Dict[str, Any] = {}
    original = sweep.thumbnail_strips

    def kept(*arguments: Any) -> Any:
        made["arguments"] = arguments
        return original(*arguments)

    with pytest.MonkeyPatch.context() as patch:
        patch.setattr(sweep, "thumbnail_strips", kept)
        experiment.run(pictures, tmp_path / "out", q=[16, 64], noise="salt-pepper", amount=[0, 10], client=client,
                       progress=False, method=["qelt", "felzenszwalb:scale=50"])
    *arguments, computed = made["arguments"]
    assert set(computed["chelsea"]) == {"noisy", "qelt", "qelt clean", "felzenszwalb", "felzenszwalb clean"}
    assert original(*arguments, computed) == original(*arguments, None)


def quarters() -> Any:
    """Four quarters of distinct colours, and their truth map."""
    picture = np.zeros((24, 32, 3), np.uint8)
    truth = np.zeros((24, 32), np.int64)
    for index, (top, left) in enumerate(((0, 0), (0, 16), (12, 0), (12, 16))):
        picture[top:top + 12, left:left + 16] = (60 * index + 20, 200 - 50 * index, 90 + 40 * (index % 2))
        truth[top:top + 12, left:left + 16] = index
    return picture, truth


def truncated_means(labels: np.ndarray, picture: np.ndarray) -> np.ndarray:
    """Each pixel in its region's mean colour, each channel's sum divided by the size, truncating."""
    painted = np.zeros_like(picture)
    for label in np.unique(labels):
        inside = labels == label
        painted[inside] = picture[inside].astype(np.int64).sum(axis=0) // inside.sum()
    return painted


def read_png(path: Path) -> np.ndarray:
    with Image.open(path) as picture:
        return np.asarray(picture.convert("RGB"))


# Each method's option, the stem of its noisy run's kept files, and its result to compare with.
KEEP_CASES = {
    "qelt": ("qelt", "q64-planar-normal-20-none-s5"),
    "felzenszwalb": ("felzenszwalb:scale=50", "felzenszwalb-scale50-normal-20-s5"),
    "slic": ("slic:n_segments=6", "slic-n_segments6-normal-20-s5"),
    "quickshift": ("quickshift:kernel_size=2.5", "quickshift-kernel_size2.5-normal-20-s5"),
    "watershed": ("watershed:markers=6", "watershed-markers6-normal-20-s5"),
    "opencv": ("opencv:k=200", "opencv-k200-normal-20-s5"),
    "labels": (None, "labels-none-0-s5"),
}


def expected_result(method: str, picture: np.ndarray, labels: np.ndarray) -> Any:
    """What the kept files of the method's noisy run (``labels``: the map made elsewhere) should hold."""
    if method == "qelt":
        return qelt.segment(picture, 64, noise="normal", amount=20, seed=5)
    if method == "labels":
        return methods.Painted(methods.numbered(labels), picture, 5)
    noisy = methods.noisy_picture(picture, dict(noise="normal", amount=20, seed=5))
    value = float(KEEP_CASES[method][0].split("=")[1])
    return methods.Painted(methods.segment_with(method, value, noisy), noisy, 5)


@pytest.mark.parametrize("method", list(KEEP_CASES))
def test_every_method_keeps_its_files_and_a_resume_runs_again_a_run_whose_file_is_gone(
        method: str, tmp_path: Path) -> None:
    option, stem = KEEP_CASES[method]
    picture, truth = quarters()
    # A little texture, so that each method has something to segment.
    picture = (picture + np.indices(picture.shape[:2]).sum(axis=0)[:, :, None] % 3).astype(np.uint8)
    file = write_png(tmp_path / "quarters.png", picture)
    (tmp_path / "truth").mkdir()
    np.save(tmp_path / "truth" / "quarters.npy", truth)
    made = truth * 7 + 3
    made[0, :5] = 40
    (tmp_path / "labels").mkdir()
    np.save(tmp_path / "labels" / "quarters.npy", made)
    arguments: Dict[str, Any] = dict(
        q=64, noise="normal", amount=[0, 20], seed=5, truth=tmp_path / "truth", workers=1, progress=False,
        keep=["labels", "mean", "noisy", "segments"],
        method=["qelt"] if option is None else [option],
        labels=tmp_path / "labels" if option is None else None)
    out = tmp_path / "out"
    table = experiment.run([file], out, **arguments)
    assert (table["error"] == "").all(), table["error"].tolist()
    folder = out / "kept" / "quarters"
    found = np.load(folder / f"{stem}-labels.npy")
    result = expected_result(method, picture, made)
    assert found.dtype == np.int32 and np.array_equal(found, result.labels)
    mean = read_png(folder / f"{stem}-mean.png")
    assert np.array_equal(mean, result.mean)
    segments = read_png(folder / f"{stem}-segments.png")
    # One colour a region in the random colours.
    assert all(len(np.unique(segments[found == label], axis=0)) == 1 for label in np.unique(found))
    if method == "labels":
        # A map made elsewhere was of the picture as it is: no noisy picture of its own.
        assert not (folder / f"{stem}-noisy.png").exists()
        assert np.array_equal(mean, truncated_means(found, picture))
    else:
        noisy = read_png(folder / f"{stem}-noisy.png")
        assert np.array_equal(noisy, result.noisy) and not np.array_equal(noisy, picture)
        if method != "qelt":
            assert np.array_equal(mean, truncated_means(found, noisy))
    # Every file of every run, and none of another method: the method's name starts each.
    names = sorted(os.listdir(folder))
    assert len(names) == sum(3 if name == "labels" else 4 for name in table["method"])
    prefixes = tuple("q" if name == "qelt" else f"{name}-" for name in set(table["method"]))
    assert all(name.startswith(prefixes) for name in names)
    (folder / f"{stem}-mean.png").unlink()
    experiment.run([file], out, resume=True, **arguments)
    record = json.loads((out / "run.json").read_text())
    assert (record["ran"], record["rerun_changed"]) == (1, 1)
    assert np.array_equal(read_png(folder / f"{stem}-mean.png"), mean)


def test_opencv_runs_in_the_sweep_with_its_measures_columns_and_the_same_labels_each_time(tmp_path: Path) -> None:
    picture, truth = quarters()
    file = write_png(tmp_path / "quarters.png", picture)
    (tmp_path / "truth").mkdir()
    np.save(tmp_path / "truth" / "quarters.npy", truth)
    table = experiment.run([file], tmp_path / "out", noise=["none", "transmission"], amount=[0, 30], seed=[1, 2],
                           truth=tmp_path / "truth", workers=2, progress=False, method=["opencv:k=100,1000"],
                           keep=["labels"])
    assert (table["error"] == "").all() and set(table["method"]) == {"opencv"}
    assert (table["parameter"] == "k").all() and sorted(set(table["parameter_value"])) == [100, 1000]
    assert table["q"].isna().all() and (table["seconds_segmentation"] > 0).all()
    # Each row's measures are those of its kept label map against the truth.
    for row in table.itertuples():
        key = method_runs.run_key(dict(method="opencv", parameter_value=row.parameter_value, noise=row.noise,
                                       amount=row.amount, seed=row.seed))
        found = np.load(tmp_path / "out" / "kept" / "quarters" / f"{key}-labels.npy")
        measures = experiment.agreement(truth, found)
        assert row.regions == len(np.unique(found))
        assert (row.vi_split, row.boundary_f) == pytest.approx((measures["vi_split"], measures["boundary_f"]), abs=1e-12)
    # Noise costs agreement; the same call gives the same labels, in the sweep and again.
    noisy = table[table["noise"] == "transmission"]
    clean = table[table["noise"] == "none"]
    assert noisy["vi_split"].mean() + noisy["vi_merge"].mean() > clean["vi_split"].mean() + clean["vi_merge"].mean()
    kept = np.load(tmp_path / "out" / "kept" / "quarters" / "opencv-k1000-transmission-30-s2-labels.npy")
    noisy_picture = methods.noisy_picture(picture, dict(noise="transmission", amount=30, seed=2))
    for _ in range(2):
        assert np.array_equal(methods.segment_with("opencv", 1000, noisy_picture).labels, kept)


# A cv2 that does not import, and one without the contrib modules.
MISSING_CV2 = {"absent": "raise ImportError('no cv2 here')\n", "without ximgproc": "__version__ = '0'\n"}


@pytest.mark.parametrize("kind", list(MISSING_CV2))
def test_without_opencv_its_method_is_refused_in_one_line(kind: str, tmp_path: Path) -> None:
    (tmp_path / "shadow").mkdir()
    (tmp_path / "shadow" / "cv2.py").write_text(MISSING_CV2[kind])
    picture = write_png(tmp_path / "quarters.png", quarters()[0])
    # The shadow comes first; the package is found as it is found here (PYTHONPATH or installed).
    paths = [str(tmp_path / "shadow")] + ([os.environ["PYTHONPATH"]] if os.environ.get("PYTHONPATH") else [])
    environment = dict(os.environ, PYTHONPATH=os.pathsep.join(paths))
    done = experiment_command("-o", str(tmp_path / "out"), "--method", "opencv", str(picture), env=environment)
    assert done.returncode == 2 and "Traceback" not in done.stderr, done.stderr
    assert re.search(r"^.*opencv needs OpenCV's Python module with ximgproc, which does not import here$",
                     done.stderr.strip().splitlines()[-1]), done.stderr
    assert not (tmp_path / "out").exists()
