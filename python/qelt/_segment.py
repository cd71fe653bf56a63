"""Segmenting one picture held in memory, and reading a picture file as the programs read it."""

from __future__ import annotations

import collections.abc
import numbers
import os
import sys
import warnings
from dataclasses import dataclass, field
from typing import Any, Dict, Iterable, List, Optional, Sequence, Tuple

import numpy as np

from . import _checks, _qelt
from ._checks import DEFAULTS, MAX_PICTURE_PIXELS, PathLike

__all__ = ["Segmentation", "label_regions", "label_regions_multiq", "read_picture", "segment", "segment_multiq"]


@dataclass(frozen=True, eq=False, repr=False)
class Segmentation:
    """The result of one segmentation.

    Attributes
    ----------
    labels : numpy.ndarray
        ``(H, W)`` ``int32``: every pixel's region number, ``start_label .. start_label +
        regions - 1``, numbered in the order in which the regions' first pixels appear from
        the bottom row upwards. With ``start_label=1`` scikit-image's ``regionprops``
        measures every region (it takes 0 for background). ``numpy.asarray(result)`` gives
        this array too.
    regions : int
        The number of regions.
    sizes : numpy.ndarray
        ``(regions,)`` ``int64``: ``sizes[k]`` is the number of pixels labelled
        ``k + start_label``.
    segments : numpy.ndarray
        ``(H, W, 3)`` ``uint8``: every region in a random colour of its own.
    mean : numpy.ndarray
        ``(H, W, 3)`` ``uint8``: every pixel in its region's mean colour.
    noisy : numpy.ndarray
        ``(H, W, 3)`` ``uint8``: the picture as it was segmented, after any noise.
    seconds : dict of str to float
        Seconds spent in each stage: ``grid``, ``noise``, ``merging``, ``absorption``,
        ``occlusions``, ``painting``.
    warnings : tuple of str
        What the run did not do as asked, and why: ``"MergeSort skipped: ..."`` when the
        pairs of the ``merge-sort`` occlusion mode would take more memory than allowed.
    log : str
        The engine's progress lines.

    ``boundaries()`` draws the regions' boundaries over the picture as segmented; Jupyter shows
    a result so, as a PNG.
    """

    labels: np.ndarray
    regions: int
    sizes: np.ndarray
    segments: np.ndarray
    mean: np.ndarray
    noisy: np.ndarray
    seconds: Dict[str, float] = field(default_factory=dict)
    warnings: Tuple[str, ...] = ()
    log: str = field(default="", repr=False)

    def __repr__(self) -> str:
        height, width = self.labels.shape
        return (f"Segmentation(regions={self.regions}, shape=({height}, {width}), "
                f"seconds={sum(self.seconds.values()):.3f}, warnings={len(self.warnings)})")

    def boundaries(self, color: Tuple[float, float, float] = (1.0, 1.0, 0.0)) -> np.ndarray:
        """``(H, W, 3)`` ``uint8``: the picture as segmented with each region's boundary pixels
        in ``color`` (RGB from 0 to 1, yellow by default), as ``skimage.segmentation.mark_boundaries``
        draws them inside the regions."""
        from skimage.segmentation import mark_boundaries
        from skimage.util import img_as_ubyte

        # From 1 whatever start_label: mark_boundaries takes label 0 for background and leaves it unmarked.
        return img_as_ubyte(mark_boundaries(self.noisy, self.labels + 1, color=color, mode="inner"))

    def _repr_png_(self) -> bytes:
        """The picture with the regions' boundaries as a PNG, which Jupyter shows for the result."""
        import io

        from PIL import Image

        out = io.BytesIO()
        Image.fromarray(self.boundaries()).save(out, format="PNG")
        return out.getvalue()

    def __array__(self, dtype: Any = None, copy: Any = None) -> np.ndarray:
        """The labels, so that ``numpy.asarray(result)`` is the label array."""
        if copy is False and dtype is not None and np.dtype(dtype) != self.labels.dtype:
            raise ValueError("the labels cannot be given in another dtype without a copy")
        labels = self.labels if dtype is None else self.labels.astype(dtype, copy=False)
        return labels.copy() if copy else labels


