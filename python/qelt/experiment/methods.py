"""The segmentation methods a sweep can put beside QELT, each with the parameter it sweeps.

QELT sweeps Q (with its connexity and occlusion mode); the others are scikit-image's
felzenszwalb, slic, quickshift and watershed, and OpenCV's graph segmentation where its
Python module (with ximgproc) imports, each with one swept parameter and the rest fixed as
docs/experiments.md lists them. Every method sees the same picture (the noisy one when the
run adds noise) and gives a label map 0 .. n - 1; its time is the method's call alone.
"""

from __future__ import annotations

import math
import time
from dataclasses import dataclass
from typing import Any, Callable, Dict, List, Sequence, Tuple

import numpy as np

__all__ = ["EXTERNAL", "METHODS", "Method", "Painted", "Segmented", "available", "method_list", "middle_value",
           "noisy_picture", "numbered", "parse_method", "segment_with"]

#: The method that scores label maps made elsewhere (``--labels DIR``).
EXTERNAL = "labels"


@dataclass(frozen=True)
class _Kind:
    parameter: str
    default: Tuple[float, ...]
    whole: bool
    fixed: str


#: Each method's swept parameter, its default values, whether they are whole numbers, and what stays fixed.
METHODS: Dict[str, _Kind] = {
    "qelt": _Kind("q", (32.0,), False, "the connexity, occlusion mode, noise and seed of the sweep"),
    "felzenszwalb": _Kind("scale", (100.0, 300.0, 1000.0), False, "sigma 0.8, min_size 20"),
    "slic": _Kind("n_segments", (100.0, 300.0, 1000.0), True, "compactness 10, sigma 0, in CIELAB"),
    "quickshift": _Kind("kernel_size", (3.0, 5.0, 7.0), False, "max_dist 10, ratio 0.5, sigma 0, seed 42"),
    "watershed": _Kind("markers", (100.0, 300.0, 1000.0), True,
                       "on the Sobel gradient of the grey picture, markers on a grid, compactness 0"),
    "opencv": _Kind("k", (100.0, 300.0, 1000.0), False, "sigma 0.5, min_size 20"),
}


@dataclass(frozen=True)
class Method:
    """A method of the sweep with the values of its parameter."""

    name: str
    parameter: str
    values: Tuple[float, ...]


def available() -> Tuple[str, ...]:
    """The methods that can run here: OpenCV's only where ``cv2.ximgproc`` imports."""
    names = [name for name in METHODS if name != "opencv"]
    try:
        import cv2

        if hasattr(cv2, "ximgproc"):
            names.append("opencv")
    except ImportError:
        pass
    return tuple(names)


def _value(method: str, text: Any) -> float:
    kind = METHODS[method]
    try:
        value = float(text)
    except (TypeError, ValueError):
        raise ValueError(f"method {method}: {kind.parameter} must be a number; got {text!r}") from None
    if not math.isfinite(value) or value <= 0 or kind.whole and value != int(value):
        raise ValueError(f"method {method}: {kind.parameter} must be a positive finite "
                         f"{'whole number' if kind.whole else 'number'}; got {text!r}")
    return value


def parse_method(text: str, qs: Sequence[float] = (32.0,)) -> Method:
    """A method as ``--method`` gives it: ``slic``, or ``slic:n_segments=100,300``; QELT's values are the sweep's Qs
    unless given."""
    name, _, values = str(text).partition(":")
    name = name.strip()
    if name not in METHODS:
        raise ValueError(f"method: {name!r} is not one of {', '.join(METHODS)}")
    if name not in available():
        raise ValueError(f"method: {name} needs OpenCV's Python module with ximgproc, which does not import here")
    kind = METHODS[name]
    if not values:
        return Method(name, kind.parameter, tuple(qs) if name == "qelt" else kind.default)
    parameter, equals, listed = values.partition("=")
    if not equals or parameter.strip() != kind.parameter:
        raise ValueError(f"method {name}: give its parameter as {name}:{kind.parameter}=V,V,...; got {text!r}")
    found = tuple(dict.fromkeys(_value(name, v) for v in listed.split(",") if v.strip()))
    if not found:
        raise ValueError(f"method {name}: {kind.parameter} needs at least one value")
    return Method(name, kind.parameter, found)


def method_list(methods: Any, qs: Sequence[float]) -> List[Method]:
    """The sweep's methods from texts or Methods, QELT first when given, each once."""
    if methods is None:
        return [Method("qelt", "q", tuple(qs))]
    if isinstance(methods, (str, Method)):
        methods = [methods]
    found: Dict[str, Method] = {}
    for method in methods:
        parsed = method if isinstance(method, Method) else parse_method(method, qs)
        if parsed.name in found:
            raise ValueError(f"method: {parsed.name} is given twice")
        found[parsed.name] = parsed
    if not found:
        raise ValueError("method: the sweep needs at least one method")
    return list(found.values())


