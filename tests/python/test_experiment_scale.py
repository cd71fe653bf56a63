"""A sweep sized to its machine and its figures to a paper: tasks run at once only while
their estimated peaks fit the memory, each row says how busy the machine was, and the figures
of many Qs stay readable in one look shared with the page."""

from __future__ import annotations

import itertools
import json
import threading
import time
from pathlib import Path
from typing import Any, List, Optional, Tuple

import numpy as np
import pytest

import qelt.experiment as experiment
from conftest import write_png
from qelt.experiment import palette, plots, report, schedule, sweep, tasks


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


def synthetic_table(qs: List[float], pictures: Tuple[str, ...] = ("chelsea", "coffee"),
                    methods: Tuple[str, ...] = ("qelt",), reference: str = "noiseless") -> Any:
    """A sweep's table made up: every noise model at four amounts, three seeds, random measures
    against ``reference``; QELT at ``qs``, any other method at three values of its scale."""
    from qelt.experiment import table as columns

    stream = np.random.default_rng(1)
    rows = []
    for picture, method, noise, amount, seed in itertools.product(
            pictures, methods, ("none", "transmission", "salt-pepper", "normal"), (0, 5, 10, 20, 40), (1, 2, 3)):
        if (noise == "none") != (amount == 0):
            continue
        qelt = method == "qelt"
        for value in qs if qelt else [100.0, 300.0, 1000.0]:
            row = {column: "" for column in columns.COLUMNS}
            row.update(picture=picture, file=picture, method=method, parameter="q" if qelt else "scale",
                       parameter_value=float(value), q=float(value) if qelt else "",
                       connexity="planar" if qelt else "", noise=noise, amount=amount,
                       occlusions="none" if qelt else "", seed=seed, width=451, height=300,
                       megapixels=451 * 300 / 1e6, reference=reference, regions=int(4000 / np.log2(value + 1)),
                       largest_regions="1", load_average=1.0,
                       **{measure: float(stream.random()) for measure in columns.MEASURES},
                       **{f"seconds_{stage}": 0.01 for stage in columns.STAGES}, seconds_segmentation=0.05,
                       seconds_agreement=0.01)
            rows.append(row)
    return columns.frame(rows)


def drawn_texts(figure: Any) -> List[Tuple[str, Any]]:
    """Every text a figure draws, with its box: the labels of the ticks drawn (not those beyond
    the axes' limits), titles, axis labels, legends and notes."""
    from matplotlib.text import Text

    figure.canvas.draw()
    renderer = figure.canvas.get_renderer()
    tick_labels, shown = set(), []
    for axes in figure.axes:
        for axis in (axes.xaxis, axes.yaxis):
            for tick in axis.get_major_ticks() + axis.get_minor_ticks():
                tick_labels.update((tick.label1, tick.label2))
            if axes.get_visible():
                shown += [tick.label1 for tick in axis._update_ticks() if tick.label1.get_visible()]
    shown += [text for text in figure.findobj(Text) if text not in tick_labels and text.get_visible()
              and (text.axes is None or text.axes.get_visible())]
    return [(text.get_text(), text.get_window_extent(renderer)) for text in shown if text.get_text().strip()]


def legend_over_curves(figure: Any) -> List[str]:
    """The curves a legend's box lies over: any point of a line, or of the straight run between
    two of its points as drawn, inside the box of a legend of the figure or of a panel."""
    renderer = figure.canvas.get_renderer()
    legends = list(figure.legends) + [axes.get_legend() for axes in figure.axes if axes.get_legend()]
    for part in figure.subfigs:
        legends += list(part.legends)
    boxes = [legend.get_window_extent(renderer) for legend in legends]
    covered = []
    for axes in figure.axes:
        if not axes.get_visible():
            continue
        for line in axes.get_lines():
            points = axes.transData.transform(np.asarray(line.get_xydata(), float))
            if len(points) > 1:
                steps = np.linspace(0.0, 1.0, 25)[:, None, None]
                points = (points[:-1][None] * (1 - steps) + points[1:][None] * steps).reshape(-1, 2)
            for box in boxes:
                x, y = points[:, 0], points[:, 1]
                if ((box.x0 <= x) & (x <= box.x1) & (box.y0 <= y) & (y <= box.y1)).any():
                    covered.append(line.get_label())
    return covered


SIZES = {"screen": plots._SCREEN, **plots._PAPER}


