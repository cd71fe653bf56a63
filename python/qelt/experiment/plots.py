"""The plots of a sweep as files: PNG and SVG for the screen, PDF at one and two paper columns,
every picture pooled. The report page draws its own plots from the runs its filters choose.

Every band says what it spans and over how many runs; amounts in % of pixels and the normal
model's deviation never share an axis; log axes carry the swept values as labelled ticks. The
agreement plots run the swept setting with more values along x and the other across their
panels, and every legend lies under the panels (``plot_layout``).
"""

from __future__ import annotations

import io
import os
import unicodedata
import warnings
from dataclasses import dataclass
from typing import Any, Dict, Iterable, Iterator, List, Optional, Tuple

import numpy as np

from .. import _qelt
from .._checks import CONNEXITIES, NOISES
from .outputs import write_file
from .palette import style
from .plot_layout import (PAPER, SCREEN, Size, figure_of, legend_below, log_ticks, place_labels, round_ticks,
                          thin_labels, wrapped)
from .statistics import (BOOTSTRAP_SEED, INTERVALS, RESAMPLES, band_text, estimate, noiseless_once, pooled_text,
                         strata)
from .table import q_text, readable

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


_SCREEN = SCREEN
_PAPER = PAPER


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


def _n_text(counts: List[Tuple[int, int]]) -> str:
    """The pictures and runs behind a curve's points: "n = 2 pictures, 6 runs" or ranges."""
    def span(values: List[int]) -> str:
        low, high = min(values), max(values)
        return f"{low}" if low == high else f"{low}–{high}"

    pictures, runs = [p for p, _ in counts], [r for _, r in counts]
    return f"n = {span(pictures)} picture{'s' if max(pictures) > 1 else ''}, {span(runs)} runs"


def _band(axes: Any, data: Any, x: str, y: str, label: str, interval: str, stream: np.random.Generator,
          look: Optional[str] = None) -> Tuple[List[Tuple[int, int]], Any]:
    """The mean of ``y`` against ``x`` as a line with its points, and its band, drawn in the look
    of ``look`` (``label`` when not given); the n of each point, and the line."""
    xs, means, lows, highs, counts = [], [], [], [], []
    for value, group in sorted(data.groupby(x), key=lambda item: item[0]):
        group = group[group[y].notna()]
        if group.empty:
            continue
        found = estimate(group, y, interval, stream)
        xs.append(value)
        means.append(found.mean)
        lows.append(found.low)
        highs.append(found.high)
        counts.append((found.pictures, found.runs))
    if not xs:
        return [], None
    drawn = style(look or label)
    # Many points take smaller markers, so that the line between them shows.
    (line,) = axes.plot(xs, means, marker=drawn.marker, markersize=3.5 if len(xs) <= 8 else 2.2, color=drawn.colour,
                        linestyle=drawn.line_style, label=label)
    axes.fill_between(xs, lows, highs, color=drawn.colour, alpha=0.18, linewidth=0)
    return counts, line


def _keyed(lines: Dict[str, Tuple[Any, List[Tuple[int, int]]]]) -> Tuple[List[Any], List[str]]:
    """The legend's entries: each curve's line and its name with the n behind its points."""
    return [line for line, _ in lines.values()], [f"{name} ({_n_text(counts)})" for name, (_, counts) in lines.items()]


def _gather(lines: Dict[str, Tuple[Any, List[Tuple[int, int]]]], name: str, counts: List[Tuple[int, int]],
            line: Any) -> None:
    if line is not None:
        first, seen = lines.get(name, (line, []))
        lines[name] = (first, seen + counts)


def _stratum_text(stratum: Dict[str, Any]) -> str:
    return ", ".join(f"{value}" for value in stratum.values() if value == value and value != "")