def middle_value(method: Method) -> float:
    """The value of a method's parameter that the report's pictures show: the middle one (the
    lower of the two middle ones), as for Q."""
    return sorted(method.values)[(len(method.values) - 1) // 2]


def _felzenszwalb(image: np.ndarray, value: float) -> np.ndarray:
    from skimage.segmentation import felzenszwalb

    return felzenszwalb(image, scale=value, sigma=0.8, min_size=20, channel_axis=-1)


def _slic(image: np.ndarray, value: float) -> np.ndarray:
    from skimage.segmentation import slic

    return slic(image, n_segments=int(value), compactness=10, sigma=0, start_label=0, channel_axis=-1)


def _quickshift(image: np.ndarray, value: float) -> np.ndarray:
    from skimage.segmentation import quickshift

    return quickshift(image, kernel_size=value, max_dist=10, ratio=0.5, sigma=0, random_seed=42, channel_axis=-1)


def _watershed(image: np.ndarray, value: float) -> np.ndarray:
    from skimage.color import rgb2gray
    from skimage.filters import sobel
    from skimage.segmentation import watershed

    return watershed(sobel(rgb2gray(image)), markers=int(value), compactness=0)


def _opencv(image: np.ndarray, value: float) -> np.ndarray:
    import cv2

    segmenter = cv2.ximgproc.segmentation.createGraphSegmentation(sigma=0.5, k=float(value), min_size=20)
    return segmenter.processImage(np.ascontiguousarray(image[:, :, ::-1]))


_CALLS: Dict[str, Callable[[np.ndarray, float], np.ndarray]] = {
    "felzenszwalb": _felzenszwalb, "slic": _slic, "quickshift": _quickshift, "watershed": _watershed,
    "opencv": _opencv}


@dataclass(frozen=True)
class Segmented:
    """Another method's result: its labels 0 .. n - 1, the region sizes and the seconds of its call."""

    labels: np.ndarray
    sizes: np.ndarray
    seconds: float

    @property
    def regions(self) -> int:
        return len(self.sizes)


def segment_with(name: str, value: float, image: np.ndarray) -> Segmented:
    """Segment an ``(H, W, 3)`` ``uint8`` picture with a method other than QELT at one value of its parameter."""
    started = time.perf_counter()
    labels = _CALLS[name](image, value)
    seconds = time.perf_counter() - started
    return numbered(labels, seconds)


def numbered(labels: Any, seconds: float = 0.0) -> Segmented:
    """A label map as a result: labels 0 .. n - 1 in the order of their values, with the regions' sizes."""
    _, inverse, sizes = np.unique(np.asarray(labels), return_inverse=True, return_counts=True)
    return Segmented(inverse.reshape(np.shape(labels)).astype(np.int32), sizes, seconds)


def noisy_picture(image: np.ndarray, settings: Dict[str, Any]) -> np.ndarray:
    """The picture with a run's noise, as QELT's run of the same noise, amount and seed makes it."""
    if settings["noise"] == "none":
        return image
    from .._segment import segment

    return segment(image, q=1, noise=settings["noise"], amount=settings["amount"], seed=settings["seed"]).noisy


class Painted:
    """Another method's result with the pictures QELT's result holds, made when first asked for:
    ``noisy``, the picture it segmented; ``mean``, every pixel in its region's mean colour
    (each channel's sum divided by the size, truncating, as QELT paints it); ``segments``,
    every region in a colour of its own, drawn from ``seed``."""

    def __init__(self, segmented: Segmented, noisy: np.ndarray, seed: int) -> None:
        self.labels = segmented.labels
        self.sizes = segmented.sizes
        self.regions = segmented.regions
        self.noisy = noisy
        self._seed = seed
        self._mean: Any = None

    @property
    def mean(self) -> np.ndarray:
        if self._mean is None:
            flat = self.labels.ravel()
            sums = np.stack([np.bincount(flat, weights=self.noisy[:, :, channel].ravel(), minlength=self.regions)
                             for channel in range(3)], axis=1)
            # The sums are whole numbers well below 2**53, so the float sums are exact.
            colours = (sums.astype(np.int64) // self.sizes[:, None]).astype(np.uint8)
            self._mean = colours[self.labels]
        return self._mean

    @property
    def segments(self) -> np.ndarray:
        colours = np.random.default_rng(self._seed).integers(0, 256, (self.regions, 3), dtype=np.uint8)
        return colours[self.labels]
