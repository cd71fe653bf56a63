"""The plots of a sweep as files: PNG and SVG for the screen, PDF at one and two paper columns,
every picture pooled. The report page draws its own plots from the runs its filters choose.

Every band says what it spans and over how many runs; amounts in % of pixels and the normal
model's deviation never share an axis; log axes carry the swept values as labelled ticks.
"""

from __future__ import annotations

import io
import math
import os
import unicodedata
import warnings
from dataclasses import dataclass
from typing import Any, Iterator, List, Optional, Tuple

import numpy as np

from .. import _qelt
from .._checks import CONNEXITIES, NOISES
from .outputs import write_file
from .palette import style
from .table import q_text

__all__ = ["INTERVALS", "PLOTTED", "PLOT_FILES", "PLOT_NAMES", "Plot", "amount_title", "draw_plots", "figures",
           "interval_text", "unit_groups"]

#: The measures plotted against the noise amount, with their axis titles.
PLOTTED: Tuple[Tuple[str, str], ...] = (
    ("vi_split", "variation of information: split (bits)"),
    ("vi_merge", "variation of information: merge (bits)"),
    ("adapted_rand_error", "adapted Rand error"),
    ("boundary_precision", "boundary precision"),
    ("boundary_recall", "boundary recall"),
    ("boundary_f", "boundary F-measure"),
)
#: The plots, by the stems of their files.
PLOT_NAMES: Tuple[str, ...] = (("regions-vs-q",) + tuple("agreement-" + m.replace("_", "-") for m, _ in PLOTTED)
                               + ("time-per-megapixel",))
# Each plot's files: for the screen, and for a paper's single and double column.
_SUFFIXES = (".png", ".svg", "-3.5in.pdf", "-7in.pdf")
#: Every file the plots may take.
PLOT_FILES: Tuple[str, ...] = tuple(name + suffix for name in PLOT_NAMES for suffix in _SUFFIXES)
#: What a band around a mean can show: its 95 % bootstrap interval, or the least and the most.
INTERVALS: Tuple[str, ...] = ("bootstrap", "range")
#: How many resamples the bootstrap draws, from a stream of its own so that a table gives one plot.
RESAMPLES = 2000
BOOTSTRAP_SEED = 20240601


@dataclass(frozen=True)
class _Size:
    """A size figures are drawn at: width and height in inches (of one row of panels when
    ``grows``), font points, dots per inch."""

    width: float
    height: float
    font: float
    dpi: int
    grows: bool = True


# The screen's plots are 960 x 600 pixels; the paper's fit a column of 3.5 in or a page of 7 in.
_SCREEN = _Size(9.6, 6.0, 10, 100, grows=False)
_PAPER = {"-3.5in.pdf": _Size(3.5, 2.4, 7, 300), "-7in.pdf": _Size(7.0, 3.2, 8, 300)}


@dataclass(frozen=True)
class Plot:
    """A plot written: its name, its caption and its files."""

    name: str
    caption: str
    files: Tuple[str, ...]


def interval_text(interval: str) -> str:
    return ("the mean with its 95 % bootstrap interval" if interval == "bootstrap"
            else "the mean with a band from the least to the most")


def unit_groups(models: List[str]) -> List[Tuple[str, List[str]]]:
    """The noise models in groups that share what their amount means (a percentage of pixels,
    a deviation), each with its axis title; never two units on one axis."""
    groups: List[Tuple[str, List[str]]] = []
    for model in models:
        title = amount_title(model)
        for group_title, members in groups:
            if group_title == title:
                members.append(model)
                break
        else:
            groups.append((title, [model]))
    return groups


def amount_title(model: str) -> str:
    """What a noise model's amount means, as its axis says it."""
    meaning = _qelt.AMOUNT_RANGES[model][2]
    if "percentage" in meaning:
        return "amount (% of pixels hit)"
    if "deviation" in meaning:
        return "deviation of normal noise (colour levels of 255)"
    return f"amount ({meaning})"


def _band_values(values: np.ndarray, interval: str, stream: np.random.Generator) -> Tuple[float, float, float]:
    """The mean of ``values`` and the band around it."""
    mean = float(np.mean(values))
    if interval == "range" or len(values) < 2:
        return mean, float(np.min(values)), float(np.max(values))
    resamples = stream.choice(values, size=(RESAMPLES, len(values)), replace=True).mean(axis=1)
    low, high = np.percentile(resamples, [2.5, 97.5])
    return mean, float(low), float(high)