def figures(table: Any, interval: str = "bootstrap", load: str = "", size: Optional[Size] = None,
            pooled: Iterable[str] = ()) -> Iterator[Tuple[str, Any, str]]:
    """Each plot of the sweep as a matplotlib figure: (name, figure, caption).

    ``table`` is a sweep's table as ``qelt.experiment.run`` or ``qelt.experiment.load`` gives
    it, or as ``pandas.read_csv`` reads ``runs.csv``. Every mean is over pictures, each the
    mean of its runs, and the noiseless runs count once; the methods, connexities and
    occlusion modes are drawn apart (a row of panels or a curve each) unless named in ``pooled``.
    """
    import matplotlib

    size = size or _SCREEN
    pooled = tuple(pooled)
    table = readable(table)
    good = noiseless_once(table[table["error"] == ""])
    if good.empty:
        return
    stream = np.random.default_rng(BOOTSTRAP_SEED)
    with matplotlib.rc_context({"font.size": size.font, "axes.titlesize": size.font, "axes.labelsize": size.font,
                                "legend.fontsize": size.font * 0.85, "xtick.labelsize": size.font * 0.85,
                                "ytick.labelsize": size.font * 0.85, "pdf.fonttype": 42}):
        yield _regions_figure(good, interval, size, stream, pooled)
        yield from _agreement_figures(good, interval, size, stream, pooled)
        yield _time_figure(good, interval, size, stream, load, pooled)


def _single(size: Size) -> Tuple[Any, Any]:
    """A figure of one panel."""
    figure = figure_of(size.width, size.height, size.dpi)
    return figure, figure.subplots(1, 1)


def _looks(parts: List[Tuple[Dict[str, Any], Any]]) -> List[str]:
    """The look of each stratum's curve: its method's own when each method has one stratum (or
    its connexity's when each connexity has one), so that a method or a connexity is drawn
    alike in every figure, else its text's."""
    for key in ("method", "connexity"):
        named = [stratum.get(key) for stratum, _ in parts]
        if None not in named and len(set(named)) == len(named):
            return [str(name) for name in named]
    return [_stratum_text(stratum) or "all runs" for stratum, _ in parts]


def _regions_figure(good: Any, interval: str, size: Size, stream: np.random.Generator, pooled: Tuple[str, ...]
                    ) -> Tuple[str, Any, str]:
    figure, axes = _single(size)
    clean = good[good["noise"] == "none"]
    clean = clean if not clean.empty else good
    counts: List[Tuple[int, int]] = []
    lines: Dict[str, Tuple[Any, List[Tuple[int, int]]]] = {}
    # One line per stratum: the connexity, the occlusion mode, the method and its parameter.
    parts = strata(clean, pooled)
    x = _parameter(clean)
    for (stratum, runs), look in zip(parts, _looks(parts)):
        label = _stratum_text(stratum) or "all runs"
        if x != "q":
            label += f" ({runs['parameter'].iloc[0]})"
        found, line = _band(axes, runs, x, "regions", label, interval, stream, look)
        _gather(lines, label, found, line)
        counts += found
    axes.set_xscale("log")
    axes.set_yscale("log")
    # The ticks' span: the axes' width, less its y labels, less the margins of the log axis.
    log_ticks(axes, "x", sorted(clean[x].dropna().unique()), q_text if x == "q" else None,
              room=(size.width - 0.8) * 72 * 0.85)
    low, high = axes.get_ylim()
    log_ticks(axes, "y", round_ticks(low, high))
    axes.set_xlabel("Q (log scale)" if x == "q" else "Q, or the method's parameter (log scale)")
    axes.set_ylabel("regions (log scale)")
    axes.set_title(wrapped("Region count against Q, without noise", size.width, size.font))
    if lines:
        legend_below(figure, *_keyed(lines), size.fixed, title=", ".join(k for k in parts[0][0]) or None)
    caption = (f"Region count against Q, runs without noise, one line per {_per(parts)}: {band_text(interval)}; "
               f"{pooled_text({}, pooled)}; {_n_text(counts)} per point.")
    return "regions-vs-q", figure, caption


def _parameter(runs: Any) -> str:
    """The column of the swept parameter: Q when QELT ran alone, else each method's own."""
    if "parameter_value" in runs and (runs["method"] != "qelt").any():
        return "parameter_value"
    return "q"


def _per(parts: List[Tuple[Dict[str, Any], Any]]) -> str:
    names = [{"occlusions": "occlusion mode"}.get(name, name) for name in parts[0][0]]
    return ", ".join(names[:-1]) + " and " + names[-1] if len(names) > 1 else names[0] if names else "sweep"


def _amount_text(unit: str, amount: float) -> str:
    """An amount as a panel's title gives it, with its unit."""
    if "% of pixels" in unit:
        return f"{amount:g} % of pixels"
    if "deviation" in unit:
        return f"deviation {amount:g}"
    return f"amount {amount:g}"


