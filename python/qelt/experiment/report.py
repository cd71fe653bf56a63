"""The report page: the sweep's settings, summary, plots and thumbnails in one HTML file."""

from __future__ import annotations

import base64
import html
import io
from typing import TYPE_CHECKING, Any, Dict, Iterable, List, Optional, Sequence, Tuple

import numpy as np

from .. import NOISES, _settings, read_picture, segment
from .measures import boundary_pixels
from .table import SETTINGS

if TYPE_CHECKING:
    from .sweep import Picture

__all__ = ["REPORT_FILE_NAME", "page", "strip_settings", "thumbnail_strips"]

#: The report page in the output folder.
REPORT_FILE_NAME = "report.html"
# The widest a thumbnail of the report is, in pixels.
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


def _thumbnail(picture: np.ndarray) -> str:
    """A picture shrunk to the thumbnails' width, as a data URL of a PNG."""
    from PIL import Image

    image = Image.fromarray(picture)
    if image.width > _THUMBNAIL_WIDTH:
        image = image.resize((_THUMBNAIL_WIDTH, max(1, round(image.height * _THUMBNAIL_WIDTH / image.width))),
                             Image.LANCZOS)
    buffer = io.BytesIO()
    image.save(buffer, format="PNG")
    return "data:image/png;base64," + base64.b64encode(buffer.getvalue()).decode("ascii")


