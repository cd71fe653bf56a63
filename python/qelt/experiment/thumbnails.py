"""The report's thumbnails: each picture, its noisy picture and its segmentations by each method, outlined.

The runs of the sweep that the strips show give their pictures as PNG files (see
strip_parts), so that the report does not segment again; what no run gave, as when a
resumed sweep kept those runs from before, is made here as the runs make it."""

from __future__ import annotations

import base64
from typing import TYPE_CHECKING, Any, Dict, List, Optional, Tuple

import numpy as np

from .._checks import settings as _settings
from .._segment import read_picture, segment
from .measures import boundary_pixels
from .methods import EXTERNAL, METHODS, Method, Painted, middle_value, noisy_picture, segment_with
from .outputs import png_bytes
from .summary import three
from .table import SETTINGS, q_text

if TYPE_CHECKING:
    from .pictures import Picture

__all__ = ["StripParts", "outlined", "part_name", "strip_kinds", "strip_parts", "strip_settings", "strip_values",
           "thumbnail_strips"]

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


# What a task gives for the report's pictures: by part, a PNG file's bytes and its region count.
StripParts = Dict[str, Tuple[bytes, int]]


def _data_url(png: bytes) -> str:
    """A PNG file as a data URL."""
    return "data:image/png;base64," + base64.b64encode(png).decode("ascii")


def part_name(method: str, kind: str) -> str:
    """The name of a part of a picture's strip: ``noisy`` (the noisy picture), or a method's
    run with the strip's noise (``qelt``) or without noise (``qelt clean``)."""
    return "noisy" if kind == "noisy" else method if kind == "run" else f"{method} clean"


def strip_parts(method: str, result: Any, kinds: Tuple[str, ...]) -> StripParts:
    """The parts of a strip that one run gives (see part_name): ``kinds`` of "noisy", "run"
    and "clean"; ``result`` has ``labels``, ``mean``, ``noisy`` and ``regions``."""
    parts: StripParts = {}
    for kind in kinds:
        picture = result.noisy if kind == "noisy" else outlined(result)
        parts[part_name(method, kind)] = (png_bytes(picture), 0 if kind == "noisy" else int(result.regions))
    return parts


def strip_values(methods: Optional[List[Method]], settings: Dict[str, Any]) -> Dict[str, float]:
    """The value of each method's parameter that the strips show: QELT at the strip's Q, the
    others at their middle values; without methods given, QELT alone."""
    if methods is None:
        return {"qelt": settings["q"]}
    return {method.name: settings["q"] if method.name == "qelt" else middle_value(method)
            for method in methods if method.name != EXTERNAL}


def strip_kinds(run: Dict[str, Any], settings: Dict[str, Any], values: Dict[str, float]) -> Tuple[str, ...]:
    """What a run gives for the strips: "run" when it is a method's run with the strip's noise,
    "clean" when it is the same without noise (both when the strip has none)."""
    method = run.get("method", "qelt")
    value = run["q"] if method == "qelt" else run.get("parameter_value")
    if values.get(method) != value or run["seed"] != settings["seed"]:
        return ()
    if method == "qelt" and (run["connexity"], run["occlusions"]) != (settings["connexity"], settings["occlusions"]):
        return ()
    kinds = ("run",) if (run["noise"], run["amount"]) == (settings["noise"], settings["amount"]) else ()
    return kinds + (("clean",) if (run["noise"], run["amount"]) == ("none", 0) else ())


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


def thumbnail_strips(pictures: List[Picture], table: Any, settings: Dict[str, Any], max_pixels: int,
                     methods: Optional[List[Method]] = None, computed: Optional[Dict[str, StripParts]] = None
                     ) -> List[Tuple[str, List[Tuple[str, str]]]]:
    """Each readable picture's strip: the input, the noisy picture, and for each method its
    segmentation and the noiseless one, each with region boundaries drawn over the mean
    colours, and their numbers. The parts the sweep's runs gave (``computed``, by picture
    name) are taken as they are; the others are made here as those runs make them."""
    failed = set(table.loc[table["error"] != "", "picture"]) - set(table.loc[table["error"] == "", "picture"])
    values = strip_values(methods, settings)
    strips = []
    for picture in pictures:
        if picture.name in failed:
            continue
        image = read_picture(picture.file, max_pixels=max_pixels)
        parts = dict((computed or {}).get(picture.name, {}))
        for method, value in values.items():
            _complete(parts, image, method, value, settings)
        if "noisy" not in parts:
            parts["noisy"] = (png_bytes(noisy_picture(image, settings)), 0)
        shown = [(_data_url(png_bytes(image)), f"input, {image.shape[1]} x {image.shape[0]}"),
                 (_data_url(parts["noisy"][0]), f"{settings['noise']} noise, amount {settings['amount']}")]
        for method, value in values.items():
            named = "" if list(values) == ["qelt"] else _method_text(method, value) + ": "
            numbers = _strip_numbers(table, picture.name, method, value, settings)
            run, clean = parts[part_name(method, "run")], parts[part_name(method, "clean")]
            shown.append((_data_url(run[0]), f"{named}{run[1]} regions{numbers}"))
            shown.append((_data_url(clean[0]), f"{named}without noise: {clean[1]} regions"))
        strips.append((picture.name, shown))
    return strips


def _method_text(method: str, value: float) -> str:
    """A method and its value as a caption names them: ``QELT, Q 32``, ``slic, n_segments 300``."""
    if method == "qelt":
        return f"QELT, Q {q_text(value)}"
    return f"{method}, {METHODS[method].parameter} {q_text(value)}"


def _complete(parts: StripParts, image: np.ndarray, method: str, value: float, settings: Dict[str, Any]) -> None:
    """Make the parts of a method's runs that no run of the sweep gave, as those runs make them."""
    for kind, noisy in (("run", True), ("clean", False)):
        if part_name(method, kind) in parts:
            continue
        if method == "qelt":
            result = segment(image, **settings) if noisy else \
                segment(image, value, connexity=settings["connexity"], occlusions=settings["occlusions"])
        else:
            picture = noisy_picture(image, settings) if noisy else image
            result = Painted(segment_with(method, value, picture), picture, settings["seed"])
        parts.update(strip_parts(method, result, (kind, "noisy") if noisy and "noisy" not in parts else (kind,)))


def _strip_numbers(table: Any, name: str, method: str, value: float, settings: Dict[str, Any]) -> str:
    """The agreement of the strip's run, from its row when the sweep has it."""
    row = table[(table["picture"] == name) & (table["error"] == "")]
    if "method" in row:
        row = row[row["method"] == method]
    chosen = settings if method == "qelt" else dict(
        parameter_value=value, noise=settings["noise"], amount=settings["amount"], seed=settings["seed"])
    for setting, wanted in chosen.items():
        row = row[row[setting] == wanted]
    if row.empty:
        return ""
    first = row.iloc[0]
    return (f"; VI {three(first['vi_split'] + first['vi_merge'])} bits, boundary F {three(first['boundary_f'])}, "
            f"against the {first['reference']} reference")