def _picture(image: Any, channel_axis: Optional[int]) -> np.ndarray:
    """``image`` as a C-ordered ``(H, W, 3)`` ``uint8`` RGB array, or the error that says why not.

    Takes ``uint8``, ``uint16`` or floats in [0, 1] (converted as scikit-image's ``img_as_ubyte``
    converts them), with three channels (RGB), four (RGBA, alpha ignored), one, or none
    (a 2-D grey picture, used as three equal channels).
    """
    if not isinstance(image, np.ndarray):
        raise TypeError(f"image must be a numpy.ndarray of shape (H, W), (H, W, 3) or (H, W, 4); "
                        f"got {type(image).__name__}")
    # A bool is an int to Python, but True is no axis.
    if channel_axis is not None and (isinstance(channel_axis, bool) or not isinstance(channel_axis, numbers.Integral)):
        raise TypeError(f"channel_axis must be an int or None; got {type(channel_axis).__name__}")
    if image.ndim == 3 and channel_axis is not None:
        channel_axis = int(channel_axis)
        if not -3 <= channel_axis <= 2:
            raise ValueError(f"channel_axis: {channel_axis} is not an axis of an image of shape {image.shape}")
        image = np.moveaxis(image, channel_axis, -1)
    elif image.ndim == 3 or image.ndim != 2:
        raise ValueError(f"image must have shape (H, W) for grey or (H, W, C) with C of 1, 3 or 4 along "
                         f"channel_axis; got shape {image.shape} with channel_axis={channel_axis}")
    if image.shape[0] == 0 or image.shape[1] == 0:
        raise ValueError(f"image has no pixels: shape {image.shape}")
    if image.ndim == 3 and image.shape[2] not in (1, 3, 4):
        raise ValueError(f"image must have 1, 3 or 4 channels (grey, R G B, R G B A); got shape {image.shape} "
                         f"with channel_axis={channel_axis}")
    if image.shape[0] * image.shape[1] > MAX_PICTURE_PIXELS:
        raise ValueError(f"image has {image.shape[0] * image.shape[1]} pixels, more than {MAX_PICTURE_PIXELS}")
    if image.ndim == 3 and image.shape[2] == 4:
        image = image[:, :, :3]
    image = _as_ubyte(image)
    if image.ndim == 2:
        image = image[:, :, np.newaxis]
    if image.shape[2] == 1:
        image = np.repeat(image, 3, axis=2)
    return np.ascontiguousarray(image[:, :, :3])


def _as_ubyte(image: np.ndarray) -> np.ndarray:
    """``uint8`` values as they are; ``uint16`` and floats in [0, 1] as scikit-image's ``img_as_ubyte``
    converts them, as the picture readers bring 16-bit files to 8 bits."""
    # Samples of either byte order are taken by their values.
    if not image.dtype.isnative:
        image = image.astype(image.dtype.newbyteorder("="))
    if image.dtype == np.uint8:
        return image
    if image.dtype == np.uint16:
        # Kept as they are when none exceeds 255, else their top 8 bits.
        return (image if image.max() <= 255 else image >> 8).astype(np.uint8)
    if not np.issubdtype(image.dtype, np.floating):
        raise TypeError(f"image must have dtype uint8 (0..255), uint16 (0..65535) or a float dtype (0..1); "
                        f"got {image.dtype}")
    if not np.isfinite(image).all():
        raise ValueError("image: a float picture must hold values from 0 to 1; it holds NaN or infinite values")
    if image.min() < 0 or image.max() > 1:
        raise ValueError(f"image: a float picture must hold values from 0 to 1; it holds {image.min()} to {image.max()}")
    from skimage.util import img_as_ubyte

    return img_as_ubyte(image)


def _start_label(value: Any) -> int:
    """The ``start_label`` argument, 0 or 1."""
    if isinstance(value, bool) or not isinstance(value, numbers.Integral) or int(value) not in (0, 1):
        raise ValueError(f"start_label: {value!r} is not 0 or 1")
    return int(value)