@pytest.mark.parametrize("methods", [("qelt",), ("qelt", "felzenszwalb", "slic", "watershed")])
@pytest.mark.parametrize("qs", [1, 4, 16])
@pytest.mark.parametrize("size", list(SIZES))
def test_figures_at_many_qs_and_methods_draw_no_text_over_text_and_no_legend_over_a_curve(
        size: str, qs: int, methods: Tuple[str, ...]) -> None:
    table = synthetic_table([2.0 ** k for k in range(1, 17)][:qs] if qs > 1 else [16.0], methods=methods)
    drawn = SIZES[size]
    names = []
    for name, figure, _caption in plots.figures(table, "range", "", drawn):
        names.append(name)
        # The agreement figures share one layout, and the table's measures one range.
        if name.startswith("agreement-") and name != "agreement-vi-split":
            continue
        texts = drawn_texts(figure)
        clashes = [(a, b) for (a, box), (b, other) in itertools.combinations(texts, 2) if box.overlaps(other)]
        assert clashes == [], name
        # Nothing drawn past the figure's edges.
        width, height = figure.get_size_inches() * figure.dpi
        assert all(box.x0 >= -1 and box.y0 >= -1 and box.x1 <= width + 1 and box.y1 <= height + 1
                   for _, box in texts), name
        assert legend_over_curves(figure) == [], name
        inches = figure.get_size_inches()
        assert inches[0] == pytest.approx(drawn.width)
        if size == "screen":
            # 600 pixels, and 220 more for each row of panels past two.
            assert (round(inches[1] * 100) - 600) % 220 == 0 and inches[1] >= 6.0, name
        elif len(methods) == 1:
            # One method's figure stays within the height of a column's figure.
            assert inches[1] <= 1.4 * inches[0], (name, inches)
    assert names == list(plots.PLOT_NAMES)


@pytest.mark.parametrize("qs, reference, along", [
    # More amounts than Qs: the amount along x, a panel per Q, every curve from the noiseless runs.
    ([16.0, 64.0], "noiseless", "amount"),
    # More Qs than amounts: Q along x, a panel per amount; the noiseless runs' curve in each
    # when they are measured against a truth, none when against themselves.
    ([2.0 ** k for k in range(1, 9)], "truth", "q"),
    ([2.0 ** k for k in range(1, 9)], "noiseless", "q"),
])
def test_agreement_panels_run_the_setting_with_more_values_along_x_and_never_mix_units(
        qs: List[float], reference: str, along: str) -> None:
    units = {"transmission": "% of pixels", "salt-pepper": "% of pixels", "normal": "deviation"}
    table = synthetic_table(qs, reference=reference)
    for name, figure, _caption in plots.figures(table, "range", "", plots._PAPER["-3.5in.pdf"]):
        if not name.startswith("agreement-"):
            continue
        panels = [axes for axes in figure.axes if axes.get_visible()]
        assert len(panels) == (2 * len(qs) if along == "amount" else 2 * 4), name
        for axes in panels:
            drawn = {line.get_label() for line in axes.get_lines()}
            models = drawn - {"no noise"}
            # Each panel names one unit, and only models of that unit are drawn in it.
            named = axes.get_title() + " " + axes.get_xlabel()
            assert {units[model] for model in models} == {unit for unit in set(units.values()) if unit in named}, (
                name, named)
            for line in axes.get_lines():
                xs = list(line.get_xdata())
                assert xs == ([0, 5, 10, 20, 40] if along == "amount" else qs), (name, line.get_label())
            assert ("no noise" in drawn) == (along == "q" and reference == "truth"), name


def test_each_noise_model_and_connexity_is_drawn_alike_in_the_page_and_the_files() -> None:
    table = synthetic_table([16.0, 64.0])
    figures = {name: figure for name, figure, _caption in plots.figures(table, "range", "")}
    drawn = {}
    for axes in figures["agreement-vi-split"].axes:
        for line in axes.get_lines():
            model = line.get_label().split(" (")[0]
            drawn.setdefault(model, set()).add((line.get_color(), line.get_marker(), str(line._unscaled_dash_pattern)))
    looks = {model: looks.pop() for model, looks in drawn.items() if len(looks) == 1}
    assert set(looks) == {"transmission", "salt-pepper", "normal"}
    # No two curves told apart by colour alone: markers and line styles differ too.
    assert len({look[1] for look in looks.values()}) == len({look[2] for look in looks.values()}) == 3
    page = json.loads(report._plot_data(table, "range"))["styles"]
    for name in ("transmission", "salt-pepper", "normal", "planar", "cylindrical", "spherical"):
        assert page[name]["colour"] == palette.style(name).colour
        assert page[name]["marker"] == palette.style(name).marker
    assert all(looks[model][0].lower() == palette.style(model).colour.lower() for model in looks)


def test_every_figure_file_carries_its_caption(tmp_path: Path) -> None:
    from PIL import Image

    written = plots.draw_plots(synthetic_table([16.0, 64.0]), str(tmp_path), "range", "one run at a time")
    for plot in written:
        assert " per point." in plot.caption or "Timed with" in plot.caption, plot.name
        with Image.open(tmp_path / f"{plot.name}.png") as png:
            assert png.info["Description"] == plot.caption
        svg = (tmp_path / f"{plot.name}.svg").read_text(encoding="utf-8")
        assert f"<dc:description>{plot.caption}</dc:description>" in svg.replace("&amp;", "&")
        for suffix in ("-3.5in.pdf", "-7in.pdf"):
            assert b"/Subject" in (tmp_path / f"{plot.name}{suffix}").read_bytes(), (plot.name, suffix)
