"""Where a plot's pieces go: the sizes figures are drawn at, their grids of panels, a legend
under the panels that covers none of their curves, ticks that keep their labels apart, and
point labels placed clear of one another."""

from __future__ import annotations

import math
import textwrap
from dataclasses import dataclass
from typing import Any, List, Optional, Sequence, Tuple

__all__ = ["PAPER", "SCREEN", "Size", "figure_of", "legend_below", "log_ticks", "place_labels", "round_ticks",
           "thin_labels", "wrapped"]


@dataclass(frozen=True)
class Size:
    """A size figures are drawn at: width and height in inches (of a figure of one panel, and
    on the screen of one of up to two rows of panels), font points, dots per inch, the most
    panels in a row and the height of a row of panels. On the screen (``fixed``) a figure is
    ``height`` tall up to two rows of panels and ``row`` taller for each further row, its legend
    within; on paper the figure is as tall as its rows and its legend need."""

    width: float
    height: float
    font: float
    dpi: int
    columns: int
    row: float
    fixed: bool = False

    def rows_height(self, rows: int, headers: float) -> float:
        """The height of a figure of ``rows`` rows of panels under ``headers`` inches of titles."""
        if self.fixed:
            return self.height + self.row * max(0, rows - 2)
        return headers + self.row * rows


# The screen's plots are 960 pixels wide and 600 tall (and 220 more for each row of panels
# past two); the paper's fit a column of 3.5 in or a page of 7 in.
SCREEN = Size(9.6, 6.0, 10, 100, columns=5, row=2.2, fixed=True)
PAPER = {"-3.5in.pdf": Size(3.5, 2.4, 7, 300, columns=3, row=1.2),
         "-7in.pdf": Size(7.0, 3.2, 8, 300, columns=6, row=1.55)}


def figure_of(width: float, height: float, dpi: int) -> Any:
    """An empty figure laid out by matplotlib's constrained layout, drawn without a display."""
    from matplotlib.backends.backend_agg import FigureCanvasAgg
    from matplotlib.figure import Figure

    figure = Figure(figsize=(width, height), dpi=dpi, layout="constrained")
    FigureCanvasAgg(figure)
    return figure


def wrapped(text: str, width: float, font: float) -> str:
    """``text`` broken into lines that fit ``width`` inches at ``font`` points (a character
    about 0.55 em)."""
    return "\n".join(textwrap.wrap(text, max(12, int(width * 72 / (0.55 * font)))))


def legend_below(figure: Any, handles: Sequence[Any], labels: Sequence[str], fixed: bool,
                 title: Optional[str] = None) -> Any:
    """A legend across the foot of the figure, in as few rows as its width allows; the panels
    are laid out above it, so that it covers none of their curves. A paper's figure grows by
    its height; a screen's (``fixed``) keeps its size."""
    renderer = figure.canvas.get_renderer()
    room = figure.get_figwidth() * figure.dpi * 0.98
    legend = None
    for columns in range(len(labels), 0, -1):
        if legend is not None:
            legend.remove()
        legend = figure.legend(list(handles), list(labels), loc="lower center", bbox_to_anchor=(0.5, 0.0),
                               ncol=columns, title=title, frameon=False)
        if legend.get_window_extent(renderer).width <= room:
            break
    # Its height and a margin of a line of its text above it.
    needed = (legend.get_window_extent(renderer).height + legend.get_texts()[0].get_fontsize() * figure.dpi / 72
              ) / figure.dpi
    if not fixed:
        figure.set_figheight(figure.get_figheight() + needed)
    share = needed / figure.get_figheight()
    figure.get_layout_engine().set(rect=(0, share, 1, 1 - share))
    return legend