def _n_text(counts: List[int]) -> str:
    low, high = min(counts), max(counts)
    return f"n = {low}" if low == high else f"n = {low}–{high}"


def _band(axes: Any, data: Any, x: str, y: str, label: str, interval: str, stream: np.random.Generator) -> List[int]:
    """The mean of ``y`` against ``x`` as a line with its points, and its band; the n of each point."""
    xs, means, lows, highs, counts = [], [], [], [], []
    for value, group in sorted(data.groupby(x)[y], key=lambda item: item[0]):
        values = group.dropna().to_numpy(dtype=float)
        if len(values) == 0:
            continue
        mean, low, high = _band_values(values, interval, stream)
        xs.append(value)
        means.append(mean)
        lows.append(low)
        highs.append(high)
        counts.append(len(values))
    if not xs:
        return []
    look = style(label)
    axes.plot(xs, means, marker=look.marker, markersize=3.5, color=look.colour, linestyle=look.line_style,
              label=f"{label} ({_n_text(counts)})")
    axes.fill_between(xs, lows, highs, color=look.colour, alpha=0.18, linewidth=0)
    return counts


def _figure(size: _Size, rows: int, columns: int) -> Tuple[Any, Any]:
    """A figure of ``rows`` x ``columns`` panels, drawn without a display."""
    from matplotlib.backends.backend_agg import FigureCanvasAgg
    from matplotlib.figure import Figure

    height = size.height if rows == 1 or not size.grows else size.height * (0.45 + 0.55 * rows)
    figure = Figure(figsize=(size.width, height), dpi=size.dpi, layout="constrained")
    FigureCanvasAgg(figure)
    axes = figure.subplots(rows, columns, squeeze=False, sharey=True)
    return figure, axes


def _log_ticks(axes: Any, axis: str, values: List[float], text: Any = None, room: Optional[float] = None) -> None:
    """A log axis whose ticks are ``values``, labelled as they were given (by ``text`` when
    given). With ``room``, the points of text an x axis has, every k-th tick is labelled, k the
    least that keeps the labels apart."""
    from matplotlib.ticker import FixedLocator, FuncFormatter, NullLocator

    write = text or (lambda value: f"{value:g}")
    step = 1
    if room is not None and len(values) > 1:
        # A label takes about 0.6 em a character, and a space of 1 em between labels.
        size = axes.xaxis.get_ticklabels()[0].get_fontsize() if axes.xaxis.get_ticklabels() else 7.0
        widest = max(len(write(value)) for value in values) * 0.6 * size + size
        step = max(1, math.ceil(widest * (len(values) - 1) / room))
    labelled = set(values[::step])
    target = axes.xaxis if axis == "x" else axes.yaxis
    target.set_major_locator(FixedLocator(values))
    target.set_major_formatter(FuncFormatter(lambda value, _position: write(value) if value in labelled else ""))
    target.set_minor_locator(NullLocator())


def _round_ticks(low: float, high: float) -> List[float]:
    """Ticks at 1, 2 and 5 times the powers of ten from ``low`` to ``high``."""
    ticks = [m * 10.0 ** e for e in range(math.floor(math.log10(low)), math.ceil(math.log10(high)) + 1)
             for m in (1, 2, 5)]
    inside = [t for t in ticks if low <= t <= high]
    return inside if len(inside) >= 2 else [low, high]


def figures(table: Any, interval: str = "bootstrap", load: str = "", size: Optional[_Size] = None
            ) -> Iterator[Tuple[str, Any, str]]:
    """Each plot of the sweep as a matplotlib figure, every picture pooled: (name, figure, caption)."""
    import matplotlib

    size = size or _SCREEN
    good = table[table["error"] == ""]
    if good.empty:
        return
    stream = np.random.default_rng(BOOTSTRAP_SEED)
    with matplotlib.rc_context({"font.size": size.font, "axes.titlesize": size.font, "axes.labelsize": size.font,
                                "legend.fontsize": size.font * 0.85, "xtick.labelsize": size.font * 0.85,
                                "ytick.labelsize": size.font * 0.85, "pdf.fonttype": 42}):
        yield _regions_figure(good, interval, size, stream)
        yield from _agreement_figures(good, interval, size, stream)
        yield _time_figure(good, interval, size, stream, load)


