"""The report's thumbnails: each picture, its noisy picture and their segmentations, outlined."""

from __future__ import annotations

import base64
import io
from typing import TYPE_CHECKING, Any, Dict, List, Optional, Tuple

import numpy as np

from .._checks import settings as _settings
from .._segment import read_picture, segment
from .measures import boundary_pixels
from .summary import three
from .table import SETTINGS

if TYPE_CHECKING:
    from .pictures import Picture

__all__ = ["outlined", "strip_settings", "thumbnail_strips"]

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