def log_ticks(axes: Any, axis: str, values: List[float], text: Any = None, room: Optional[float] = None) -> None:
    """A log axis whose ticks are ``values``, labelled as they were given (by ``text`` when
    given). With ``room``, the points of text an x axis has, every k-th tick is labelled, k the
    least that keeps the labels apart (or, up to twice that, the least that labels the last)."""
    from matplotlib import rcParams
    from matplotlib.font_manager import FontProperties
    from matplotlib.ticker import FixedLocator, FuncFormatter, NullLocator

    write = text or (lambda value: f"{value:g}")
    step = 1
    if room is not None and len(values) > 1:
        # A label takes about 0.6 em a character, and a space of 1 em between labels.
        size = FontProperties(size=rcParams["xtick.labelsize"]).get_size_in_points()
        widest = max(len(write(value)) for value in values) * 0.6 * size + size
        step = max(1, math.ceil(widest * (len(values) - 1) / room))
        # A step that labels the last value too, so that the axis shows where the sweep ends.
        ending = [k for k in range(step, 2 * step + 1) if (len(values) - 1) % k == 0]
        step = ending[0] if ending else step
    labelled = set(values[::step])
    target = axes.xaxis if axis == "x" else axes.yaxis
    target.set_major_locator(FixedLocator(values))
    target.set_major_formatter(FuncFormatter(lambda value, _position: write(value) if value in labelled else ""))
    target.set_minor_locator(NullLocator())


def round_ticks(low: float, high: float) -> List[float]:
    """Ticks at 1, 2 and 5 times the powers of ten from ``low`` to ``high``."""
    ticks = [m * 10.0 ** e for e in range(math.floor(math.log10(low)), math.ceil(math.log10(high)) + 1)
             for m in (1, 2, 5)]
    inside = [t for t in ticks if low <= t <= high]
    return inside if len(inside) >= 2 else [low, high]


def place_labels(axes: Any, points: List[Tuple[float, float, str]], font: float) -> None:
    """A label beside each point (x, top of its bar, text), raised a line at a time until it
    overlaps no label placed before it, and the y axis raised until every label is inside the
    axes, so that no label covers another nor leaves the plot."""
    figure = axes.get_figure()
    notes = [axes.annotate(text, (x, y), textcoords="offset points", xytext=(4, 3), fontsize=font * 0.85)
             for x, y, text in sorted(points, key=lambda point: (point[0], point[1]))]
    line = font * 1.2
    for _attempt in range(4):
        figure.canvas.draw()
        renderer = figure.canvas.get_renderer()
        placed: List[Any] = []
        for note in notes:
            note.set_position((4, 3))
            for level in range(len(notes) + 1):
                note.set_position((4, 3 + level * line))
                box = note.get_window_extent(renderer)
                if not any(box.overlaps(other) for other in placed):
                    break
            placed.append(box)
        # The top the axes need: each label's top as far below the top as its point is high.
        frame = axes.get_window_extent(renderer)
        low, high = axes.get_ylim()
        needed = high
        for note, box in zip(notes, placed):
            over = box.y1 - frame.y1 + font * figure.dpi / 72 * 0.3
            if over > 0:
                y = note.xy[1]
                rise = box.y1 - axes.transData.transform((note.xy[0], y))[1]
                needed = max(needed, low + (y - low) * frame.height / max(1.0, frame.height - rise - 2))
        if needed <= high * 1.0001:
            return
        axes.set_ylim(low, needed)


def thin_labels(axes: Any) -> None:
    """The x axis's tick labels as drawn, each left blank where it would overlap the last one
    kept (ticks at values that lie close together)."""
    from matplotlib.ticker import FuncFormatter

    figure = axes.get_figure()
    figure.canvas.draw()
    renderer = figure.canvas.get_renderer()
    write = axes.xaxis.get_major_formatter()
    kept, last = set(), None
    for tick in sorted(axes.xaxis.get_major_ticks(), key=lambda tick: tick.get_loc()):
        label = tick.label1
        if not label.get_visible() or not label.get_text():
            continue
        box = label.get_window_extent(renderer)
        if last is None or not box.overlaps(last):
            kept.add(tick.get_loc())
            last = box
    axes.xaxis.set_major_formatter(FuncFormatter(
        lambda value, position: write(value, position) if value in kept else ""))