def _outlined(result: Any) -> np.ndarray:
    """The mean colours with the region boundaries in red, thick enough to survive the thumbnail."""
    from scipy.ndimage import binary_dilation

    boundary = boundary_pixels(result.labels)
    shrink = result.labels.shape[1] / _THUMBNAIL_WIDTH
    if shrink > 2:
        boundary = binary_dilation(boundary, iterations=int(shrink // 2))
    picture = result.mean.copy()
    picture[boundary] = (255, 0, 0)
    return picture


def thumbnail_strips(pictures: List[Picture], table: Any, settings: Dict[str, Any], max_pixels: int
                     ) -> List[Tuple[str, List[Tuple[str, str]]]]:
    """Each readable picture's thumbnails: the input, the noisy picture, its segmentation and
    the noiseless one, each with region boundaries drawn over the mean colours."""
    failed = set(table.loc[table["error"] != "", "picture"]) - set(table.loc[table["error"] == "", "picture"])
    strips = []
    for picture in pictures:
        if picture.name in failed:
            continue
        image = read_picture(picture.file, max_pixels=max_pixels)
        noisy = segment(image, **settings)
        clean = segment(image, settings["q"], connexity=settings["connexity"], occlusions=settings["occlusions"])
        strips.append((picture.name, [
            (_thumbnail(image), "input"),
            (_thumbnail(noisy.noisy), f"{settings['noise']} noise, amount {settings['amount']}"),
            (_thumbnail(_outlined(noisy)), f"its {noisy.regions} regions"),
            (_thumbnail(_outlined(clean)), f"without noise: {clean.regions} regions"),
        ]))
    return strips


_STYLE = """
body { font-family: sans-serif; margin: 2em; color: #222; max-width: 1100px; }
table { border-collapse: collapse; margin: 1em 0; }
th, td { border: 1px solid #bbb; padding: 0.25em 0.6em; text-align: right; }
th { background: #eee; } td.text, th.text { text-align: left; }
figure { margin: 1.5em 0; } figure img { max-width: 100%; border: 1px solid #ddd; }
.strip { display: flex; gap: 0.5em; flex-wrap: wrap; } .strip figure { margin: 0.5em 0; }
.strip figcaption, figcaption { font-size: 0.9em; color: #555; }
.failed { color: #a00; }
"""


def _summary(table: Any) -> Any:
    """Means of the region count and the main measures by noise model and amount."""
    good = table[table["error"] == ""]
    if good.empty:
        return None
    columns = ["regions", "vi_split", "vi_merge", "adapted_rand_error", "boundary_f", "seconds_segmentation"]
    summary = good.groupby(["noise", "amount"], sort=False)[columns].mean()
    summary.insert(0, "runs", good.groupby(["noise", "amount"], sort=False).size())
    order = {model: place for place, model in enumerate(NOISES)}
    return summary.reset_index().sort_values(["noise", "amount"], key=lambda c: c.map(order) if c.name == "noise"
                                             else c, kind="stable")


def _html_table(header: Sequence[str], rows: Iterable[Sequence[Any]], css: str = "") -> str:
    def cell(tag: str, value: Any) -> str:
        text = f"{value:.4g}" if isinstance(value, float) else str(value)
        kind = ' class="text"' if isinstance(value, str) else ""
        return f"<{tag}{kind}>{html.escape(text)}</{tag}>"

    head = "".join(cell("th", name) for name in header)
    body = "".join("<tr>" + "".join(cell("td", value) for value in row) + "</tr>\n" for row in rows)
    return f'<table{css}>\n<tr>{head}</tr>\n{body}</table>\n'


def page(table: Any, sweep: Dict[str, Tuple[Any, ...]], pictures: List[Picture], plots: List[Tuple[str, str]],
         strips: List[Tuple[str, List[Tuple[str, str]]]], strip: Dict[str, Any], seconds: float, ran: int) -> str:
    """The report page: settings, summary table, plots and thumbnails, all within the one file."""
    failed = table[table["error"] != ""]
    reference = "ground-truth label maps" if any(p.truth for p in pictures) else \
        "the same picture and settings without noise"
    settings = [
        ("pictures", ", ".join(picture.name for picture in pictures)),
        ("Q", ", ".join(f"{q:g}" for q in sweep["q"])),
        ("connexity", ", ".join(sweep["connexity"])),
        ("noise", ", ".join(sweep["noise"])),
        ("amount", ", ".join(str(a) for a in sweep["amount"])),
        ("occlusions", ", ".join(sweep["occlusions"])),
        ("seeds", ", ".join(str(s) for s in sweep["seed"])),
        ("reference", reference),
        ("runs", f"{len(table)} ({ran} run now, {len(table) - ran} kept from before), {len(failed)} failed"),
        ("time", f"{seconds:.1f} s"),
    ]
    parts = [f"<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
             f"<title>QELT experiment</title>\n<style>{_STYLE}</style>\n</head>\n<body>\n<h1>QELT experiment</h1>\n",
             "<h2>Sweep</h2>\n", _html_table(("setting", "values"), settings)]
    summary = _summary(table)
    parts.append("<h2>Summary</h2>\n<p>Means over the runs of each noise model and amount.</p>\n")
    if summary is None:
        parts.append('<p class="failed">No run succeeded.</p>\n')
    else:
        parts.append(_html_table(("noise", "amount", "runs", "regions", "VI split", "VI merge", "adapted Rand error",
                                  "boundary F", "seconds"), summary.itertuples(index=False), ' id="summary"'))
    if not failed.empty:
        parts.append('<h2 class="failed">Failed runs</h2>\n')
        parts.append(_html_table(("picture", "error"), failed[["picture", "error"]].drop_duplicates().itertuples(
            index=False)))
    parts.append("<h2>Plots</h2>\n")
    for name, caption in plots:
        parts.append(f'<figure><img src="{html.escape(name)}" alt="{html.escape(caption)}">'
                     f"<figcaption>{html.escape(caption)}</figcaption></figure>\n")
    parts.append(f"<h2>Pictures</h2>\n<p>At Q = {strip['q']:g}, {html.escape(strip['connexity'])}, occlusions "
                 f"{html.escape(strip['occlusions'])}, seed {strip['seed']}.</p>\n")
    for name, thumbnails in strips:
        parts.append(f"<h3>{html.escape(name)}</h3>\n<div class=\"strip\">\n")
        for url, caption in thumbnails:
            parts.append(f'<figure><img src="{url}" alt="{html.escape(caption)}">'
                         f"<figcaption>{html.escape(caption)}</figcaption></figure>\n")
        parts.append("</div>\n")
    parts.append("</body>\n</html>\n")
    return "".join(parts)