def _regions_figure(good: Any, interval: str, size: _Size, stream: np.random.Generator) -> Tuple[str, Any, str]:
    figure, axes = _figure(size, 1, 1)
    axes = axes[0][0]
    clean = good[good["noise"] == "none"]
    clean = clean if not clean.empty else good
    counts: List[int] = []
    for connexity in _ordered(clean["connexity"], CONNEXITIES):
        counts += _band(axes, clean[clean["connexity"] == connexity], "q", "regions", connexity, interval, stream)
    axes.set_xscale("log")
    axes.set_yscale("log")
    # The ticks' span: the axes' width, less its y labels, less the margins of the log axis.
    _log_ticks(axes, "x", sorted(clean["q"].unique()), q_text, room=(size.width - 0.8) * 72 * 0.85)
    low, high = axes.get_ylim()
    _log_ticks(axes, "y", _round_ticks(low, high))
    axes.set_xlabel("Q (log scale)")
    axes.set_ylabel("regions (log scale)")
    axes.set_title("Region count against Q, without noise")
    axes.legend(title="connexity")
    caption = (f"Region count against Q, one line per connexity, runs without noise: {interval_text(interval)} "
               f"over the pictures, seeds and occlusion modes; n runs per point ({_n_text(counts)}).")
    return "regions-vs-q", figure, caption


