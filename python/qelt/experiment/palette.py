"""One look for every curve, in the page and in the files: eight colours that readers with any
common colour-vision deficiency tell apart (the colour-universal-design set), each with its
own marker and line style, so that no curve is told by its colour alone."""

from __future__ import annotations

from dataclasses import dataclass
from typing import Any, Dict, Iterable, Tuple

__all__ = ["Style", "page_styles", "style"]


@dataclass(frozen=True)
class Style:
    """How a curve is drawn: its colour, its marker (o circle, s square, ^ triangle, D diamond,
    v triangle down) and its dashes (lengths in line widths, empty for a solid line)."""

    colour: str
    marker: str
    dashes: Tuple[float, ...]

    @property
    def line_style(self) -> Any:
        """The dashes as matplotlib takes them."""
        return "-" if not self.dashes else (0, self.dashes)


_BLUE, _VERMILLION, _GREEN, _ORANGE = "#0072B2", "#D55E00", "#009E73", "#E69F00"
_SKY, _PURPLE, _BLACK, _YELLOW = "#56B4E9", "#CC79A7", "#000000", "#F0E442"
_SOLID, _DASHED, _DOTTED, _DASH_DOT = (), (5.0, 2.5), (1.2, 2.0), (6.0, 2.0, 1.2, 2.0)

# The noise models, the noiseless runs, the connexities and the methods, each always drawn
# alike. Yellow, faint on white, is left to the last of the others.
_NAMED: Dict[str, Style] = {
    "transmission": Style(_BLUE, "o", _SOLID),
    "salt-pepper": Style(_VERMILLION, "s", _DASHED),
    "normal": Style(_GREEN, "^", _DOTTED),
    "planar": Style(_ORANGE, "o", _SOLID),
    "cylindrical": Style(_SKY, "s", _DASHED),
    "spherical": Style(_PURPLE, "^", _DASH_DOT),
    "none": Style(_BLACK, "D", _SOLID),
    "picture": Style(_BLACK, "o", _SOLID),
    "qelt": Style(_BLACK, "o", _SOLID),
    "felzenszwalb": Style(_VERMILLION, "s", _DASHED),
    "slic": Style(_BLUE, "^", _DOTTED),
    "quickshift": Style(_GREEN, "D", _DASH_DOT),
    "watershed": Style(_PURPLE, "v", _SOLID),
    "opencv": Style(_ORANGE, "o", _DASHED),
    "labels": Style(_SKY, "s", _DOTTED),
}
# Any other name (a method, say) takes the next of these, in the order first asked for.
_OTHERS = (Style(_BLUE, "o", _SOLID), Style(_VERMILLION, "s", _DASHED), Style(_GREEN, "^", _DOTTED),
           Style(_ORANGE, "D", _DASH_DOT), Style(_SKY, "v", _SOLID), Style(_PURPLE, "o", _DASHED),
           Style(_BLACK, "s", _DOTTED), Style(_YELLOW, "^", _DASH_DOT))
_TAKEN: Dict[str, Style] = {}


def style(name: str) -> Style:
    """The style of the curve of a noise model, the noiseless runs, a connexity, a method, the
    pictures, or any other name."""
    if name in _NAMED:
        return _NAMED[name]
    if name not in _TAKEN:
        _TAKEN[name] = _OTHERS[len(_TAKEN) % len(_OTHERS)]
    return _TAKEN[name]


def page_styles(names: Iterable[str]) -> Dict[str, Dict[str, Any]]:
    """The styles of ``names`` as the page's script takes them."""
    return {name: {"colour": style(name).colour, "marker": style(name).marker, "dashes": list(style(name).dashes)}
            for name in names}