def segment(
    image: np.ndarray,
    q: float = DEFAULTS["q"],
    *,
    connexity: str = DEFAULTS["connexity"],
    noise: str = DEFAULTS["noise"],
    amount: int = DEFAULTS["amount"],
    occlusions: str = DEFAULTS["occlusions"],
    seed: int = DEFAULTS["seed"],
    channel_axis: Optional[int] = -1,
    start_label: int = 0,
    threads: int = 0,
) -> Segmentation:
    """Segment a picture.

    The run is the one ``qelt-segment`` makes for one picture: a random stream started at
    ``seed`` draws the regions' colours and then the noise, so equal arguments give equal
    results on any thread and for any ``threads``. The interpreter lock is released while it
    runs, so several threads can segment at once.

    Parameters
    ----------
    image : numpy.ndarray
        ``(H, W, 3)`` RGB, ``(H, W, 4)`` RGBA (alpha ignored), ``(H, W, 1)`` or ``(H, W)``
        grey (used as three equal channels); row 0 the top row; any strides. ``uint8``, or
        ``uint16`` or floats from 0 to 1, converted as scikit-image's ``img_as_ubyte``
        converts them (``uint16``: kept when no value exceeds 255, else the top 8 bits); in
        either byte order.
    q : float, default 32.0
        The complexity parameter Q, a positive finite number; may be given by position. The
        larger Q, the stricter the merge test: it accepts fewer merges, which up to a point
        leaves more, smaller regions. Past that point most regions are tiny, and tiny regions
        are joined to their left neighbours whatever their colours, so the count falls again
        (a 451 x 300 photograph: 20 regions at Q 32, 691 at 4096, 179 at 10**6).
    connexity : {"planar", "cylindrical", "spherical"}, default "planar"
        The image domain: a rectangle, a cylinder whose left and right edges meet, or a
        sphere that also joins pixels across its first and last rows.
    noise : {"none", "transmission", "salt-pepper", "normal"}, default "none"
        Synthetic noise added before segmenting.
    amount : int, default 0
        Percentage of pixels hit by transmission and salt-pepper noise, 0 to 100; the
        deviation of normal noise, 0 or more.
    occlusions : {"none", "merge", "merge-sort"}, default "none"
        Whether regions that do not touch may still merge afterwards, and in which order
        their pairs are tested.
    seed : int, default 1
        Start of the random stream, 0 to 2**32 - 1.
    channel_axis : int or None, default -1
        The axis of the colour channels of a 3-D ``image``; None for a 2-D grey picture. A
        bool is refused.
    start_label : {0, 1}, default 0
        The first region's label; 1 gives label maps that scikit-image's ``regionprops``
        reads directly.
    threads : int, default 0
        Threads of the run, 0 to 1024; 0 for one per core this process may use (those of
        its affinity mask, within its cgroup's CPU quota). The grid, the couples, their
        sort, the merging walk's couples of equal colours (in bands of the picture) and the
        painted pictures are made on them; the rest of the walk keeps its order on one. The
        results are the same for every number.

    Returns
    -------
    Segmentation
        Labels, region count and sizes, the painted pictures and the seconds per stage.

    Raises
    ------
    TypeError
        If ``image`` is not a ``uint8``, ``uint16`` or float array or a setting has the wrong type.
    ValueError
        If ``image`` has no pixels, a shape that is not a picture's or float values outside
        [0, 1], or a setting is out of range or an unknown name.

    See Also
    --------
    label_regions : the label array alone.

    Examples
    --------
    >>> import numpy as np, qelt
    >>> picture = np.zeros((4, 6, 3), np.uint8)
    >>> picture[:, 3:] = 200
    >>> result = qelt.segment(picture, 16)
    >>> result.regions, result.labels.dtype
    (2, dtype('int32'))
    >>> result  # doctest: +ELLIPSIS
    Segmentation(regions=2, shape=(4, 6), ...)
    """
    checked = _checks.settings(q=q, connexity=connexity, noise=noise, amount=amount, occlusions=occlusions, seed=seed)
    first = _start_label(start_label)
    count = _checks.threads(threads)
    result = _qelt.segment(_picture(image, channel_axis), dict(checked, threads=count))
    if first:
        result["labels"] += first
    return Segmentation(**result)