def _agreement_figures(good: Any, interval: str, size: _Size, stream: np.random.Generator
                       ) -> Iterator[Tuple[str, Any, str]]:
    noisy = good[good["noise"] != "none"]
    if noisy.empty:
        return
    clean = good[good["noise"] == "none"]
    groups = unit_groups(_ordered(noisy["noise"], NOISES))
    qs = sorted(noisy["q"].unique())
    # A paper's column or page wraps the Qs into rows of panels that stay readable; the
    # screen's figure keeps one row a unit of amount.
    across = len(qs) if not size.grows else max(1, min(len(qs), int(size.width // 1.6)))
    down = -(-len(qs) // across)
    for measure, title in PLOTTED:
        name = "agreement-" + measure.replace("_", "-")
        figure, panels = _figure(size, len(groups) * down, across)
        counts: List[int] = []
        for group, (amount_title, models) in enumerate(groups):
            for place, q in enumerate(qs):
                row, column = group * down + place // across, place % across
                axes = panels[row][column]
                at_q = noisy[noisy["q"] == q]
                # Every model's curve starts from the noiseless runs, its amount 0.
                start = clean[clean["q"] == q]
                for model in models:
                    data = at_q[at_q["noise"] == model]
                    if data.empty:
                        continue
                    counts += _band(axes, _concat(data, start), "amount", measure, model, interval, stream)
                axes.set_title(f"Q = {q_text(q)}")
                # The unit under the last row of its panels, the legend in the first panel.
                if place // across == down - 1 and (column == 0 or not size.grows):
                    axes.set_xlabel(amount_title, loc="left" if size.grows else "center")
                if place == 0:
                    axes.legend(title="noise")
                if column == 0 and not size.grows:
                    axes.set_ylabel(title)
            for place in range(len(qs), down * across):
                panels[group * down + place // across][place % across].set_visible(False)
        if size.grows:
            figure.supylabel(title, fontsize=size.font)
        heading = f"{title[0].upper()}{title[1:]} against the noise amount"
        figure.suptitle(heading)
        caption = (f"{heading}, one panel per Q and unit of amount, one curve per noise model, starting from the "
                   f"noiseless runs at amount 0: {interval_text(interval)} over the pictures, seeds, connexities "
                   f"and occlusion modes; n runs per point ({_n_text(counts)}).")
        yield name, figure, caption


def _concat(first: Any, second: Any) -> Any:
    import pandas

    return pandas.concat([first, second])


def _time_figure(good: Any, interval: str, size: _Size, stream: np.random.Generator, load: str
                 ) -> Tuple[str, Any, str]:
    figure, axes = _figure(size, 1, 1)
    axes = axes[0][0]
    timing = good.assign(megapixels=good["width"] * good["height"] / 1e6)
    timing = timing.assign(per_megapixel=timing["seconds_segmentation"] / timing["megapixels"])
    counts = []
    placed: List[float] = []
    tops: List[Tuple[float, int]] = []
    for picture, runs in timing.groupby("picture", sort=True):
        values = runs["per_megapixel"].to_numpy(dtype=float)
        mean, low, high = _band_values(values, interval, stream)
        megapixels = float(runs["megapixels"].iloc[0])
        # A mean of equal values can pass them by a rounding: the bars never go below zero.
        axes.errorbar([megapixels], [mean], yerr=[[max(0.0, mean - low)], [max(0.0, high - mean)]],
                      fmt=style("picture").marker,
                      capsize=3, color=style("picture").colour)
        # Pictures of one size are labelled one above the other.
        above = sum(1 for other in placed if other == megapixels)
        placed.append(megapixels)
        axes.annotate(_shown(picture), (megapixels, mean), textcoords="offset points",
                      xytext=(5, 4 + above * size.font * 1.3))
        tops.append((max(mean, high), above))
        counts.append(len(values))
    sizes = sorted(timing["megapixels"].unique())
    axes.set_xscale("log")
    _log_ticks(axes, "x", sizes)
    axes.set_xlabel("picture size (megapixels, log scale)")
    axes.set_ylabel("seconds per megapixel")
    # Room above the highest point for its label and those stacked on it, within the axes.
    highest, stacked = max(tops) if tops else (0.0, 0)
    rise = (4 + stacked * size.font * 1.3 + size.font * 1.3) / max(36.0, (size.height - 0.9) * 72)
    axes.set_ylim(bottom=0, top=max([axes.get_ylim()[1], highest / max(0.3, 1 - rise)]))
    axes.set_title("Segmentation time per megapixel, by picture")
    caption = (f"Seconds per megapixel of the segmentation (its stages from the grid to the painting; not reading "
               f"the picture nor measuring the agreement), one point per picture: {interval_text(interval)} over its "
               f"runs ({_n_text(counts)}). Timed with {load or 'an unknown load'}{_load_averages(good)}.")
    return "time-per-megapixel", figure, caption


def _load_averages(good: Any) -> str:
    """The load averages the runs ended at, as a caption gives them."""
    if "load_average" not in good or good["load_average"].isna().all():
        return ""
    values = good["load_average"].dropna().to_numpy(dtype=float)
    return (f"; load average as the runs ended: median {np.median(values):.1f}, from {values.min():.1f} to "
            f"{values.max():.1f}")


def _shown(name: str) -> str:
    """A picture's name as a figure draws it: its bytes that are not UTF-8 and its control
    characters (which no font draws) as \\xNN, which every format can hold."""
    text = name.encode("utf-8", "surrogateescape").decode("utf-8", "backslashreplace")
    return "".join(f"\\x{ord(c):02x}" if unicodedata.category(c) == "Cc" else c for c in text)


def _ordered(values: Any, order: Tuple[str, ...]) -> List[str]:
    present = set(values)
    return [value for value in order if value in present]


def _rendered(figure: Any, kind: str, dpi: int, caption: str) -> bytes:
    """A figure as the bytes of its file, its caption in the file's own description: the SVG's
    Description, the PDF's Subject, the PNG's Description."""
    buffer = io.BytesIO()
    # No date, so that the same sweep writes the same file.
    metadata = ({"Date": None, "Description": caption} if kind == "svg" else
                {"CreationDate": None, "Subject": caption} if kind == "pdf" else {"Description": caption})
    figure.savefig(buffer, format=kind, dpi=dpi, metadata=metadata)
    return buffer.getvalue()


def draw_plots(table: Any, out: str, interval: str = "bootstrap", load: str = "") -> List[Plot]:
    """Write every plot into ``out``: PNG and SVG from one figure, and PDF at 3.5 and 7 inches;
    the plots with their captions and files."""
    with warnings.catch_warnings():
        # What matplotlib warns of while drawing (a glyph no font has, a range it cannot show
        # exactly) is no failure of the sweep, and stays off the command's standard error.
        warnings.simplefilter("ignore")
        return _draw_plots(table, out, interval, load)


def _draw_plots(table: Any, out: str, interval: str, load: str) -> List[Plot]:
    plots: List[Plot] = []
    for name, figure, caption in figures(table, interval, load):
        write_file(os.path.join(out, name + ".png"), _rendered(figure, "png", _SCREEN.dpi, caption))
        # The layout found for the PNG holds for the SVG of the same size.
        figure.set_layout_engine("none")
        write_file(os.path.join(out, name + ".svg"), _rendered(figure, "svg", _SCREEN.dpi, caption))
        plots.append(Plot(name, caption, tuple(name + suffix for suffix in _SUFFIXES)))
    for suffix, size in _PAPER.items():
        for name, figure, caption in figures(table, interval, load, size):
            write_file(os.path.join(out, name + suffix), _rendered(figure, "pdf", size.dpi, caption))
    return plots
