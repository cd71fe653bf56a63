"""The experiment bench: the sweep's table, its agreement measures, plots, report and resuming."""

from __future__ import annotations

import csv
import io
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
from qelt._files import PICTURE_SUFFIXES
from qelt.experiment import plots, report

from conftest import DATA_DIR, experiment_command, run_tool, write_png
from devtools import Browser

# The columns runs.csv documents, in order.
DOCUMENTED_COLUMNS = [
    "picture", "file", "picture_sha256", "truth_sha256", "width", "height", "megapixels", "method", "parameter",
    "parameter_value", "q", "connexity",
    "noise", "amount", "occlusions", "seed", "reference", "reference_regions", "regions", "largest_regions", "vi_split", "vi_merge", "adapted_rand_error", "adapted_rand_precision",
    "adapted_rand_recall", "boundary_precision", "boundary_recall", "boundary_f", "probabilistic_rand_index",
    "segmentation_covering", "undersegmentation_error", "achievable_segmentation_accuracy",
    "superpixel_boundary_recall", "boundary_matched", "boundary_pixels", "truth_boundary_matched",
    "truth_boundary_pixels", "seconds_grid", "seconds_noise",
    "seconds_merging", "seconds_absorption", "seconds_occlusions", "seconds_painting", "seconds_segmentation",
    "seconds_agreement", "load_average", "warnings", "error",
]
# What differs between two runs of the same sweep: the times, and how busy the machine was.
TIMES = [column for column in DOCUMENTED_COLUMNS if column.startswith("seconds_")] + ["load_average"]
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
    # Per picture, Q, connexity and seed: amount 0 once, as the noiseless run, and 3 noises at amount 10.
    assert len(table) == 2 * 2 * 2 * 2 * (1 + 3)
    assert set(table.loc[table["amount"] == 0, "noise"]) == {"none"}
    assert (table["error"].isna()).all()
    assert set(table["picture"]) == {"chelsea", "coffee"}
    assert ((table["width"] == 48) & (table["height"] == 40)).all()
    assert (table["reference"] == "noiseless").all()
    for column in ["regions", *experiment.MEASURES, *TIMES]:
        assert pandas.api.types.is_numeric_dtype(table[column]), column
    assert table[list(experiment.MEASURES)].notna().all().all()
    # Lists as JSON; every setting's and size's column numbers as numbers.
    largest = table["largest_regions"].map(json.loads)
    for column in ["q", "parameter_value", "megapixels", "reference_regions", "boundary_matched"]:
        assert pandas.api.types.is_numeric_dtype(table[column]), column
    assert (table["method"] == "qelt").all() and (table["parameter_value"] == table["q"]).all()
    assert (largest.map(len) == table["regions"].clip(upper=5)).all()
    assert largest.map(lambda sizes: sizes == sorted(sizes, reverse=True)).all()


def test_at_amount_zero_a_run_agrees_perfectly_with_its_noiseless_reference(sweep: Dict[str, Any]) -> None:
    table = sweep["table"]
    clean = table[table["amount"] == 0]
    assert len(clean) == 2 * 2 * 2 * 2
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


def test_runs_that_share_a_sort_give_the_rows_of_runs_of_their_own(sweep: Dict[str, Any]) -> None:
    # The sweep segments the runs of a picture that differ only in Q together; every row but
    # its times is that of a separate segmentation measured against a separate reference.
    table = sweep["table"]
    for picture in sweep["pictures"]:
        image = qelt.read_picture(picture)
        for row in table[(table["picture"] == picture.stem) & (table["seed"] == 1)].itertuples():
            settings = dict(connexity=row.connexity, occlusions=row.occlusions)
            reference = qelt.label_regions(image, row.q, **settings)
            alone = qelt.segment(image, row.q, noise=row.noise, amount=row.amount, seed=row.seed, **settings)
            what = f"{picture.stem} {row.q} {row.connexity} {row.noise} {row.amount}"
            assert row.regions == alone.regions, what
            assert json.loads(row.largest_regions) == sorted(alone.sizes, reverse=True)[:5], what
            measures = experiment.agreement(reference, alone.labels)
            assert {name: getattr(row, name) for name in measures} == pytest.approx(measures, rel=1e-12), what


def png_size(path: Path) -> tuple:
    data = path.read_bytes()
    assert data[:8] == b"\x89PNG\r\n\x1a\n" and data[12:16] == b"IHDR", path
    return struct.unpack(">II", data[16:24])