def label_regions(
    image: np.ndarray,
    q: float = DEFAULTS["q"],
    *,
    connexity: str = DEFAULTS["connexity"],
    noise: str = DEFAULTS["noise"],
    amount: int = DEFAULTS["amount"],
    occlusions: str = DEFAULTS["occlusions"],
    seed: int = DEFAULTS["seed"],
    channel_axis: Optional[int] = -1,
    start_label: int = 0,
    threads: int = 0,
) -> np.ndarray:
    """Segment a picture and return its label array alone.

    The same run and arguments as :func:`segment`, which also gives the region sizes and
    the painted pictures.

    Returns
    -------
    numpy.ndarray
        ``(H, W)`` ``int32``: every pixel's region number, from ``start_label`` on.

    Examples
    --------
    >>> import numpy as np, qelt
    >>> picture = np.zeros((4, 6), np.uint8)
    >>> picture[:, 3:] = 200
    >>> qelt.label_regions(picture, start_label=1)[0]
    array([1, 1, 1, 2, 2, 2], dtype=int32)
    """
    return segment(image, q, connexity=connexity, noise=noise, amount=amount, occlusions=occlusions, seed=seed,
                   channel_axis=channel_axis, start_label=start_label, threads=threads).labels


def _qs(qs: Any) -> List[float]:
    """The ``qs`` argument: a sequence of positive finite numbers (a list, a tuple, a range or a
    1-d array), in its order. A set or a dict has no order of its own and a 0-d array no
    values in a row, so they are refused, as is text."""
    if isinstance(qs, np.ndarray):
        if qs.ndim != 1:
            raise TypeError(f"qs must be a sequence of numbers; got a {qs.ndim}-d array of shape {qs.shape}")
    elif isinstance(qs, (str, bytes, bytearray)) or not isinstance(qs, collections.abc.Sequence):
        raise TypeError(f"qs must be a sequence of numbers (a list, tuple or 1-d array); got {type(qs).__name__}")
    return [_checks.positive_number("q", q) for q in qs]


def _at_qs(image: Any, qs: Any, connexity: Any, noise: Any, amount: Any, occlusions: Any, seed: Any,
           channel_axis: Optional[int], start_label: Any, threads: Any) -> Tuple[Dict[str, Any], int]:
    """The checked arguments of a call at several Qs, as the extension takes them, and the
    first label."""
    checked = _qs(qs)
    settings = _checks.settings(connexity=connexity, noise=noise, amount=amount, occlusions=occlusions, seed=seed)
    first = _start_label(start_label)
    count = _checks.threads(threads)
    return dict(image=_picture(image, channel_axis), qs=checked, settings=dict(settings, threads=count)), first


def segment_multiq(
    image: np.ndarray,
    qs: Sequence[float],
    *,
    connexity: str = DEFAULTS["connexity"],
    noise: str = DEFAULTS["noise"],
    amount: int = DEFAULTS["amount"],
    occlusions: str = DEFAULTS["occlusions"],
    seed: int = DEFAULTS["seed"],
    channel_axis: Optional[int] = -1,
    start_label: int = 0,
    threads: int = 0,
) -> List[Segmentation]:
    """Segment a picture at several values of ``q``.

    Each result is the one :func:`segment` gives at that ``q`` with the other arguments as
    given, but for its ``seconds``. The grid, its noise and the couples of neighbouring
    pixels in their order do not depend on ``q``, so they are made once for all of them; the
    merging at each ``q`` then runs on a copy of the one-pixel regions of its own, several
    values side by side when ``threads`` allows.

    Parameters
    ----------
    qs : sequence of float
        The complexities, in the order of the result; the same value may come more than once.
    image, connexity, noise, amount, occlusions, seed, channel_axis, start_label, threads
        As for :func:`segment`.

    Returns
    -------
    list of Segmentation
        One per value of ``qs``. Each one's ``seconds`` hold an equal share of the work done
        once for all (``grid`` and ``noise``; the couples and their sort, counted in
        ``merging``) and all of the work done for its own ``q``, so that they add up over
        the list to the whole work. With several threads its own stages may have run beside
        those of other values, which each of their times then includes. Its ``log`` holds the
        shared stages' lines, then its own.

    Raises
    ------
    TypeError, ValueError
        As :func:`segment`, for ``image``, for any value of ``qs`` or another setting.

    See Also
    --------
    label_regions_multiq : the label arrays alone, without the painted pictures.

    Examples
    --------
    >>> import numpy as np, qelt
    >>> picture = np.zeros((4, 6, 3), np.uint8)
    >>> picture[:, 3:] = 200
    >>> [result.regions for result in qelt.segment_multiq(picture, [1, 16])]
    [1, 2]
    """
    arguments, first = _at_qs(image, qs, connexity, noise, amount, occlusions, seed, channel_axis, start_label,
                              threads)
    results = _qelt.segment_multiq(**arguments)
    for result in results:
        if first:
            result["labels"] += first
    return [Segmentation(**result) for result in results]


