"""The report page: the sweep's settings, summary, plots and thumbnails in one HTML file."""

from __future__ import annotations

import base64
import html
import io
import json
import math
import os
from typing import TYPE_CHECKING, Any, Dict, Iterable, List, Optional, Sequence, Tuple

import numpy as np

from .._checks import CONNEXITIES, NOISES
from .._checks import settings as _settings
from .._segment import read_picture, segment
from .measures import boundary_pixels
from .method_summary import methods_section
from .outputs import RUN_FILE_NAME
from .plots import BOOTSTRAP_SEED, PLOT_FILES, PLOTTED, RESAMPLES, amount_title, interval_text
from .table import SETTINGS, TABLE_FILE_NAME

if TYPE_CHECKING:
    from .sweep import Picture

__all__ = ["REPORT_FILE_NAME", "outlined", "page", "strip_settings", "summaries", "three", "thumbnail_strips"]

#: The report page in the output folder.
REPORT_FILE_NAME = "report.html"
# The widest a thumbnail of the report is shown, in pixels; a click shows the picture whole.
_THUMBNAIL_WIDTH = 240


def strip_settings(sweep: Dict[str, Tuple[Any, ...]], strip: Optional[Dict[str, Any]]) -> Dict[str, Any]:
    """The settings of the report's thumbnails, checked as a run takes them."""
    noisy = [model for model in sweep["noise"] if model != "none"]
    chosen = {
        "q": sorted(sweep["q"])[(len(sweep["q"]) - 1) // 2],
        "connexity": sweep["connexity"][0],
        "noise": noisy[-1] if noisy else "none",
        "amount": max(sweep["amount"]) if noisy else 0,
        "occlusions": sweep["occlusions"][0],
        "seed": sweep["seed"][0],
    }
    if strip is not None:
        unknown = sorted(set(strip) - set(SETTINGS))
        if unknown:
            raise ValueError(f"strip: {', '.join(unknown)} is not a setting; the settings are {', '.join(SETTINGS)}")
        chosen.update(strip)
    return _settings(**chosen)


def _data_url(picture: np.ndarray) -> str:
    """A picture at full resolution as a data URL of a PNG."""
    from PIL import Image

    buffer = io.BytesIO()
    Image.fromarray(picture).save(buffer, format="PNG")
    return "data:image/png;base64," + base64.b64encode(buffer.getvalue()).decode("ascii")


def outlined(result: Any) -> np.ndarray:
    """The mean colours with the region boundaries as a white line with a dark edge, which
    shows over any colour; thick enough to survive the thumbnail's shrinking."""
    from scipy.ndimage import binary_dilation

    line = boundary_pixels(result.labels)
    # Each part a pixel wide for every 3 pixels the thumbnail shrinks into one (0 iterations
    # would dilate until nothing changes).
    thickness = max(1, int(result.labels.shape[1] / _THUMBNAIL_WIDTH // 3))
    if thickness > 1:
        line = binary_dilation(line, iterations=thickness - 1)
    edge = binary_dilation(line, iterations=thickness) & ~line
    picture = result.mean.copy()
    picture[edge] = (20, 20, 20)
    picture[line] = (255, 255, 255)
    return picture


def thumbnail_strips(pictures: List[Picture], table: Any, settings: Dict[str, Any], max_pixels: int
                     ) -> List[Tuple[str, List[Tuple[str, str]]]]:
    """Each readable picture's strip: the input, the noisy picture, its segmentation and the
    noiseless one, each with region boundaries drawn over the mean colours, and their numbers."""
    failed = set(table.loc[table["error"] != "", "picture"]) - set(table.loc[table["error"] == "", "picture"])
    strips = []
    for picture in pictures:
        if picture.name in failed:
            continue
        image = read_picture(picture.file, max_pixels=max_pixels)
        noisy = segment(image, **settings)
        clean = segment(image, settings["q"], connexity=settings["connexity"], occlusions=settings["occlusions"])
        numbers = _strip_numbers(table, picture.name, settings)
        strips.append((picture.name, [
            (_data_url(image), f"input, {image.shape[1]} x {image.shape[0]}"),
            (_data_url(noisy.noisy), f"{settings['noise']} noise, amount {settings['amount']}"),
            (_data_url(outlined(noisy)), f"{noisy.regions} regions{numbers}"),
            (_data_url(outlined(clean)), f"without noise: {clean.regions} regions"),
        ]))
    return strips


def _strip_numbers(table: Any, name: str, settings: Dict[str, Any]) -> str:
    """The agreement of the strip's run, from its row when the sweep has it."""
    row = table[(table["picture"] == name) & (table["error"] == "")]
    for setting, value in settings.items():
        row = row[row[setting] == value]
    if row.empty:
        return ""
    first = row.iloc[0]
    return (f"; VI {three(first['vi_split'] + first['vi_merge'])} bits, boundary F {three(first['boundary_f'])}, "
            f"against the {first['reference']} reference")


def three(value: Any) -> str:
    """A number with three significant digits, in plain notation (12 300, 0.0412)."""
    if value is None or isinstance(value, float) and math.isnan(value):
        return ""
    if isinstance(value, (int, np.integer)) and not isinstance(value, bool):
        value = float(value)
    if not isinstance(value, float):
        return str(value)
    if value == 0:
        return "0"
    places = 2 - math.floor(math.log10(abs(value)))
    rounded = round(value, places)
    # Rounding can reach the next power of ten: 9.996 is 10.0.
    if rounded != 0 and math.floor(math.log10(abs(rounded))) > math.floor(math.log10(abs(value))):
        places -= 1
    return f"{value:.{max(places, 0)}f}" if places > 0 else f"{round(value, places):.0f}"


_STYLE = """
body { font-family: sans-serif; margin: 2em; color: #222; max-width: 1200px; }
table { border-collapse: collapse; margin: 1em 0; font-variant-numeric: tabular-nums; }
th, td { border: 1px solid #bbb; padding: 0.25em 0.6em; text-align: right; }
th { background: #eee; } td.text, th.text { text-align: left; }
table.sortable th { cursor: pointer; } table.sortable th[data-order="ascending"]::after { content: " \\25B2"; }
table.sortable th[data-order="descending"]::after { content: " \\25BC"; }
figure { margin: 1.5em 0; } figure img { max-width: 100%; border: 1px solid #ddd; }
figure.plot { margin: 1em 0 2em; } figure.plot h3 { font-size: 1.05em; }
.panels .row { display: flex; flex-wrap: wrap; gap: 0.5em; }
svg.panel { border: 1px solid #ddd; background: #fff; } svg.panel text { font: 11px sans-serif; fill: #222; }
svg.panel .tick { stroke: #999; } svg.panel .frame { fill: none; stroke: #555; }
.nothing { color: #555; font-style: italic; }
.strip { display: flex; gap: 0.5em; flex-wrap: wrap; } .strip figure { margin: 0.5em 0; max-width: 240px; }
.strip img { width: 240px; cursor: zoom-in; image-rendering: auto; }
.strip figcaption, figcaption { font-size: 0.9em; color: #555; }
.failed { color: #a00; } .filters fieldset { display: inline-block; margin: 0 1em 0.5em 0; }
#viewer { position: fixed; inset: 0; background: rgba(0, 0, 0, 0.85); display: flex; flex-direction: column;
  align-items: center; justify-content: center; color: #fff; cursor: zoom-out; overflow: auto; }
#viewer[hidden] { display: none; } #viewer img { max-width: none; image-rendering: pixelated; }
[hidden] { display: none !important; }
"""

# The plots drawn from the runs the filters choose, as SVG: the mean of each point with its
# points and its band (the bootstrap from a fixed stream, or the least and the most).
_PLOT_SCRIPT = """
const plotData = JSON.parse(document.getElementById("plot-data").textContent);
const runs = plotData.runs.map(row => Object.fromEntries(plotData.columns.map((name, i) => [name, row[i]])));
const SVG = "http://www.w3.org/2000/svg";
const COLOURS = ["#1f77b4", "#ff7f0e", "#2ca02c", "#d62728", "#9467bd", "#8c564b"];

function node(name, attributes, parent, text) {
  const element = document.createElementNS(SVG, name);
  for (const [key, value] of Object.entries(attributes)) element.setAttribute(key, value);
  if (text !== undefined) element.textContent = text;
  if (parent) parent.appendChild(element);
  return element;
}
function least(values) { return values.reduce((a, b) => Math.min(a, b), Infinity); }
function most(values) { return values.reduce((a, b) => Math.max(a, b), -Infinity); }
function distinct(values) { return Array.from(new Set(values)).sort((a, b) => a - b); }
// A stream of uniform numbers in [0, 1) from a 32-bit seed, the same in every browser.
function stream(seed) {
  let state = seed >>> 0;
  return () => {
    state = (state + 0x6D2B79F5) >>> 0;
    let t = Math.imul(state ^ (state >>> 15), state | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}
function percentile(sorted, p) {
  const place = p / 100 * (sorted.length - 1), low = Math.floor(place), high = Math.ceil(place);
  return sorted[low] + (sorted[high] - sorted[low]) * (place - low);
}
// The mean of the values and the band around it; each point draws from a fresh stream, so
// that a point's band does not depend on what else is drawn.
function band(values) {
  const n = values.length, mean = values.reduce((a, b) => a + b, 0) / n;
  if (plotData.interval === "range" || n < 2) return {mean, low: least(values), high: most(values), n};
  const random = stream(plotData.seed), means = new Float64Array(plotData.resamples);
  for (let r = 0; r < means.length; r++) {
    let sum = 0;
    for (let i = 0; i < n; i++) sum += values[Math.floor(random() * n)];
    means[r] = sum / n;
  }
  means.sort();
  return {mean, low: percentile(means, 2.5), high: percentile(means, 97.5), n};
}
// The points of a curve: the runs grouped by x, each group's mean and band of y.
function curve(chosen, x, y) {
  const groups = new Map();
  for (const run of chosen) {
    if (run[y] === null) continue;
    if (!groups.has(run[x])) groups.set(run[x], []);
    groups.get(run[x]).push(run[y]);
  }
  return Array.from(groups, ([at, values]) => Object.assign({x: at}, band(values))).sort((a, b) => a.x - b.x);
}
function nText(counts) {
  if (!counts.length) return "no runs";
  const low = least(counts), high = most(counts);
  return low === high ? `n = ${low}` : `n = ${low}\u2013${high}`;
}
function number(value) { return String(+value.toPrecision(6)); }
function linearTicks(low, high) {
  const rough = (high - low) / 5 || 1, power = 10 ** Math.floor(Math.log10(rough));
  const step = [1, 2, 5, 10].map(m => m * power).find(s => s >= rough);
  const ticks = [];
  for (let v = Math.ceil(low / step) * step; v <= high + step * 1e-9; v += step) ticks.push(+v.toPrecision(12));
  return ticks;
}
function logTicks(low, high) {
  const ticks = [];
  for (let e = Math.floor(Math.log10(low)); e <= Math.ceil(Math.log10(high)); e++)
    for (const m of [1, 2, 5]) if (m * 10 ** e >= low && m * 10 ** e <= high) ticks.push(+(m * 10 ** e).toPrecision(12));
  return ticks.length >= 2 ? ticks : [low, high];
}
function scale(low, high, from, to, log) {
  const f = log ? Math.log10 : v => v, a = f(low), b = f(high);
  return v => from + (f(v) - a) / ((b - a) || 1) * (to - from);
}
// One panel: its axes with labelled ticks, each curve's band, mean line and points (or, for
// kind "points", a point per x with its bar and name), and a legend giving each curve's n.
function panel(layout, counts) {
  const width = layout.width || 330, plotHeight = 200, left = 56, right = 14, top = 24, bottom = 40;
  const svg = node("svg", {class: "panel", width, height: top + plotHeight + bottom + 16 * (layout.curves.length + 1)});
  const xs = layout.curves.flatMap(c => c.points.map(p => p.x));
  // The panels of a figure share their y range, so that they compare at a glance.
  const ys = layout.yRange || layout.curves.flatMap(c => c.points.flatMap(p => [p.low, p.high]));
  node("text", {x: left + (width - left - right) / 2, y: 15, "text-anchor": "middle", class: "title"}, svg, layout.title);
  if (!xs.length) {
    node("text", {x: left, y: top + 40, class: "nothing"}, svg, "no run chosen");
    return svg;
  }
  let [xLow, xHigh, yLow, yHigh] = [least(xs), most(xs), least(ys), most(ys)];
  if (layout.xLog) { xLow /= 1.25; xHigh *= 1.25; }
  else { const pad = (xHigh - xLow) * 0.04 || 1; xLow -= pad; xHigh += pad; }
  if (layout.yLog) { yLow /= 1.3; yHigh *= 1.3; }
  else {
    if (layout.yFromZero) yLow = 0;
    const pad = (yHigh - yLow) * 0.06 || 0.5;
    if (!layout.yFromZero) yLow -= pad;
    yHigh += pad;
  }
  const X = scale(xLow, xHigh, left, width - right, layout.xLog);
  const Y = scale(yLow, yHigh, top + plotHeight, top, layout.yLog);
  node("rect", {class: "frame", x: left, y: top, width: width - left - right, height: plotHeight}, svg);
  const xTicks = (layout.xTicks || linearTicks(xLow, xHigh)).filter(v => v >= xLow && v <= xHigh);
  const yTicks = (layout.yLog ? logTicks(yLow, yHigh) : linearTicks(yLow, yHigh)).filter(v => v >= yLow && v <= yHigh);
  const xAxis = node("g", {class: "x-ticks"}, svg), yAxis = node("g", {class: "y-ticks"}, svg);
  for (const v of xTicks) {
    node("line", {class: "tick", x1: X(v), x2: X(v), y1: top + plotHeight, y2: top + plotHeight + 4}, xAxis);
    node("text", {x: X(v), y: top + plotHeight + 15, "text-anchor": "middle"}, xAxis, (layout.xText || number)(v));
  }
  for (const v of yTicks) {
    node("line", {class: "tick", x1: left - 4, x2: left, y1: Y(v), y2: Y(v)}, yAxis);
    node("text", {x: left - 6, y: Y(v) + 4, "text-anchor": "end"}, yAxis, number(v));
  }
  node("text", {x: left + (width - left - right) / 2, y: top + plotHeight + 32, "text-anchor": "middle",
                class: "x-label"}, svg, layout.xLabel);
  node("text", {x: 12, y: top + plotHeight / 2, "text-anchor": "middle", class: "y-label",
                transform: `rotate(-90 12 ${top + plotHeight / 2})`}, svg, layout.yLabel);
  const legendTop = top + plotHeight + bottom + 12;
  node("text", {x: left, y: legendTop}, svg, layout.legend);
  layout.curves.forEach((c, index) => {
    const own = c.points.map(p => p.n);
    counts.push(...own);
    const group = node("g", {class: "curve", "data-label": c.label, "data-n": nText(own),
                             "data-x": JSON.stringify(c.points.map(p => p.x)),
                             "data-means": JSON.stringify(c.points.map(p => p.mean)),
                             "data-lows": JSON.stringify(c.points.map(p => p.low)),
                             "data-highs": JSON.stringify(c.points.map(p => p.high))}, svg);
    if (c.kind === "points") {
      for (const p of c.points) {
        node("line", {x1: X(p.x), x2: X(p.x), y1: Y(p.low), y2: Y(p.high), stroke: c.colour}, group);
        node("circle", {cx: X(p.x), cy: Y(p.mean), r: 3.5, fill: c.colour}, group);
        node("text", {x: X(p.x) + 6, y: Y(p.mean) - 5}, group, p.name);
      }
    } else {
      const outline = c.points.map(p => `${X(p.x)},${Y(p.high)}`).concat(
        c.points.slice().reverse().map(p => `${X(p.x)},${Y(p.low)}`));
      node("polygon", {points: outline.join(" "), fill: c.colour, "fill-opacity": 0.18}, group);
      node("polyline", {points: c.points.map(p => `${X(p.x)},${Y(p.mean)}`).join(" "), fill: "none",
                        stroke: c.colour, "stroke-width": 1.5}, group);
      for (const p of c.points) node("circle", {cx: X(p.x), cy: Y(p.mean), r: 2.5, fill: c.colour}, group);
    }
    const y = legendTop + 16 * (index + 1);
    node("line", {x1: left, x2: left + 18, y1: y - 4, y2: y - 4, stroke: c.colour, "stroke-width": 2}, svg);
    node("text", {x: left + 24, y}, svg, `${c.label} (${nText(own)})`);
  });
  return svg;
}
function noiseColour(model) { return COLOURS[(plotData.noises.indexOf(model) + COLOURS.length - 1) % COLOURS.length]; }
// Every plot again from the runs of the chosen Qs, noise models and pictures.
function drawPlots(chosen) {
  const base = runs.filter(run => chosen.q.has(run.q) && chosen.picture.has(run.picture));
  const qText = new Map(runs.map(run => [run.qv, run.q]));
  document.querySelectorAll("figure.plot").forEach(figure => {
    const panels = figure.querySelector(".panels"), counts = [];
    panels.textContent = "";
    const row = () => node("div", {}, null);
    const name = figure.dataset.plot;
    if (name === "regions-vs-q") {
      const clean = chosen.noise.has("none") ? base.filter(run => run.noise === "none") : [];
      const curves = plotData.connexities.filter(c => clean.some(run => run.connexity === c)).map((c, index) => ({
        label: c, colour: COLOURS[index], points: curve(clean.filter(run => run.connexity === c), "qv", "regions")}));
      panels.appendChild(panel({title: "Region count against Q, without noise", xLog: true, yLog: true,
                                xTicks: distinct(clean.map(run => run.qv)), xText: v => qText.get(v) || number(v),
                                xLabel: "Q (log scale)", yLabel: "regions (log scale)", legend: "connexity",
                                curves, width: 480}, counts));
    } else if (name === "time-per-megapixel") {
      const timed = base.filter(run => chosen.noise.has(run.noise));
      const pictures = Array.from(new Set(timed.map(run => run.picture))).sort();
      const points = pictures.map(picture => {
        const own = timed.filter(run => run.picture === picture);
        return Object.assign({x: own[0].megapixels, name: picture}, band(own.map(run => run.per_megapixel)));
      });
      panels.appendChild(panel({title: "Segmentation time per megapixel, by picture", xLog: true, yFromZero: true,
                                xTicks: distinct(points.map(p => p.x)), xText: v => String(+v.toPrecision(3)),
                                xLabel: "picture size (megapixels, log scale)", yLabel: "seconds per megapixel",
                                legend: "", curves: points.length ? [{label: "pictures", colour: COLOURS[0],
                                kind: "points", points}] : [], width: 480}, counts));
    } else {
      const measure = figure.dataset.measure, title = figure.dataset.title;
      const models = plotData.noises.filter(m => m !== "none" && chosen.noise.has(m) && base.some(r => r.noise === m));
      const units = Array.from(new Set(models.map(m => plotData.units[m])));
      const qs = distinct(base.filter(run => run.noise !== "none").map(run => run.qv));
      if (!units.length || !qs.length) {
        node("p", {}, panels, "no noise model chosen, or no noisy run at the chosen Qs and pictures").setAttribute(
          "class", "nothing");
      }
      const rows = units.map(unit => [unit, qs.map(q => {
        const atQ = base.filter(run => run.qv === q);
        const start = atQ.filter(run => run.noise === "none");
        const curves = models.filter(m => plotData.units[m] === unit && atQ.some(run => run.noise === m)).map(m => ({
          label: m, colour: noiseColour(m), points: curve(atQ.filter(run => run.noise === m).concat(start), "amount",
                                                          measure)}));
        return {title: `Q = ${qText.get(q)}`, xLabel: unit, yLabel: title, legend: "noise", curves,
                xTicks: distinct(curves.flatMap(c => c.points.map(p => p.x)))};
      })]);
      const ys = rows.flatMap(([, layouts]) => layouts.flatMap(layout => layout.curves.flatMap(
        c => c.points.flatMap(p => [p.low, p.high]))));
      for (const [unit, layouts] of rows) {
        const line = panels.appendChild(document.createElement("div"));
        line.className = "row";
        line.dataset.unit = unit;
        layouts.forEach((layout, index) => {
          const drawn = line.appendChild(panel(Object.assign(layout, {yRange: ys.length ? [least(ys), most(ys)] : null}),
                                               counts));
          drawn.dataset.panelQ = qText.get(qs[index]);
        });
      }
    }
    figure.querySelector(".n").textContent = `n runs per point: ${nText(counts)}.`;
  });
}
"""

# Filters, sortable tables and the picture viewer; nothing is fetched.
_SCRIPT = """
function applyFilters() {
  const chosen = {};
  document.querySelectorAll("fieldset[data-key]").forEach(group => {
    chosen[group.dataset.key] = new Set(Array.from(group.querySelectorAll("input:checked"), input => input.value));
  });
  document.querySelectorAll("[data-q], [data-noise], [data-picture]").forEach(element => {
    element.hidden = Object.keys(chosen).some(key => element.dataset[key] !== undefined &&
                                                     !chosen[key].has(element.dataset[key]));
  });
  if (typeof drawPlots === "function") drawPlots(chosen);
  summarise(chosen);
}
// Three significant digits, as the tables are written: ties go to the even digit.
function evenRound(scaled) {
  return Math.abs(scaled % 1) === 0.5 ? 2 * Math.round(scaled / 2) : Math.round(scaled);
}
function three(value) {
  if (value === null || Number.isNaN(value)) return "";
  if (value === 0) return "0";
  const digit = x => Math.floor(Math.log10(Math.abs(x)));
  let places = 2 - digit(value);
  const roundTo = p => p >= 0 ? evenRound(value * 10 ** p) / 10 ** p : evenRound(value / 10 ** -p) * 10 ** -p;
  const rounded = roundTo(places);
  if (rounded !== 0 && digit(rounded) > digit(value)) places -= 1;
  return places > 0 ? roundTo(places).toFixed(places) : roundTo(places).toFixed(0);
}
// The summary's means again over the chosen pictures' runs; as written when every picture is chosen.
const summaryElement = document.getElementById("summary-data");
const summaryData = summaryElement ? JSON.parse(summaryElement.textContent) : null;
const summaryRows = Array.from(document.querySelectorAll("#summary tbody tr"), row => ({
  row, written: Array.from(row.cells, cell => [cell.textContent, cell.dataset.value])}));
function summarise(chosen) {
  if (!summaryData) return;
  const keys = summaryData.keys.length;
  const every = summaryData.pictures.every(name => chosen.picture.has(name));
  summaryRows.forEach(({row, written}) => {
    const cells = Array.from(row.cells);
    if (every) {
      cells.forEach((cell, i) => { [cell.textContent, cell.dataset.value] = written[i]; });
      return;
    }
    const group = written.slice(0, keys).map(([_text, value]) => value);
    const runs = summaryData.runs.filter(run => chosen.picture.has(run[0]) &&
                                                group.every((value, i) => run[i + 1] === value));
    if (!runs.length) row.hidden = true;
    cells[keys].textContent = cells[keys].dataset.value = String(runs.length);
    summaryData.measures.forEach((_name, j) => {
      const values = runs.map(run => run[1 + keys + j]).filter(value => value !== null);
      const mean = values.length ? values.reduce((a, b) => a + b, 0) / values.length : null;
      const cell = cells[keys + 1 + j];
      cell.textContent = three(mean);
      cell.dataset.value = mean === null ? "nan" : String(mean);
    });
  });
}
document.querySelectorAll("fieldset[data-key] input").forEach(input => input.addEventListener("change", applyFilters));
applyFilters();
document.querySelectorAll("table.sortable").forEach(table => {
  table.querySelectorAll("th").forEach((header, column) => header.addEventListener("click", () => {
    const ascending = header.dataset.order !== "ascending";
    table.querySelectorAll("th").forEach(other => delete other.dataset.order);
    header.dataset.order = ascending ? "ascending" : "descending";
    const body = table.tBodies[0];
    const value = row => row.cells[column].dataset.value;
    Array.from(body.rows).sort((a, b) => {
      const x = parseFloat(value(a)), y = parseFloat(value(b));
      const order = !isNaN(x) && !isNaN(y) ? x - y : value(a).localeCompare(value(b));
      return ascending ? order : -order;
    }).forEach(row => body.appendChild(row));
  }));
});
const viewer = document.getElementById("viewer");
document.querySelectorAll(".strip img").forEach(image => image.addEventListener("click", () => {
  viewer.querySelector("img").src = image.src;
  viewer.querySelector("p").textContent = image.alt;
  viewer.hidden = false;
}));
viewer.addEventListener("click", () => { viewer.hidden = true; });
document.addEventListener("keydown", event => { if (event.key === "Escape") viewer.hidden = true; });
"""


def _keys(table: Any) -> List[str]:
    """The settings a summary keeps apart: Q, the connexity and occlusion mode when swept, noise, amount."""
    keys = ["q"]
    keys += [name for name in ("connexity", "occlusions") if table[name].nunique() > 1]
    return keys + ["noise", "amount"]


# The summary's measures, with their headers.
_SUMMARISED = (("regions", "regions"), ("vi_split", "VI split"), ("vi_merge", "VI merge"),
               ("adapted_rand_error", "adapted Rand error"), ("boundary_f", "boundary F"),
               ("seconds_segmentation", "seconds"))


def summaries(table: Any) -> Tuple[Any, Any]:
    """Means of the region count and the main measures per Q (connexity and occlusion mode when
    swept), noise model and amount: over every picture, and for each picture. None when no run
    succeeded."""
    good = table[table["error"] == ""]
    if good.empty:
        return None, None
    keys = _keys(good)
    columns = [name for name, _ in _SUMMARISED]
    order = {model: place for place, model in enumerate(NOISES)}

    def summary(by: List[str]) -> Any:
        grouped = good.groupby(by, sort=False)
        result = grouped[columns].mean()
        result.insert(0, "runs", grouped.size())
        return result.reset_index().sort_values(
            by, key=lambda c: c.map(order) if c.name == "noise" else c, kind="stable")

    return summary(keys), summary(["picture"] + keys)


def _summary_data(table: Any, keys: List[str]) -> str:
    """The runs the summary's means are taken over, as JSON that can stand inside a script element:
    each run's picture, its settings as the summary's cells hold them, and its measures."""
    good = table[table["error"] == ""]
    measures = [name for name, _ in _SUMMARISED]

    def value(number: Any) -> Any:
        number = float(number)
        return None if math.isnan(number) else number

    # Each setting written as the summary's cells write it, column by column so that types hold.
    settings = zip(*[[str(v) for v in good[key].tolist()] for key in keys]) if keys else iter(())
    runs = [[_page_text(picture), *setting, *[value(v) for v in numbers]]
            for picture, setting, numbers in zip(good["picture"], settings, good[measures].itertuples(index=False))]
    data = {"keys": keys, "measures": measures, "pictures": sorted({run[0] for run in runs}), "runs": runs}
    # No "<" in the text, so that nothing in it can end the script element.
    return json.dumps(data, ensure_ascii=True, allow_nan=False).replace("<", "\\u003c")


def _html_table(header: Sequence[str], rows: Iterable[Sequence[Any]], attributes: str = "",
                filters: Sequence[Tuple[int, str]] = ()) -> str:
    """A sortable table; ``filters`` gives the columns whose values the page's filters choose rows by."""
    q_column = next((index for index, key in filters if key == "q"), -1)

    def cell(tag: str, value: Any, column: int = -1) -> str:
        # Q is written as it was given; the measures with three significant digits.
        text = (f"{value:g}" if column == q_column else three(float(value))) \
            if isinstance(value, (float, np.floating)) else str(value)
        kind = ' class="text"' if isinstance(value, str) else ""
        full = "" if tag == "th" else f' data-value="{html.escape(str(value))}"'
        return f"<{tag}{kind}{full}>{html.escape(text)}</{tag}>"

    head = "".join(cell("th", name) for name in header)
    body = []
    for row in rows:
        row = list(row)
        data = "".join(f' data-{key}="{html.escape(_filter_value(key, row[index]))}"' for index, key in filters)
        body.append(f"<tr{data}>" + "".join(cell("td", value, column) for column, value in enumerate(row)) + "</tr>\n")
    return (f'<table class="sortable"{attributes}>\n<thead><tr>{head}</tr></thead>\n<tbody>\n{"".join(body)}'
            "</tbody>\n</table>\n")


def _filter_value(key: str, value: Any) -> str:
    return f"{float(value):g}" if key == "q" else str(value)


def _links(name: str) -> str:
    """Links to a plot's files beside the page."""
    labels = {".png": "PNG", ".svg": "SVG", "-3.5in.pdf": "PDF 3.5 in", "-7in.pdf": "PDF 7 in"}
    files = [(name + suffix, label) for suffix, label in labels.items() if name + suffix in PLOT_FILES]
    return ", ".join(f'<a href="{html.escape(file)}">{label}</a>' for file, label in files)


def _filters(table: Any, pictures: List[Picture]) -> str:
    groups = [("q", "Q", [f"{q:g}" for q in sorted(table["q"].unique())]),
              ("noise", "noise", [m for m in NOISES if m in set(table["noise"])]),
              ("picture", "picture", [p.name for p in pictures])]
    parts = ['<div class="filters">\n']
    for key, title, values in groups:
        boxes = "".join(f'<label><input type="checkbox" value="{html.escape(v)}" checked> {html.escape(v)}</label> '
                        for v in values)
        parts.append(f'<fieldset data-key="{key}"><legend>{title}</legend>{boxes}</fieldset>\n')
    parts.append("</div>\n")
    return "".join(parts)


def _provenance(record: Dict[str, Any]) -> List[Tuple[str, str]]:
    machine = record.get("machine", {})
    memory = machine.get("memory_bytes")
    git = record.get("git")
    versions = ", ".join(f"{name} {version}" for name, version in record.get("versions", {}).items() if version)
    return [
        ("QELT", str(record.get("qelt"))),
        ("call", " ".join(record.get("call", []))),
        ("started", str(record.get("started"))),
        ("machine", f"{machine.get('processor')}, {machine.get('cores')} cores"
                    + (f", {memory / 2**30:.1f} GiB" if memory else "") + f", {machine.get('system')}"),
        ("load", str(record.get("load"))),
        ("versions", versions),
        ("git commit", "not run from a checkout" if not git else
         git["commit"] + (" with changes not committed" if git.get("changed") else "")),
    ]


def page(table: Any, sweep: Dict[str, Tuple[Any, ...]], pictures: List[Picture], plots: List[Any],
         strips: List[Tuple[str, List[Tuple[str, str]]]], strip: Dict[str, Any], record: Dict[str, Any],
         out: str) -> str:
    """The report page: provenance, settings, tables, plots and pictures, all within the one
    file, with filters by Q, noise model and picture. Other methods' runs are compared in a
    section of their own; the rest of the page is QELT's runs."""
    methods = methods_section(table)
    if "method" in table:
        table = table[table["method"] == "qelt"]
    failed = table[table["error"] != ""]
    reference = "ground-truth label maps" if any(p.truths for p in pictures) else \
        "the same picture and settings without noise"
    settings = [
        ("pictures", ", ".join(picture.name for picture in pictures)),
        ("Q", ", ".join(f"{q:g}" for q in sweep["q"])),
        ("connexity", ", ".join(sweep["connexity"])),
        ("noise", ", ".join(sweep["noise"])),
        ("amount", ", ".join(str(a) for a in sweep["amount"]) + " (amount 0 is the noiseless run, noise none)"),
        ("occlusions", ", ".join(sweep["occlusions"])),
        ("seeds", ", ".join(str(s) for s in sweep["seed"])),
        ("reference", reference),
        ("runs", f"{len(table)} ({record['ran']} run now, {len(table) - record['ran']} kept from before"
                 + (f", {record['rerun_changed']} run again as their picture, truth map or kept files changed"
                    if record.get("rerun_changed") else "") + f"), {len(failed)} failed"),
        ("time", f"{record['seconds']:.1f} s"),
    ]
    parts = [f"<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
             f"<title>QELT experiment</title>\n<style>{_STYLE}</style>\n</head>\n<body>\n<h1>QELT experiment</h1>\n",
             f'<p>Files: <a href="{TABLE_FILE_NAME}">{TABLE_FILE_NAME}</a>, '
             f'<a href="{RUN_FILE_NAME}">{RUN_FILE_NAME}</a>; each plot as PNG, SVG and PDF (3.5 and 7 in) '
             "beside this page.</p>\n",
             "<h2>Sweep</h2>\n", _plain_table(settings),
             "<h2>Provenance</h2>\n", _plain_table(_provenance(record)),
             "<h2>Filters</h2>\n<p>Choose the Q, noise models and pictures shown below. The plots are drawn "
             "again from the runs chosen, the summary's means are taken again over the pictures chosen, and the "
             "tables and pictures hide what is not chosen.</p>\n", _filters(table, pictures), methods]
    overall, per_picture = summaries(table)
    names = {name: title for name, title in _SUMMARISED}
    if overall is None:
        parts.append('<h2>Summary</h2>\n<p class="failed">No run succeeded.</p>\n')
    else:
        keys = _keys(table[table["error"] == ""])
        header = [name if name != "q" else "Q" for name in keys] + ["n (runs)"] + [names[n] for n, _ in _SUMMARISED]
        filtered = [(keys.index("q"), "q"), (keys.index("noise"), "noise")]
        parts.append("<h2>Summary</h2>\n<p>Means over the chosen pictures and the seeds of each Q, noise model and "
                     "amount (three significant digits; click a header to sort).</p>\n")
        parts.append(_html_table(header, overall.itertuples(index=False), ' id="summary"', filtered))
        parts.append(f'<script type="application/json" id="summary-data">{_summary_data(table, keys)}</script>\n')
        parts.append("<h2>Per picture</h2>\n<p>Means over the seeds of each picture, Q, noise model and amount.</p>\n")
        parts.append(_html_table(["picture"] + header, per_picture.itertuples(index=False), ' id="per-picture"',
                                 [(0, "picture")] + [(index + 1, key) for index, key in filtered]))
    if not failed.empty:
        parts.append('<h2 class="failed">Failed runs</h2>\n')
        parts.append(_plain_table(failed[["picture", "error"]].drop_duplicates().itertuples(index=False),
                                  ("picture", "error")))
    parts.append(_plots_section(table, plots, record.get("interval", "bootstrap"), record.get("load", "")))
    parts.append(f"<h2>Pictures</h2>\n<p>At Q = {strip['q']:g}, {html.escape(strip['connexity'])}, occlusions "
                 f"{html.escape(strip['occlusions'])}, seed {strip['seed']}. Boundaries are white with a dark edge. "
                 "Click a picture to see it whole.</p>\n")
    for name, thumbnails in strips:
        parts.append(f"<section data-picture=\"{html.escape(name)}\"><h3>{html.escape(name)}</h3>\n"
                     "<div class=\"strip\">\n")
        for url, caption in thumbnails:
            parts.append(f'<figure><img src="{url}" alt="{html.escape(name)}: {html.escape(caption)}">'
                         f"<figcaption>{html.escape(caption)}</figcaption></figure>\n")
        parts.append("</div></section>\n")
    parts.append('<div id="viewer" hidden><img alt=""><p></p></div>\n')
    parts.append(f"<script>{_PLOT_SCRIPT}{_SCRIPT}</script>\n</body>\n</html>\n")
    return "".join(parts)


_HEADINGS = {"regions-vs-q": "Region count against Q", "time-per-megapixel": "Segmentation time per megapixel"}
# What each plot of the page shows, before the n of its points.
_PAGE_CAPTIONS = {
    "regions-vs-q": "Region count against Q, on log axes whose ticks are the Qs, one line per connexity, from the "
                    "noiseless runs of the chosen Qs and pictures (none when the noise filter leaves out none): "
                    "{interval} over the pictures, seeds and occlusion modes.",
    "agreement": "{title}: one row of panels per unit of amount, one panel per chosen Q, "
                 "one curve per chosen noise model, starting from the noiseless runs at amount 0: {interval} over "
                 "the chosen pictures, seeds, connexities and occlusion modes.",
    "time-per-megapixel": "Seconds per megapixel of the segmentation (its stages from the grid to the painting), "
                          "one point per chosen picture, labelled with its name: {interval} over its runs at the "
                          "chosen Qs and noise models. Timed with {load}.",
}


def _page_text(text: str) -> str:
    """A name as the page holds it: a lone surrogate (a byte that is not UTF-8) as its \\u escape, as the page is written."""
    return text.encode("utf-8", "backslashreplace").decode("utf-8")


def _plot_data(table: Any, interval: str) -> str:
    """The runs the page's plots are drawn from, as JSON that can stand inside a script element."""
    good = table[table["error"] == ""]
    columns = ["picture", "q", "qv", "connexity", "noise", "amount", "regions", *[m for m, _ in PLOTTED],
               "megapixels", "per_megapixel"]

    def value(number: Any) -> Any:
        number = float(number)
        return None if math.isnan(number) else number

    rows = []
    for run in good.itertuples(index=False):
        megapixels = run.width * run.height / 1e6
        rows.append([_page_text(run.picture), f"{run.q:g}", float(run.q), run.connexity, run.noise, int(run.amount),
                     value(run.regions), *[value(getattr(run, m)) for m, _ in PLOTTED], megapixels,
                     value(run.seconds_segmentation / megapixels)])
    data = {"interval": interval, "resamples": RESAMPLES, "seed": BOOTSTRAP_SEED, "noises": list(NOISES),
            "connexities": list(CONNEXITIES), "units": {m: amount_title(m) for m in NOISES if m != "none"},
            "columns": columns, "runs": rows}
    # No "<" in the text, so that nothing in it can end the script element.
    return json.dumps(data, ensure_ascii=True, allow_nan=False).replace("<", "\\u003c")


def _plots_section(table: Any, plots: List[Any], interval: str, load: str) -> str:
    """The plots, drawn in the page from the runs the filters choose, with the paper figures' files."""
    if not plots:
        return ""
    titles = dict(PLOTTED)
    parts = ["<h2>Plots</h2>\n<p>Drawn in this page from the runs the filters choose; choosing other Qs, noise "
             "models or pictures draws them again, means, bands and n included. The bootstrap here draws from a "
             "stream of the page's own, so its bands may differ slightly from those of the files. The files "
             "beside this page are the figures for a paper: every picture pooled, as their captions say.</p>\n"]
    for plot in plots:
        attributes = f' data-plot="{html.escape(plot.name)}"'
        if plot.name.startswith("agreement-"):
            measure = plot.name[len("agreement-"):].replace("-", "_")
            title = titles[measure]
            attributes += f' data-measure="{measure}" data-title="{html.escape(title)}"'
            heading = f"{title[0].upper()}{title[1:]} against the noise amount"
            what = _PAGE_CAPTIONS["agreement"].format(title=heading, interval=interval_text(interval))
        else:
            heading = _HEADINGS[plot.name]
            what = _PAGE_CAPTIONS[plot.name].format(interval=interval_text(interval), load=load or "an unknown load")
        parts.append(f'<figure class="plot"{attributes}><h3>{html.escape(heading)}</h3><div class="panels"></div>'
                     f'<figcaption>{html.escape(what)} '
                     f'<span class="n"></span> Figure for a paper: {_links(plot.name)}.</figcaption></figure>\n')
    parts.append(f'<script type="application/json" id="plot-data">{_plot_data(table, interval)}</script>\n')
    return "".join(parts)


def _plain_table(rows: Iterable[Sequence[Any]], header: Sequence[str] = ("", "")) -> str:
    body = "".join("<tr>" + "".join(f'<td class="text">{html.escape(str(value))}</td>' for value in row) + "</tr>\n"
                   for row in rows)
    head = "" if not any(header) else "<tr>" + "".join(f'<th class="text">{html.escape(h)}</th>' for h in header) \
        + "</tr>\n"
    return f"<table>\n{head}{body}</table>\n"