PLOT_NAMES = ["regions-vs-q", "time-per-megapixel"] + [
    "agreement-" + measure.replace("_", "-") for measure in
    ("vi_split", "vi_merge", "adapted_rand_error", "boundary_precision", "boundary_recall", "boundary_f")]


def pdf_width_inches(data: bytes) -> float:
    found = re.search(rb"/MediaBox \[\s*0 0 ([0-9.]+) ([0-9.]+)\s*\]", data)
    assert found, "no MediaBox"
    return float(found.group(1)) / 72


def test_each_plot_is_a_png_of_the_stated_size_an_svg_and_pdfs_at_column_widths_with_embedded_fonts(
        sweep: Dict[str, Any]) -> None:
    for name in PLOT_NAMES:
        assert png_size(sweep["out"] / f"{name}.png") == PLOT_SIZE, name
        assert ET.parse(sweep["out"] / f"{name}.svg").getroot().tag.endswith("svg"), name
        for suffix, width in (("-3.5in.pdf", 3.5), ("-7in.pdf", 7.0)):
            data = (sweep["out"] / f"{name}{suffix}").read_bytes()
            assert pdf_width_inches(data) == pytest.approx(width), (name, suffix)
            # TrueType fonts embedded whole, no font left to the reader's machine.
            assert b"/FontFile2" in data and b"/Subtype /Type3" not in data, (name, suffix)


def axes_of(sweep: Dict[str, Any], name: str) -> List[Any]:
    figures = {found: figure for found, figure, _caption in plots.figures(sweep["table"])}
    return [axes for axes in figures[name].axes if axes.get_visible()]


def test_no_axis_mixes_the_units_of_the_noise_models_and_every_band_states_its_n(sweep: Dict[str, Any]) -> None:
    units = {"transmission": "% of pixels", "salt-pepper": "% of pixels", "normal": "deviation"}
    figures = {found: figure for found, figure, _caption in plots.figures(sweep["table"])}
    for name in PLOT_NAMES[2:]:
        for axes in axes_of(sweep, name):
            models = {line.get_label() for line in axes.get_lines()} - {"no noise"}
            assert models, name
            # Each panel names one unit (its amount's, in its title or its axis), and only models of
            # that unit are drawn in it.
            named = axes.get_title() + " " + axes.get_xlabel()
            assert {units[model] for model in models} == {unit for unit in set(units.values()) if unit in named}, (
                name, named)
        # One legend under the panels, each curve's entry with the pictures and runs behind it.
        (legend,) = figures[name].legends
        assert {text.get_text().split(" (")[0] for text in legend.get_texts()} == set(units)
        assert all(re.search(r"\(n = \d+(–\d+)? pictures?, \d+(–\d+)? runs\)", text.get_text())
                   for text in legend.get_texts())


def test_log_axes_carry_the_swept_values_as_labelled_ticks(sweep: Dict[str, Any]) -> None:
    (axes,) = axes_of(sweep, "regions-vs-q")
    assert axes.get_xscale() == "log" and axes.get_yscale() == "log"
    assert [label.get_text() for label in axes.get_xticklabels()] == ["16", "64"]
    assert [label.get_text() for label in axes.get_yticklabels() if label.get_text()]
    (timing,) = axes_of(sweep, "time-per-megapixel")
    # Each point is labelled by its picture.
    assert {text.get_text() for text in timing.texts} == {"chelsea", "coffee"}


@pytest.mark.parametrize("value, text", [(0.0, "0"), (1.0, "1.00"), (0.04123, "0.0412"), (12345.0, "12300"),
                                         (9.996, "10.0"), (-0.5, "-0.500"), (float("nan"), ""), (7, "7.00")])
def test_report_numbers_have_three_significant_digits(value: float, text: str) -> None:
    assert report.three(value) == text


def test_run_json_holds_the_provenance_and_the_pictures_identities(sweep: Dict[str, Any]) -> None:
    record = json.loads((sweep["out"] / "run.json").read_text(encoding="utf-8"))
    assert record["state"] == "finished" and record["qelt"] == qelt.__version__
    assert record["call"][0].startswith("qelt.experiment.run(")
    assert record["machine"]["cores"] >= 1 and record["machine"]["processor"]
    assert {"python", "numpy", "scikit-image", "dask", "matplotlib"} <= set(record["versions"])
    assert "git" in record and record["started"]
    assert [entry["name"] for entry in record["pictures"]] == ["chelsea", "coffee"]
    assert all(len(entry["sha256"]) == 64 for entry in record["pictures"])
    assert set(record["written"]) >= {"runs.csv", "report.html", "regions-vs-q.png", "regions-vs-q-7in.pdf"}