def label_regions_multiq(
    image: np.ndarray,
    qs: Sequence[float],
    *,
    connexity: str = DEFAULTS["connexity"],
    noise: str = DEFAULTS["noise"],
    amount: int = DEFAULTS["amount"],
    occlusions: str = DEFAULTS["occlusions"],
    seed: int = DEFAULTS["seed"],
    channel_axis: Optional[int] = -1,
    start_label: int = 0,
    threads: int = 0,
) -> np.ndarray:
    """Segment a picture at several values of ``q`` and return their label arrays.

    Each label array is the one :func:`label_regions` gives at that ``q`` with the other
    arguments as given. As in :func:`segment_multiq`, the couples of neighbouring pixels are
    sorted once for all values, and the values are merged side by side when ``threads``
    allows; nothing is painted.

    Parameters
    ----------
    qs : sequence of float
        The complexities, in the order of the result; the same value may come more than once.
    image, connexity, noise, amount, occlusions, seed, channel_axis, start_label, threads
        As for :func:`segment`.

    Returns
    -------
    numpy.ndarray
        ``(len(qs), H, W)`` ``int32``: the label array at each ``q``.

    Raises
    ------
    TypeError, ValueError
        As :func:`segment`, for ``image``, for any value of ``qs`` or another setting. A
        ``merge-sort`` run whose pairs would take too much memory at some ``q`` warns with
        :class:`RuntimeWarning`, as ``segment`` lists it among its warnings.

    Examples
    --------
    >>> import numpy as np, qelt
    >>> picture = np.zeros((4, 6), np.uint8)
    >>> picture[:, 3:] = 200
    >>> qelt.label_regions_multiq(picture, [1, 16], start_label=1)[:, 0]
    array([[1, 1, 1, 1, 1, 1],
           [1, 1, 1, 2, 2, 2]], dtype=int32)
    """
    arguments, first = _at_qs(image, qs, connexity, noise, amount, occlusions, seed, channel_axis, start_label,
                              threads)
    labels, skipped = _qelt.label_regions_multiq(**arguments)
    for q, why in zip(arguments["qs"], skipped):
        if why is not None:
            warnings.warn(f"q={q}: {why}", RuntimeWarning, stacklevel=2)
    if first:
        labels += first
    return labels


def read_picture(path: PathLike, *, max_pixels: int = MAX_PICTURE_PIXELS, verbose: bool = False) -> np.ndarray:
    """Read a picture file as the programs read it.

    Parameters
    ----------
    path : str, bytes or os.PathLike
        A BMP (any kind), PNG, JPEG, TIFF or binary PBM, PGM or PPM file. Any name a Linux path
        can hold works: a str may carry undecodable bytes as ``os.fsdecode`` gives them.
    max_pixels : int, default MAX_PICTURE_PIXELS
        Pictures with more pixels are refused from their headers, before they are decoded.
    verbose : bool, default False
        Show what the decoder said (for instance a note on a colour profile) on standard
        error. Messages that mean damaged data fail the read whatever this says.

    Returns
    -------
    numpy.ndarray
        ``(H, W, 3)`` ``uint8``, R, G, B, row 0 the top row; any alpha is dropped.

    Raises
    ------
    FileNotFoundError
        If there is no such file.
    OSError
        If the file cannot be read, is not a picture in a format that is read, or its pixel
        data is missing, cut short or damaged; the message names the file and the reason.
    TypeError, ValueError
        If ``path`` is not a path or holds a NUL character, or ``max_pixels`` is out of range.
    """
    name = _checks.path_bytes("path", path)

    def show_note(note: str) -> None:
        print(f"{os.fsdecode(name)}: {note}", file=sys.stderr)

    return _qelt.read_picture(name, _checks.max_pixels(max_pixels), show_note if verbose else None)