def _unit_text(unit: str) -> str:
    """A unit of amount as a panel's axis names it, short enough for a narrow panel."""
    if "% of pixels" in unit:
        return "% of pixels hit"
    if "deviation" in unit:
        return "deviation (of 255)"
    return unit


def _along_parameter(parts: List[Tuple[Dict[str, Any], Any]], x: str) -> bool:
    """Whether the x axis of the agreement panels is the parameter (Q) rather than the noise
    amount: the axis that has more values swept, so that the panels are the fewer."""
    values = max(runs[x].nunique() for _, runs in parts)
    amounts = max(runs[runs["noise"] == model]["amount"].nunique()
                  for _, runs in parts for model in runs["noise"].unique() if model != "none")
    return values > amounts


def _panels(runs: Any, x: str, groups: List[Tuple[str, List[str]]], along: bool) -> List[Tuple[str, List[str], float]]:
    """A stratum's panels: (unit of amount, its models, the value the panel holds), the value an
    amount when the x axis is the parameter, else a value of the parameter."""
    panels = []
    for unit, models in groups:
        present = [model for model in models if (runs["noise"] == model).any()]
        if not present:
            continue
        held = (sorted(runs[runs["noise"].isin(present)]["amount"].unique()) if along
                else sorted(runs[x].dropna().unique()))
        panels += [(unit, present, float(value)) for value in held]
    return panels