# In the page: the panels of each plot; the labels of a plot's x ticks; every curve of the agreement plots
# as [Q, noise model, measure, n, means].
PANELS = """Object.fromEntries(Array.from(document.querySelectorAll('figure.plot'),
    figure => [figure.dataset.plot, figure.querySelectorAll('svg.panel').length]))"""
TICKS = """Array.from(document.querySelectorAll('figure[data-plot="{plot}"] g.x-ticks text'), text => text.textContent)"""
CURVES = """Array.from(document.querySelectorAll('figure[data-measure] svg.panel g.curve'), curve => [
    curve.closest('svg').dataset.panelQ, curve.dataset.label, curve.closest('figure').dataset.measure,
    curve.dataset.n, JSON.parse(curve.dataset.means)])"""


def test_the_report_stands_alone_and_can_be_explored_in_a_browser(sweep: Dict[str, Any], tmp_path: Path) -> None:
    # A copy of the page alone in another folder.
    alone = tmp_path / "elsewhere" / "report.html"
    alone.parent.mkdir()
    shutil.copyfile(sweep["out"] / "report.html", alone)
    with Browser() as browser:
        browser.open(alone.as_uri())
        images = browser.evaluate("""Array.from(document.querySelectorAll("img:not(#viewer img)"), image =>
            [image.complete && image.naturalWidth > 0, image.alt])""")
        assert all(shown for shown, _ in images), [alt for shown, alt in images if not shown]
        # Four pictures for each of the two.
        assert len(images) == 2 * 4
        # Every plot drawn in the page: one panel for the regions and the times, and for each measure a
        # panel per Q and unit of amount (percentages, deviation).
        assert browser.evaluate(PANELS) == {"regions-vs-q": 1, "time-per-megapixel": 1,
                                            **{name: 2 * 2 for name in PLOT_NAMES[2:]}}
        assert browser.evaluate(TICKS.format(plot="regions-vs-q")) == ["16", "64"]
        rows = "document.querySelectorAll('#summary tbody tr:not([hidden])').length"
        # Per Q and connexity (both swept), amount 0 once and three noise models at amount 10.
        assert browser.evaluate(rows) == 2 * 2 * (1 + 3)
        whole = browser.evaluate(CURVES)

        # Filters: unticking Q 16 hides its rows and its panels, and the Q axis keeps the Q left.
        browser.evaluate("""(() => { const box = document.querySelector('fieldset[data-key="q"] input[value="16"]');
            box.click(); })()""")
        assert browser.evaluate(rows) == 2 * (1 + 3)
        assert browser.evaluate("document.querySelectorAll('[data-q=\"16\"]:not([hidden])').length") == 0
        assert browser.evaluate("document.querySelectorAll('svg[data-panel-q=\"16\"]').length") == 0
        assert browser.evaluate("document.querySelectorAll('svg[data-panel-q=\"64\"]').length") == 6 * 2
        assert browser.evaluate(TICKS.format(plot="regions-vs-q")) == ["64"]
        at_64 = browser.evaluate(CURVES)
        assert at_64 == [curve for curve in whole if curve[0] == "64"]

        # Unticking a noise model takes its curves away, and its unit's panels with them.
        browser.evaluate("document.querySelector('fieldset[data-key=\"noise\"] input[value=\"normal\"]').click()")
        assert browser.evaluate(CURVES) == [curve for curve in at_64 if curve[1] != "normal"]
        assert browser.evaluate("document.querySelectorAll('div.row[data-unit*=\"deviation\"]').length") == 0

        # Unticking a picture draws every curve again from the other's runs alone: other means, and n the
        # one picture left (a point's n is its pictures: the page holds each picture's means).
        browser.evaluate("document.querySelector('fieldset[data-key=\"picture\"] input[value=\"coffee\"]').click()")
        chelsea = browser.evaluate(CURVES)
        assert [curve[:2] for curve in chelsea] == [curve[:2] for curve in at_64 if curve[1] != "normal"]
        before = {tuple(curve[:3]): curve for curve in at_64}
        assert all(before[tuple(curve[:3])][3] == "n = 2" and curve[3] == "n = 1" for curve in chelsea)
        assert any(before[tuple(curve[:3])][4] != curve[4] for curve in chelsea)
        # The curve is the mean of the chosen runs, read from the table.
        table = sweep["table"]
        chosen = table[(table["picture"] == "chelsea") & (table["q"] == 64)]
        for q, model, measure, _n, means in chelsea:
            runs = pandas.concat([chosen[chosen["noise"] == model], chosen[chosen["noise"] == "none"]])
            assert means == pytest.approx(list(runs.groupby("amount")[measure].mean())), (model, measure)
        assert browser.evaluate("""Array.from(document.querySelectorAll(
            'figure[data-plot="time-per-megapixel"] g.curve text'), text => text.textContent)""") == ["chelsea"]
        assert browser.evaluate("document.querySelector('section[data-picture=\"coffee\"]').hidden") is True
        assert browser.evaluate("""Array.from(document.querySelectorAll('#per-picture tbody tr:not([hidden])'),
            row => row.dataset.picture).every(name => name === "chelsea")""")
        # The summary's means and n are taken again over chelsea's runs alone.
        shown = browser.evaluate("""Array.from(document.querySelectorAll('#summary tbody tr:not([hidden])'),
            row => Array.from(row.cells, cell => cell.textContent))""")
        kept = chosen[chosen["noise"] != "normal"].groupby(["connexity", "noise", "amount"])
        measures = ["regions", "vi_split", "vi_merge", "adapted_rand_error", "boundary_f", "seconds_segmentation"]
        expected = {(connexity, noise, str(amount)): [str(len(runs))] + [report.three(runs[m].mean()) for m in measures]
                    for (connexity, noise, amount), runs in kept}
        assert {tuple(row[1:4]): row[4:] for row in shown} == expected
        # The page writes numbers as the tables do, exact ties included.
        numbers = [0.0, 1.0, 0.04123, 12345.0, 9.996, -0.5, 7.0, 12.25, 1225.0, 0.125, 46.5, 999.5, 0.0004567]
        assert browser.evaluate(f"{json.dumps(numbers)}.map(three)") == [report.three(n) for n in numbers]
        # Sorting by a header orders the rows by its values.
        browser.evaluate("document.querySelectorAll('#summary th')[document.querySelectorAll('#summary th').length"
                         " - 2].click()")
        values = browser.evaluate("""Array.from(document.querySelectorAll('#summary tbody tr'),
            row => parseFloat(row.cells[row.cells.length - 2].dataset.value))""")
        assert values == sorted(values)
        shot = browser.screenshot()
        # A thumbnail opens its picture whole, at the picture's own size.
        opened = browser.evaluate("""(async () => {
            const image = document.querySelector('section[data-picture="chelsea"] .strip img');
            image.click();
            const shown = document.querySelector('#viewer img');
            await shown.decode();
            return [document.getElementById('viewer').hidden, shown.naturalWidth, shown.naturalHeight];
        })()""")
        assert opened == [False, 48, 40]
        # Nothing was fetched but the page itself and the data it holds.
        assert [url for url in browser.requests if not url.startswith(("data:", alone.as_uri()))] == []
    from PIL import Image

    with Image.open(io.BytesIO(shot)) as picture:
        pixels = np.asarray(picture.convert("L"))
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
        # The tolerance is a share of the diagonal: 0.0075 of 10 x 8 pixels is under a pixel, 0.25 two pixels.
        ("a boundary 2 pixels off matches within 2 pixels", [[0] * 5 + [1] * 5] * 8, [[0] * 7 + [1] * 3] * 8,
         dict(boundary_precision=1, boundary_recall=1, boundary_f=1, tolerance=2.5 / np.hypot(8, 10))),
        ("a boundary 3 pixels off does not", [[0] * 4 + [1] * 6] * 8, [[0] * 7 + [1] * 3] * 8,
         dict(boundary_precision=0, boundary_recall=0, boundary_f=0, tolerance=2.5 / np.hypot(8, 10))),
        ("a boundary 1 pixel off is off at the default tolerance", [[0] * 6 + [1] * 4] * 8, [[0] * 7 + [1] * 3] * 8,
         dict(boundary_precision=0, boundary_recall=0, boundary_f=0)),
        # Only which pixels share a label counts: huge labels cost nothing and uint64 ones keep apart.
        ("labels far apart", [[0, 0, 2**26, 2**26]], [[0, 0, 2**40, 2**40]],
         dict(vi_split=0, vi_merge=0, adapted_rand_error=0, boundary_f=1)),
        ("uint64 labels above 2**63", np.array([[2**63 + 1, 2**63 + 1, 2**64 - 1, 2**64 - 1]] * 4, np.uint64),
         [[0, 0, 0, 0]] * 4, dict(vi_split=0, vi_merge=1, boundary_recall=0)),
        ("two empty maps", np.zeros((0, 0), int), np.zeros((0, 0), int),
         dict(vi_split=0, vi_merge=0, adapted_rand_error=0, boundary_f=1)),
    ],
)
def test_agreement_measures(name: str, reference: list, labels: list, expected: Dict[str, float]) -> None:
    expected = dict(expected)
    tolerance = expected.pop("tolerance", experiment.BOUNDARY_TOLERANCE)
    measures = experiment.agreement(np.array(reference), np.array(labels), tolerance=tolerance)
    assert set(experiment.MEASURES) <= set(measures)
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
        (["--q", "abc"], "argument -q/--q: 'abc' is not a positive finite number"),
        (["--q", "8,0"], "argument -q/--q: '0' is not a positive finite number"),
        (["--q=-5"], "argument -q/--q: '-5' is not a positive finite number"),
        (["--strip", "q=nan"], "argument --strip: 'nan' is not a positive finite number"),
        (["--noise", "fog"], "'fog' is not one of none, transmission, salt-pepper, normal"),
        (["--noise", "transmission", "--amount", "0,200"], "amount: 200 is not a percentage of pixels"),
        (["--connexity", "round"], "'round' is not one of planar, cylindrical, spherical"),
        (["--keep", "everything"], "'everything' is not one of labels, mean, noisy, segments"),
        (["--strip", "colour=red"], "'colour=red' is not SETTING=VALUE"),
        (["--truth", "{missing}"], "is not a folder"),
        (["--truth", "{empty}"], "no label map for"),
        (["{empty}"], "holds no picture file"),
        (["--scheduler", "tcp://127.0.0.1:1", "-j", "2"], "-j/--jobs is for the local one"),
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


