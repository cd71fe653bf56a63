"""The report page: the sweep's settings, summary, plots and thumbnails in one HTML file.

The page's style and scripts are the package's files report.css, report-plots.js and
report.js, written into the page so that it stands alone."""

from __future__ import annotations

import html
import json
import math
from functools import lru_cache
from importlib import resources
from typing import TYPE_CHECKING, Any, Dict, Iterable, List, Sequence, Tuple

from .._checks import CONNEXITIES, NOISES
from .method_summary import methods_section
from .paired import paired_section
from .outputs import RUN_FILE_NAME
from .palette import page_styles
from .plots import BOOTSTRAP_SEED, PLOT_FILES, PLOTTED, RESAMPLES, amount_title, interval_text
from .summary import SUMMARISED as _SUMMARISED
from .summary import page_text as _page_text
from .summary import summaries, summary_data, summary_keys, three
from .table import TABLE_FILE_NAME, q_text
from .thumbnails import outlined, strip_settings, thumbnail_strips

if TYPE_CHECKING:
    from .pictures import Picture

__all__ = ["REPORT_FILE_NAME", "outlined", "page", "strip_settings", "summaries", "three", "thumbnail_strips"]

#: The report page in the output folder.
REPORT_FILE_NAME = "report.html"


@lru_cache(maxsize=None)
def _asset(name: str) -> str:
    """One of the page's files installed with the package."""
    return resources.files(__package__).joinpath(name).read_text(encoding="utf-8")


def _data_table(name: str, header: Sequence[str]) -> str:
    """A sortable table whose rows the page's script draws from the summary's data, a page of
    them at a time, as the filters choose them."""
    head = "".join(f'<th class="text">{html.escape(title)}</th>' for title in header)
    return f'<table class="sortable" id="{name}">\n<thead><tr>{head}</tr></thead>\n<tbody></tbody>\n</table>\n'


def _links(name: str) -> str:
    """Links to a plot's files beside the page."""
    labels = {".png": "PNG", ".svg": "SVG", "-3.5in.pdf": "PDF 3.5 in", "-7in.pdf": "PDF 7 in"}
    files = [(name + suffix, label) for suffix, label in labels.items() if name + suffix in PLOT_FILES]
    return ", ".join(f'<a href="{html.escape(file)}">{label}</a>' for file, label in files)