def _agreement_figures(good: Any, interval: str, size: Size, stream: np.random.Generator, pooled: Tuple[str, ...]
                       ) -> Iterator[Tuple[str, Any, str]]:
    noisy = good[good["noise"] != "none"]
    if noisy.empty:
        return
    groups = unit_groups(_ordered(noisy["noise"], NOISES))
    x = _parameter(good)
    # A block of panels per stratum (strata are never pooled unless asked), its panels wrapped
    # into rows; the swept setting with more values runs along each panel's x axis, the other
    # across the panels, so that 16 Qs make one axis and not 16 panels.
    parts = strata(good, pooled)
    along = _along_parameter(parts, x)
    blocks = [(stratum, runs, _panels(runs, x, groups, along)) for stratum, runs in parts]
    blocks = [block for block in blocks if block[2]]
    # As few rows as the widest block needs, their panels shared evenly between them.
    most = max(len(panels) for _, _, panels in blocks)
    across = -(-most // -(-most // size.columns))
    downs = [-(-len(panels) // across) for _, _, panels in blocks]
    # What every block holds goes once under the heading; what differs heads each block.
    keys = list(blocks[0][0])
    common = {key: blocks[0][0][key] for key in keys if len({str(stratum[key]) for stratum, _, _ in blocks}) == 1}
    for measure, title in PLOTTED:
        name = "agreement-" + measure.replace("_", "-")
        lines: Dict[str, Tuple[Any, List[Tuple[int, int]]]] = {}
        counts: List[Tuple[int, int]] = []
        heading = f"{title[0].upper()}{title[1:]} against " + (
            ("Q" if x == "q" else "the method's parameter") if along else "the noise amount")
        heads = wrapped(heading, size.width, size.font) + (f"\n{_stratum_text(common)}" if _stratum_text(common)
                                                           else "")
        labelled = len(common) < len(keys)
        height = size.rows_height(sum(downs), (heads.count("\n") + 1) * size.font * 1.5 / 72
                                  + (0.2 * len(blocks) if labelled else 0))
        figure = figure_of(size.width, height, size.dpi)
        places = figure.subfigures(len(blocks), 1, height_ratios=downs, squeeze=False)[:, 0]
        every: List[Any] = []
        for (stratum, runs, panels), down, place in zip(blocks, downs, places):
            grid = place.subplots(down, across, squeeze=False)
            if labelled:
                place.suptitle(_stratum_text({k: v for k, v in stratum.items() if k not in common}),
                               fontsize=size.font)
            parameter = "Q" if x == "q" or runs["parameter"].iloc[0] == "q" else str(runs["parameter"].iloc[0])
            start = runs[runs["noise"] == "none"]
            # Runs without noise measured against themselves agree at every Q: no curve of theirs.
            truthful = bool((start["reference"] != "noiseless").any())
            for index, (unit, models, value) in enumerate(panels):
                axes = grid[index // across][index % across]
                every.append(axes)
                if along:
                    # Each model's curve at this amount, and the noiseless runs' to compare with.
                    for model in models:
                        data = runs[(runs["noise"] == model) & (runs["amount"] == value)]
                        found, line = _band(axes, data, x, measure, model, interval, stream)
                        _gather(lines, model, found, line)
                        counts += found
                    if truthful:
                        found, line = _band(axes, start, x, measure, "no noise", interval, stream, "none")
                        _gather(lines, "no noise", found, line)
                        counts += found
                    axes.set_xscale("log")
                    log_ticks(axes, "x", sorted(runs[x].dropna().unique()), q_text if parameter == "Q" else None,
                              room=(size.width / across - 0.35) * 72 * 0.85)
                    axes.set_title(_amount_text(unit, value))
                    # The block's panels share their x axis: its name under the lowest of each column.
                    if index + across >= len(panels):
                        axes.set_xlabel(parameter + " (log scale)" if size.fixed else parameter)
                else:
                    # Every model's curve starts from the noiseless runs, its amount 0.
                    clean = start[start[x] == value]
                    for model in models:
                        data = runs[(runs["noise"] == model) & (runs[x] == value)]
                        if data.empty:
                            continue
                        found, line = _band(axes, _concat(data, clean), "amount", measure, model, interval, stream)
                        _gather(lines, model, found, line)
                        counts += found
                    from matplotlib.ticker import MaxNLocator

                    axes.xaxis.set_major_locator(MaxNLocator(nbins=4 if size.fixed else 3, integer=True))
                    axes.set_title(f"{parameter} = {q_text(value) if parameter == 'Q' else f'{value:g}'}")
                    axes.set_xlabel(_unit_text(unit))
            for index in range(len(panels), down * across):
                grid[index // across][index % across].set_visible(False)
        # One y axis for every panel: the same measure, on one scale.
        limits = np.array([axes.get_ylim() for axes in every])
        for axes in every:
            axes.set_ylim(limits[:, 0].min(), limits[:, 1].max())
            if axes.get_subplotspec().colspan.start != 0:
                axes.tick_params(labelleft=False)
        figure.supylabel(title, fontsize=size.font)
        figure.suptitle(heads, fontsize=size.font)
        if lines:
            # The noise models in their order, the noiseless runs last.
            order = [name for name in NOISES if name in lines] + [name for name in lines if name not in NOISES]
            legend_below(figure, *_keyed({name: lines[name] for name in order}), size.fixed)
        panel = (("amount and unit" if along else "Q" if x == "q" else "parameter value"))
        curves = ("one curve per noise model at the panel's amount, and the noiseless runs' when measured "
                  "against a truth" if along else
                  "one curve per noise model, starting from the noiseless runs at amount 0")
        caption = (f"{heading}, one panel per {panel}, a block per {_per(parts)}, {curves}: {band_text(interval)}; "
                   f"{pooled_text({}, pooled)}; {_n_text(counts) if counts else 'n = 0'} per point.")
        yield name, figure, caption


def _concat(first: Any, second: Any) -> Any:
    import pandas

    return pandas.concat([first, second])


def _time_figure(good: Any, interval: str, size: Size, stream: np.random.Generator, load: str,
                 pooled: Tuple[str, ...]) -> Tuple[str, Any, str]:
    figure, axes = _single(size)
    timing = good.assign(megapixels=good["width"] * good["height"] / 1e6)
    timing = timing.assign(per_megapixel=timing["seconds_segmentation"] / timing["megapixels"])
    # Label maps made elsewhere have no time.
    timing = timing[timing["per_megapixel"].notna()]
    counts = []
    # Each picture's name once, above the highest of its points.
    tops: Dict[str, Tuple[float, float]] = {}
    handles, labels = [], []
    # One colour and marker per method: each point pools a picture's runs of one method.
    methods = strata(timing, ("connexity", "occlusions") + pooled)
    for stratum, runs in methods:
        look = style(str(stratum.get("method", "")) if len(methods) > 1 else "picture")
        for picture, picture_runs in runs.groupby("picture", sort=True):
            found = estimate(picture_runs, "per_megapixel", interval, stream)
            megapixels = float(picture_runs["megapixels"].iloc[0])
            # A mean of equal values can pass them by a rounding: the bars never go below zero.
            axes.errorbar([megapixels], [found.mean],
                          yerr=[[max(0.0, found.mean - found.low)], [max(0.0, found.high - found.mean)]],
                          fmt=look.marker, capsize=3, color=look.colour)
            top = max(found.mean, found.high)
            tops[picture] = (megapixels, max(top, tops.get(picture, (0.0, top))[1]))
            counts.append(found.runs)
        if len(methods) > 1:
            handles += axes.plot([], [], look.marker, color=look.colour)
            labels.append(_stratum_text(stratum))
    sizes = sorted(timing["megapixels"].unique())
    axes.set_xscale("log")
    log_ticks(axes, "x", sizes, lambda value: f"{value:.3g}")
    axes.set_xlabel("picture size (megapixels, log scale)")
    axes.set_ylabel("seconds per megapixel")
    axes.set_ylim(bottom=0)
    axes.set_title(wrapped("Segmentation time per megapixel, by picture", size.width, size.font))
    if handles:
        legend_below(figure, handles, labels, size.fixed, title="method")
    place_labels(axes, [(x, y, _shown(picture)) for picture, (x, y) in tops.items()], size.font)
    # Pictures of near sizes: a size's label is left out where it would cover the one before.
    thin_labels(axes)
    low, high = min(counts), max(counts)
    caption = (f"Seconds per megapixel of the segmentation (from the grid to the painting for QELT, the method's "
               f"call for the others; not reading the picture nor measuring the agreement), one point per picture"
               f"{' and method' if len(methods) > 1 else ''}: the mean of its runs, pooled over their settings, with "
               + ("its 95 % bootstrap interval over the runs" if interval == "bootstrap" else "the least and the most")
               + f" (n = {low if low == high else f'{low}–{high}'} runs). Timed with {load or 'an unknown load'}"
               + f"{_load_averages(good)}.")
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
    """A figure as the bytes of its file, its caption (what is pooled, what the band is) in the
    file's own description: the SVG's Description, the PDF's Subject, the PNG's Description."""
    buffer = io.BytesIO()
    if kind == "pdf":
        # Written as plain text in the file: its dashes and dots as ASCII.
        caption = caption.translate({ord("–"): "-", ord("·"): "-"}).encode("ascii", "replace").decode()
    # No date, so that the same sweep writes the same file.
    metadata = ({"Date": None, "Description": caption} if kind == "svg" else
                {"CreationDate": None, "Subject": caption} if kind == "pdf" else {"Description": caption})
    figure.savefig(buffer, format=kind, dpi=dpi, metadata=metadata)
    return buffer.getvalue()


def draw_plots(table: Any, out: str, interval: str = "bootstrap", load: str = "", pooled: Iterable[str] = ()
               ) -> List[Plot]:
    """Write every plot into ``out``: PNG and SVG from one figure, and PDF at 3.5 and 7 inches,
    each with its caption in its metadata; the plots with their captions and files."""
    with warnings.catch_warnings():
        # What matplotlib warns of while drawing (a glyph no font has, a range it cannot show
        # exactly) is no failure of the sweep, and stays off the command's standard error.
        warnings.simplefilter("ignore")
        return _draw_plots(table, out, interval, load, pooled)


def _draw_plots(table: Any, out: str, interval: str, load: str, pooled: Iterable[str]) -> List[Plot]:
    plots: List[Plot] = []
    for name, figure, caption in figures(table, interval, load, pooled=pooled):
        write_file(os.path.join(out, name + ".png"), _rendered(figure, "png", _SCREEN.dpi, caption))
        # The layout found for the PNG holds for the SVG of the same size.
        figure.set_layout_engine("none")
        write_file(os.path.join(out, name + ".svg"), _rendered(figure, "svg", _SCREEN.dpi, caption))
        plots.append(Plot(name, caption, tuple(name + suffix for suffix in _SUFFIXES)))
    for suffix, size in _PAPER.items():
        for name, figure, caption in figures(table, interval, load, size, pooled):
            write_file(os.path.join(out, name + suffix), _rendered(figure, "pdf", size.dpi, caption))
    return plots
