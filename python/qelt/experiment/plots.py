"""The plots of a sweep, as PNG and SVG files."""

from __future__ import annotations

import io
import math
import os
from typing import Any, List, Tuple

from .. import CONNEXITIES, NOISES
from ..dataset import _write_whole

__all__ = ["draw_plots"]

# The measures plotted against the noise amount, with their axis titles.
_PLOTTED: Tuple[Tuple[str, str], ...] = (
    ("vi_split", "variation of information: split (bits)"),
    ("vi_merge", "variation of information: merge (bits)"),
    ("adapted_rand_error", "adapted Rand error"),
    ("boundary_precision", "boundary precision"),
    ("boundary_recall", "boundary recall"),
    ("boundary_f", "boundary F-measure"),
)
# Every plot is this many inches at this many dots per inch: 960 x 600 pixels as PNG.
_PLOT_INCHES = (9.6, 6.0)
_PLOT_DPI = 100


def _figure(panels: int = 1) -> Tuple[Any, List[Any]]:
    """A figure of the plots' size with ``panels`` axes in a grid, drawn without a display."""
    from matplotlib.backends.backend_agg import FigureCanvasAgg
    from matplotlib.figure import Figure

    figure = Figure(figsize=_PLOT_INCHES, dpi=_PLOT_DPI, layout="constrained")
    FigureCanvasAgg(figure)
    columns = min(panels, 3)
    rows = math.ceil(panels / columns)
    axes = figure.subplots(rows, columns, squeeze=False, sharey=True).ravel()
    for extra in axes[panels:]:
        extra.set_visible(False)
    return figure, list(axes[:panels])


def _save(figure: Any, out: str, name: str) -> str:
    """Write a figure as ``name.png`` and ``name.svg``, each whole or not at all; the PNG's bytes."""
    png = io.BytesIO()
    figure.savefig(png, format="png", dpi=_PLOT_DPI)
    svg = io.BytesIO()
    # No date, so that the same sweep writes the same file.
    figure.savefig(svg, format="svg", metadata={"Date": None})
    _write_whole(os.path.join(out, name + ".png"), png.getvalue())
    _write_whole(os.path.join(out, name + ".svg"), svg.getvalue())
    return name + ".png"


def _band(axes: Any, data: Any, x: str, y: str, label: str) -> None:
    """The mean of ``y`` against ``x`` as a line, with the band from its lowest to its highest."""
    grouped = data.groupby(x)[y].agg(["mean", "min", "max"]).sort_index()
    line, = axes.plot(grouped.index, grouped["mean"], marker="o", label=label)
    axes.fill_between(grouped.index, grouped["min"], grouped["max"], color=line.get_color(), alpha=0.15)


def draw_plots(table: Any, out: str) -> List[Tuple[str, str]]:
    """Draw the sweep's plots into ``out``; each plot's PNG file name with its caption."""
    good = table[table["error"] == ""]
    plots = []
    if good.empty:
        return plots
    # Region count against Q, at amount 0 (where noise changes nothing).
    figure, (axes,) = _figure()
    clean = good[good["amount"] == 0] if (good["amount"] == 0).any() else good
    for connexity in _ordered(clean["connexity"], CONNEXITIES):
        _band(axes, clean[clean["connexity"] == connexity], "q", "regions", connexity)
    axes.set_xscale("log", base=2)
    qs = sorted(clean["q"].unique())
    axes.set_xticks(qs, [f"{q:g}" for q in qs])
    axes.minorticks_off()
    axes.set_yscale("log")
    axes.set_xlabel("Q")
    axes.set_ylabel("regions")
    axes.set_title("Region count against Q, without noise")
    axes.legend(title="connexity")
    plots.append((_save(figure, out, "regions-vs-q"), "Region count against Q, one line per connexity, runs "
                  "without noise: the mean, and a band from the least to the most over the pictures, seeds and "
                  "occlusion modes."))

    noisy = good[good["noise"] != "none"]
    for measure, title in _PLOTTED if not noisy.empty else ():
        qs = sorted(noisy["q"].unique())
        figure, panels = _figure(len(qs))
        for axes, q in zip(panels, qs):
            at_q = noisy[noisy["q"] == q]
            for model in _ordered(at_q["noise"], NOISES):
                _band(axes, at_q[at_q["noise"] == model], "amount", measure, model)
            axes.set_title(f"Q = {q:g}")
            axes.set_xlabel("amount (% of pixels; deviation for normal)")
        panels[0].set_ylabel(title)
        panels[0].legend(title="noise")
        figure.suptitle(f"{title[0].upper()}{title[1:]} against the noise amount")
        name = "agreement-" + measure.replace("_", "-")
        plots.append((_save(figure, out, name), f"{title[0].upper()}{title[1:]} against the noise amount, one panel "
                      "per Q and one curve per noise model: the mean, and a band from the least to the most over "
                      "the pictures, seeds, connexities and occlusion modes."))

    # Time per megapixel against picture size, one point per picture.
    figure, (axes,) = _figure()
    timing = good.assign(megapixels=good["width"] * good["height"] / 1e6)
    timing = timing.assign(per_megapixel=timing["seconds_segmentation"] / timing["megapixels"])
    grouped = timing.groupby("megapixels")["per_megapixel"].agg(["mean", "min", "max"]).sort_index()
    axes.errorbar(grouped.index, grouped["mean"], yerr=[grouped["mean"] - grouped["min"],
                                                        grouped["max"] - grouped["mean"]], fmt="o", capsize=3)
    axes.set_xscale("log")
    axes.set_xlabel("picture size (megapixels)")
    axes.set_ylabel("seconds per megapixel")
    axes.set_title("Segmentation time per megapixel against picture size")
    plots.append((_save(figure, out, "time-per-megapixel"), "Segmentation time per megapixel (the run's stages, "
                  "without reading or measuring) against picture size: the mean of each picture size's runs, "
                  "with bars to the least and the most."))
    return plots


def _ordered(values: Any, order: Tuple[str, ...]) -> List[str]:
    present = set(values)
    return [value for value in order if value in present]