def _filters(table: Any, pictures: List[Picture]) -> str:
    groups = [("q", "Q", [q_text(q) for q in sorted(table["q"].unique())]),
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
    every_method = table
    if "method" in table:
        table = table[table["method"] == "qelt"]
    failed = table[table["error"] != ""]
    reference = "ground-truth label maps" if any(p.truths for p in pictures) else \
        "the same picture and settings without noise"
    settings = [
        ("pictures", ", ".join(picture.name for picture in pictures)),
        ("Q", ", ".join(q_text(q) for q in sweep["q"])),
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
             f"<title>QELT experiment</title>\n<style>\n{_asset('report.css')}</style>\n</head>\n<body>\n<h1>QELT experiment</h1>\n",
             f'<p>Files: <a href="{TABLE_FILE_NAME}">{TABLE_FILE_NAME}</a>, '
             f'<a href="{RUN_FILE_NAME}">{RUN_FILE_NAME}</a>; each plot as PNG, SVG and PDF (3.5 and 7 in) '
             "beside this page.</p>\n",
             "<h2>Sweep</h2>\n", _plain_table(settings),
             "<h2>Provenance</h2>\n", _plain_table(_provenance(record)),
             "<h2>Filters</h2>\n<p>Choose the Q, noise models and pictures shown below. The plots are drawn "
             "again from the runs chosen, the summary's means are taken again over the pictures chosen, and the "
             "tables and pictures leave out what is not chosen (the paired differences, over every picture and Q, "
             "only the noise models not chosen).</p>\n", _filters(table, pictures), methods]
    overall, _ = summaries(table)
    names = {name: title for name, title in _SUMMARISED}
    if overall is None:
        parts.append('<h2>Summary</h2>\n<p class="failed">No run succeeded.</p>\n')
    else:
        keys = summary_keys(table[table["error"] == ""])
        header = [name if name != "q" else "Q" for name in keys] + ["n (runs)"] + [names[n] for n, _ in _SUMMARISED]
        parts.append("<h2>Summary</h2>\n<p>Means over the chosen pictures and the seeds of each Q, noise model and "
                     "amount (three significant digits; click a header to sort, the pager below a table shows its "
                     "other rows).</p>\n")
        parts.append(_data_table("summary", header))
        parts.append(f'<script type="application/json" id="summary-data">{summary_data(table, keys)}</script>\n')
        parts.append("<h2>Per picture</h2>\n<p>Means over the seeds of each picture, Q, noise model and amount.</p>\n")
        parts.append(_data_table("per-picture", ["picture"] + header))
        parts.append(paired_section(every_method))
    if not failed.empty:
        parts.append('<h2 class="failed">Failed runs</h2>\n')
        parts.append(_plain_table(failed[["picture", "error"]].drop_duplicates().itertuples(index=False),
                                  ("picture", "error")))
    parts.append(_plots_section(table, plots, record.get("interval", "bootstrap"), record.get("load", "")))
    parts.append(f"<h2>Pictures</h2>\n<p>At Q = {q_text(strip['q'])}, {html.escape(strip['connexity'])}, occlusions "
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
    parts.append(f"<script>\n{_asset('report-plots.js')}{_asset('report.js')}</script>\n</body>\n</html>\n")
    return "".join(parts)


_HEADINGS = {"regions-vs-q": "Region count against Q", "time-per-megapixel": "Segmentation time per megapixel"}
# What each plot of the page shows, before the n of its points.
_PAGE_CAPTIONS = {
    "regions-vs-q": "Region count against Q, on log axes whose ticks are the Qs, one line per connexity, from the "
                    "noiseless runs of the chosen Qs and pictures (none when the noise filter leaves out none): "
                    "{interval} over the chosen pictures, each picture's mean over its seeds and occlusion modes.",
    "agreement": "{title}: one row of panels per unit of amount, one panel per chosen Q, "
                 "one curve per chosen noise model, starting from the noiseless runs at amount 0: {interval} over "
                 "the chosen pictures, each picture's mean over its seeds, connexities and occlusion modes. The "
                 "figure files keep connexities and occlusion modes apart.",
    "time-per-megapixel": "Seconds per megapixel of the segmentation (its stages from the grid to the painting), "
                          "one point per chosen picture, labelled with its name: {interval} over its means at the "
                          "chosen Qs, noise models and amounts. Timed with {load}.",
}


def _plot_data(table: Any, interval: str) -> str:
    """What the page's plots are drawn from, as JSON that can stand inside a script element:
    not every run but each picture's means, so that the page stays small and quick at any
    sweep's size. For each picture, Q, noise model and amount, the means over its seeds,
    connexities and occlusion modes (connexity ``*``); and for the noiseless runs the same
    for each connexity apart, for the region count against Q. A point's band is then over
    the pictures, each counted once."""
    good = table[table["error"] == ""]
    good = good.assign(megapixels=good["width"] * good["height"] / 1e6)
    good = good.assign(per_megapixel=good["seconds_segmentation"] / good["megapixels"])
    measured = ["regions", *[m for m, _ in PLOTTED], "megapixels", "per_megapixel"]
    columns = ["picture", "q", "qv", "connexity", "noise", "amount", *measured]
    pooled = good.groupby(["picture", "q", "noise", "amount"], sort=True)[measured].mean().reset_index()
    pooled = pooled.assign(connexity="*")
    clean = good[good["noise"] == "none"].groupby(["picture", "q", "connexity", "noise", "amount"], sort=True)[
        measured].mean().reset_index()

    def value(number: Any) -> Any:
        number = float(number)
        return None if math.isnan(number) else number

    rows = []
    for cells in (pooled, clean):
        for cell in cells.itertuples(index=False):
            rows.append([_page_text(cell.picture), q_text(cell.q), float(cell.q), cell.connexity, cell.noise,
                         int(cell.amount), *[value(getattr(cell, name)) for name in measured]])
    data = {"interval": interval, "resamples": RESAMPLES, "seed": BOOTSTRAP_SEED, "noises": list(NOISES),
            "connexities": list(CONNEXITIES),
            "styles": page_styles([*(m for m in NOISES if m != "none"), *CONNEXITIES, "picture"]),
            "units": {m: amount_title(m) for m in NOISES if m != "none"},
            "columns": columns, "runs": rows}
    # No "<" in the text, so that nothing in it can end the script element.
    return json.dumps(data, ensure_ascii=True, allow_nan=False).replace("<", "\\u003c")


def _plots_section(table: Any, plots: List[Any], interval: str, load: str) -> str:
    """The plots, drawn in the page from the runs the filters choose, with the paper figures' files."""
    if not plots:
        return ""
    titles = dict(PLOTTED)
    parts = ["<h2>Plots</h2>\n<p>Drawn in this page from the runs the filters choose; choosing other Qs, noise "
             "models or pictures draws them again, means, bands and n included. The page holds each picture's "
             "means, not every run (every run is in runs.csv), so its bands are over the chosen pictures, each "
             "counted once, where those of the files are over the runs; its bootstrap draws from a stream of its "
             "own. The files "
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
