"""The report page: the sweep's settings, summary, plots and thumbnails in one HTML file."""

from __future__ import annotations

import base64
import html
import io
import math
import os
from typing import TYPE_CHECKING, Any, Dict, Iterable, List, Optional, Sequence, Tuple

import numpy as np

from .._checks import NOISES
from .._checks import settings as _settings
from .._segment import read_picture, segment
from .measures import boundary_pixels
from .outputs import RUN_FILE_NAME
from .plots import PLOT_FILES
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
.plots { display: flex; flex-wrap: wrap; gap: 1em; } .plots figure { margin: 0.5em 0; max-width: 640px; }
.strip { display: flex; gap: 0.5em; flex-wrap: wrap; } .strip figure { margin: 0.5em 0; max-width: 240px; }
.strip img { width: 240px; cursor: zoom-in; image-rendering: auto; }
.strip figcaption, figcaption { font-size: 0.9em; color: #555; }
.failed { color: #a00; } .filters fieldset { display: inline-block; margin: 0 1em 0.5em 0; }
#viewer { position: fixed; inset: 0; background: rgba(0, 0, 0, 0.85); display: flex; flex-direction: column;
  align-items: center; justify-content: center; color: #fff; cursor: zoom-out; overflow: auto; }
#viewer[hidden] { display: none; } #viewer img { max-width: none; image-rendering: pixelated; }
[hidden] { display: none !important; }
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
}
document.querySelectorAll("fieldset[data-key] input").forEach(input => input.addEventListener("change", applyFilters));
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
    file, with filters by Q, noise model and picture."""
    failed = table[table["error"] != ""]
    reference = "ground-truth label maps" if any(p.truth for p in pictures) else \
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
             "<h2>Filters</h2>\n<p>Choose the Q, noise models and pictures shown below. The tables follow "
             "every filter (the summary pools the pictures, so it does not follow the picture filter); the "
             "agreement plots follow the Q filter, one figure per Q; the pictures follow the picture filter. "
             "The plots are drawn over every noise model and picture.</p>\n", _filters(table, pictures)]
    overall, per_picture = summaries(table)
    names = {name: title for name, title in _SUMMARISED}
    if overall is None:
        parts.append('<h2>Summary</h2>\n<p class="failed">No run succeeded.</p>\n')
    else:
        keys = _keys(table[table["error"] == ""])
        header = [name if name != "q" else "Q" for name in keys] + ["n (runs)"] + [names[n] for n, _ in _SUMMARISED]
        filtered = [(keys.index("q"), "q"), (keys.index("noise"), "noise")]
        parts.append("<h2>Summary</h2>\n<p>Means over the pictures and seeds of each Q, noise model and amount "
                     "(three significant digits; click a header to sort).</p>\n")
        parts.append(_html_table(header, overall.itertuples(index=False), ' id="summary"', filtered))
        parts.append("<h2>Per picture</h2>\n<p>Means over the seeds of each picture, Q, noise model and amount.</p>\n")
        parts.append(_html_table(["picture"] + header, per_picture.itertuples(index=False), ' id="per-picture"',
                                 [(0, "picture")] + [(index + 1, key) for index, key in filtered]))
    if not failed.empty:
        parts.append('<h2 class="failed">Failed runs</h2>\n')
        parts.append(_plain_table(failed[["picture", "error"]].drop_duplicates().itertuples(index=False),
                                  ("picture", "error")))
    parts.append("<h2>Plots</h2>\n<div class=\"plots\">\n")
    for plot in plots:
        if plot.q is not None or not plot.name.startswith("agreement-"):
            attribute = "" if plot.q is None else f' data-q="{plot.q:g}"'
            parts.append(f'<figure{attribute}><img src="data:image/png;base64,{base64.b64encode(plot.png).decode()}" '
                         f'alt="{html.escape(plot.caption)}"><figcaption>{html.escape(plot.caption)} Files: '
                         f"{_links(plot.name)}</figcaption></figure>\n")
    parts.append("</div>\n")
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
    parts.append(f"<script>{_SCRIPT}</script>\n</body>\n</html>\n")
    return "".join(parts)


def _plain_table(rows: Iterable[Sequence[Any]], header: Sequence[str] = ("", "")) -> str:
    body = "".join("<tr>" + "".join(f'<td class="text">{html.escape(str(value))}</td>' for value in row) + "</tr>\n"
                   for row in rows)
    head = "" if not any(header) else "<tr>" + "".join(f'<th class="text">{html.escape(h)}</th>' for h in header) \
        + "</tr>\n"
    return f"<table>\n{head}{body}</table>\n"