def halves(height: int = 8, width: int = 8) -> np.ndarray:
    """A picture whose left half is red and right half blue."""
    picture = np.zeros((height, width, 3), np.uint8)
    picture[:, : width // 2] = (200, 30, 30)
    picture[:, width // 2:] = (30, 30, 200)
    return picture


def save_rgba(path: Path, rgba: np.ndarray) -> None:
    from PIL import Image

    Image.fromarray(rgba, "RGBA").save(path)


def alpha_halves(path: Path) -> None:
    # One colour, two regions told apart by their alpha alone.
    rgba = np.full((8, 8, 4), 90, np.uint8)
    rgba[:, :4, 3] = 255
    rgba[:, 4:, 3] = 128
    save_rgba(path.with_suffix(".png"), rgba)


@pytest.mark.parametrize(
    "name, write_map, error",
    [
        ("regions apart by alpha alone", alpha_halves, None),
        ("a map of no channels", lambda path: np.save(path.with_suffix(".npy"), np.zeros((8, 8, 0), np.uint8)),
         "halves.npy: a label map must be a 2-D array of whole numbers, or one with 1 to 4 channels; "
         "it is uint8 of shape (8, 8, 0)"),
        ("fractions", lambda path: np.save(path.with_suffix(".npy"), np.zeros((8, 8))),
         "it is float64 of shape (8, 8)"),
        ("negative labels", lambda path: np.save(path.with_suffix(".npy"), np.full((8, 8), -2)),
         "halves.npy: the label map holds negative labels other than -1, the label of pixels to ignore"),
        # Every pixel ignored: nothing to measure, and nothing wrong.
        ("every pixel ignored", lambda path: np.save(path.with_suffix(".npy"), np.full((8, 8), -1)), None),
        ("another size", lambda path: np.save(path.with_suffix(".npy"), np.zeros((8, 9), int)),
         "halves.npy: the label map is 9 x 8, the picture 8 x 8"),
    ],
)
def test_truth_maps_are_read_whole_or_refused_naming_the_map(name: str, write_map: Any, error: Any,
                                                            tmp_path: Path) -> None:
    write_png(tmp_path / "halves.png", halves())
    (tmp_path / "truth").mkdir()
    write_map(tmp_path / "truth" / "halves")
    table = experiment.run([tmp_path / "halves.png"], tmp_path / "out", q=32, truth=tmp_path / "truth", workers=1,
                           progress=False)
    if error is None:
        assert (table["error"] == "").all(), table["error"][0]
        assert table["adapted_rand_error"][0] == 0 and table["vi_split"][0] == 0, name
    else:
        assert table["error"][0].startswith(str(tmp_path / "truth")) and error in table["error"][0], table["error"][0]


def test_a_truth_map_is_looked_up_by_the_name_the_pictures_results_are_filed_under(tmp_path: Path) -> None:
    # Two pictures of one stem, filed as photo and photo-2, of different sizes.
    for folder, width in (("a", 8), ("b", 12)):
        (tmp_path / folder).mkdir()
        write_png(tmp_path / folder / "photo.png", halves(8, width))
    (tmp_path / "truth").mkdir()
    np.save(tmp_path / "truth" / "photo.npy", np.repeat([[0] * 4 + [1] * 4], 8, axis=0))
    np.save(tmp_path / "truth" / "photo-2.npy", np.repeat([[0] * 6 + [1] * 6], 8, axis=0))
    table = experiment.run([tmp_path / "a" / "photo.png", tmp_path / "b" / "photo.png"], tmp_path / "out", q=32,
                           truth=tmp_path / "truth", workers=1, progress=False)
    assert list(table["picture"]) == ["photo", "photo-2"]
    assert (table["error"] == "").all(), list(table["error"])
    assert list(table["adapted_rand_error"]) == [0, 0]


def test_text_cells_that_a_spreadsheet_takes_for_formulas_are_written_as_text_and_read_back(tmp_path: Path) -> None:
    names = ["=1+1", "+cmd", "-x", "@sum", "'quoted", "plain"]
    pictures = [write_png(tmp_path / f"{name}.png", halves()) for name in names]
    table = experiment.run(pictures, tmp_path / "out", q=32, workers=1, progress=False)
    assert list(table["picture"]) == names
    with open(tmp_path / "out" / "runs.csv", newline="", encoding="utf-8") as file:
        cells = [row["picture"] for row in csv.DictReader(file)]
    assert cells == ["'" + name for name in names[:-1]] + ["plain"]
    # Read back on resume they are the same names: no run is done again.
    experiment.run(pictures, tmp_path / "out", q=32, workers=1, progress=False, resume=True)
    assert json.loads((tmp_path / "out" / "run.json").read_text(encoding="utf-8"))["ran"] == 0


def lone_carriage_return(out: Path) -> Path:
    lines = (out / "runs.csv").read_bytes().split(b"\n")
    (out / "runs.partial.csv").write_bytes(b"\n".join(lines[:2] + [lines[2][:20] + b"\r" + lines[2][20:], b""]))
    return out / "runs.partial.csv"


def non_numeric_cell(out: Path) -> Path:
    text = (out / "runs.csv").read_text(encoding="utf-8").split("\n")
    cells = text[1].split(",")
    cells[experiment.COLUMNS.index("regions")] = "abc"
    text[1] = ",".join(cells)
    (out / "runs.csv").write_text("\n".join(text), encoding="utf-8")
    return out / "runs.csv"


@pytest.mark.parametrize("damage, reason", [
    (lone_carriage_return, f"line 3 is not a row of the table: it has 2 cells, a row {len(DOCUMENTED_COLUMNS)}"),
    (non_numeric_cell, "line 2: regions holds 'abc', which is not a number"),
])
def test_resume_refuses_a_damaged_table_in_one_line_and_writes_nothing(damage: Any, reason: str,
                                                                      tmp_path: Path) -> None:
    picture = write_png(tmp_path / "halves.png", halves())
    out = tmp_path / "out"
    assert experiment_command("-o", str(out), "-j", "1", "--q", "16,32", str(picture)).returncode == 0
    damaged = damage(out)
    before = {path.name: path.read_bytes() for path in out.iterdir()}
    done = experiment_command("-o", str(out), "-j", "1", "--q", "16,32", "--resume", str(picture))
    assert done.returncode == 2
    assert done.stderr == f"qelt-experiment: {damaged}: {reason}\n" or (
        done.stderr.startswith(f"qelt-experiment: {damaged}: {reason}") and done.stderr.count("\n") == 1), done.stderr
    # Nothing was rewritten: the table, its journal and the report that describes them are as they were.
    assert {path.name: path.read_bytes() for path in out.iterdir()} == before


def picture_named_as_a_plot(folder: Path) -> tuple:
    write_png(folder / "regions-vs-q.png", halves())
    return [".", "-o", "."], "./regions-vs-q.png would be written over ./regions-vs-q.png"


def table_linked_to_the_picture(folder: Path) -> tuple:
    write_png(folder / "halves.png", halves())
    (folder / "out").mkdir()
    os.link(folder / "halves.png", folder / "out" / "runs.csv")
    return ["halves.png", "-o", "out"], "out/runs.csv would be written over halves.png"


def report_a_symbolic_link_to_the_truth_map(folder: Path) -> tuple:
    write_png(folder / "halves.png", halves())
    (folder / "truth").mkdir()
    np.save(folder / "truth" / "halves.npy", np.zeros((8, 8), int))
    (folder / "out").mkdir()
    os.symlink("../truth/halves.npy", folder / "out" / "report.html")
    return ["halves.png", "-o", "out", "--truth", "truth"], "out/report.html would be written over truth/halves.npy"


@pytest.mark.parametrize("make", [picture_named_as_a_plot, table_linked_to_the_picture,
                                  report_a_symbolic_link_to_the_truth_map])
def test_no_sweep_writes_over_a_file_it_reads(make: Any, tmp_path: Path) -> None:
    arguments, message = make(tmp_path)
    before = {path: path.read_bytes() for path in tmp_path.rglob("*") if path.is_file()}
    done = experiment_command("-j", "1", *arguments, cwd=tmp_path)
    assert done.returncode == 2, done.stderr
    assert f"qelt-experiment: {message}, which the sweep reads" in done.stderr
    assert {path: path.read_bytes() for path in tmp_path.rglob("*") if path.is_file()} == before


@pytest.mark.parametrize("entries, names", [
    # Hidden files, other suffixes and subfolders are left out; suffixes count in any case, and
    # every format read counts (a file's format is told from its bytes).
    ((".hidden.png", "a.png", "b.PNG", "notes.txt", "c.TIF", "e.svg", "sub/d.png"), ["a", "b", "c"]),
    ((".hidden.png", "notes.txt", "sub/d.png"), None),
])
def test_a_folder_gives_the_pictures_the_tools_take_from_it(entries: tuple, names: Any, tmp_path: Path) -> None:
    folder = tmp_path / "pictures"
    for entry in entries:
        (folder / entry).parent.mkdir(parents=True, exist_ok=True)
        if entry.lower().endswith((".png", ".tif")):
            write_png(folder / entry, halves())
        else:
            (folder / entry).write_bytes(b"not a picture")
    if names is None:
        with pytest.raises(ValueError) as refused:
            experiment.run([folder], tmp_path / "out", q=32, workers=1, progress=False)
        # The listing's own words, without an option this command does not have.
        assert str(refused.value) == f"{folder}: the folder holds no picture file ({', '.join(PICTURE_SUFFIXES)})"
        return
    table = experiment.run([folder], tmp_path / "out", q=32, workers=1, progress=False)
    assert list(table["picture"]) == names
    assert list(table["file"]) == [str(folder / name) for name in ("a.png", "b.PNG", "c.TIF")]


def test_a_second_sweep_into_its_own_folder_takes_no_output_for_a_picture(tmp_path: Path) -> None:
    write_png(tmp_path / "halves.png", halves())
    for _ in range(2):
        done = experiment_command("-j", "1", "--q", "16,32", ".", cwd=tmp_path)
        assert done.returncode == 0, done.stderr
        assert set(pandas.read_csv(tmp_path / "runs.csv")["picture"]) == {"halves"}


def change_a_picture(folder: Path, arguments: Dict[str, Any]) -> int:
    write_png(folder / "b.png", halves()[:, ::-1].copy())
    return 2  # both runs of b


def change_the_truth(folder: Path, arguments: Dict[str, Any]) -> int:
    (folder / "truth2").mkdir()
    for name in ("a", "b"):
        np.save(folder / "truth2" / f"{name}.npy", np.zeros((8, 8), int))
    arguments["truth"] = folder / "truth2"
    return 4


def keep_more(folder: Path, arguments: Dict[str, Any]) -> int:
    arguments["keep"] = ["labels"]
    return 4


def change_nothing(folder: Path, arguments: Dict[str, Any]) -> int:
    return 0


@pytest.mark.parametrize("change", [change_a_picture, change_the_truth, keep_more, change_nothing])
def test_resume_runs_again_every_row_whose_picture_truth_or_kept_files_changed(change: Any, tmp_path: Path) -> None:
    for name in ("a", "b"):
        write_png(tmp_path / f"{name}.png", halves())
    (tmp_path / "truth").mkdir()
    for name in ("a", "b"):
        np.save(tmp_path / "truth" / f"{name}.npy", np.repeat([[0] * 4 + [1] * 4], 8, axis=0))
    arguments: Dict[str, Any] = dict(q=[16, 32], truth=tmp_path / "truth", workers=1, progress=False)
    pictures = [tmp_path / "a.png", tmp_path / "b.png"]
    experiment.run(pictures, tmp_path / "out", **arguments)
    expected = change(tmp_path, arguments)
    table = experiment.run(pictures, tmp_path / "out", resume=True, **arguments)
    record = json.loads((tmp_path / "out" / "run.json").read_text(encoding="utf-8"))
    assert (record["ran"], record["rerun_changed"]) == (expected, expected)
    # The table is the one a new sweep gives.
    fresh = experiment.run(pictures, tmp_path / "fresh", **arguments)
    pandas.testing.assert_frame_equal(table.drop(columns=TIMES), fresh.drop(columns=TIMES))
    for kind in arguments.get("keep", []):
        assert (tmp_path / "out" / "kept" / "a" / f"q16-planar-none-0-none-s1-{kind}.npy").exists()


def test_a_stop_leaves_no_half_written_file(tmp_path: Path) -> None:
    pictures = crops(tmp_path / "pictures")
    out = tmp_path / "out"
    stopped = subprocess.Popen(
        [sys.executable, os.environ["QELT_EXPERIMENT"], "--no-progress", "-o", str(out), "-j", "2",
         "--keep", "labels,mean,noisy,segments", "--q", "8,16,32,64", "--noise", "normal", "--amount", "5,10,20",
         "--seeds", "1,2,3", *map(str, pictures)], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    deadline = time.monotonic() + 120
    # Stopped while kept files are being written.
    while time.monotonic() < deadline and stopped.poll() is None:
        if len(list(out.glob("kept/*/*"))) >= 8:
            break
        time.sleep(0.01)
    stopped.send_signal(signal.SIGTERM)
    _, errors = stopped.communicate(timeout=60)
    assert stopped.returncode == 128 + signal.SIGTERM, errors
    assert "stopped by signal 15; --resume runs the rest" in errors
    assert [path for path in out.rglob("*") if ".part-" in path.name] == []
    assert (out / "runs.partial.csv").exists()


def test_help_shows_defaults_as_typed_and_what_jobs_and_threads_mean() -> None:
    done = experiment_command("--help")
    text = " ".join(done.stdout.split())
    assert "(default: 32)" in text and "[32.0]" not in text and "(default: none)" in text
    assert "-j N, --jobs N runs at once" in text
    assert "--threads N threads of each run" in text


@pytest.mark.parametrize("width", [48, 600, 1500])
def test_boundaries_show_as_a_light_line_with_a_dark_edge_at_any_picture_width(width: int) -> None:
    # Black beside pale grey: a light line alone would hardly show over the grey, a dark one over the black.
    picture = np.zeros((24, width, 3), np.uint8)
    picture[:, width // 2:] = 230
    drawn = report.outlined(qelt.segment(picture, 32))
    light = (drawn == 255).all(axis=2)
    dark = (drawn == 20).all(axis=2)
    # Every row crosses the boundary as a light line between dark edges: dark, then light, then dark.
    for row in range(picture.shape[0]):
        lights = np.flatnonzero(light[row, width // 2 - 8: width // 2 + 8])
        darks = np.flatnonzero(dark[row, width // 2 - 8: width // 2 + 8])
        assert len(lights) and darks.min() < lights.min() and lights.max() < darks.max(), row
    assert (drawn[:, : width // 2 - 8] == 0).all() and (drawn[:, width // 2 + 8:] == 230).all()
