"""The agreement measures between reference label maps (one or several truths) and a segmentation.

Every measure depends on the partitions alone: which pixels share a region, never the labels'
values. docs/experiments.md gives each measure's definition and its source.
"""

from __future__ import annotations

from dataclasses import dataclass
from typing import Any, Dict, List, Optional, Sequence, Tuple

import numpy as np

from .boundaries import BOUNDARY_TOLERANCE, Boundary, boundary, boundary_map, matches, radius, within

__all__ = ["BOUNDARY_COUNTS", "BOUNDARY_TOLERANCE", "IGNORE", "MEASURES", "Reference", "agreement", "boundary_pixels",
           "compare", "prepare_reference", "renumbered"]

#: The agreement measures, as the table names them.
MEASURES: Tuple[str, ...] = (
    "vi_split", "vi_merge", "adapted_rand_error", "adapted_rand_precision", "adapted_rand_recall",
    "boundary_precision", "boundary_recall", "boundary_f", "probabilistic_rand_index", "segmentation_covering",
    "undersegmentation_error", "achievable_segmentation_accuracy", "superpixel_boundary_recall")
#: The boundary benchmark's pixel counts behind its precision and recall, which ODS and OIS add up.
BOUNDARY_COUNTS: Tuple[str, ...] = ("boundary_matched", "boundary_pixels", "truth_boundary_matched",
                                    "truth_boundary_pixels")
#: The label of truth-map pixels that every measure leaves out.
IGNORE = -1


@dataclass(frozen=True)
class _Truth:
    """One reference map, prepared: its labels 0 .. n - 1 over the kept pixels, which pixels are kept, its boundary."""

    labels: np.ndarray
    keep: Optional[np.ndarray]
    boundary: Boundary
    regions: int


@dataclass(frozen=True)
class Reference:
    """The reference maps of a picture with what every comparison against them needs once."""

    truths: Tuple[_Truth, ...]
    shape: Tuple[int, int]
    distance: float

    @property
    def regions(self) -> float:
        """The reference's region count, the mean over its truths (ignored pixels are none)."""
        return float(np.mean([truth.regions for truth in self.truths]))

    @property
    def labels(self) -> np.ndarray:
        """The first reference map's labels (-1 where ignored)."""
        return self.truths[0].labels


def boundary_pixels(labels: np.ndarray) -> np.ndarray:
    """Pixels with a 4-neighbour of another label, as the report draws region outlines."""
    from skimage.segmentation import find_boundaries

    return find_boundaries(labels, connectivity=1, mode="inner")


def _prepare_truth(labels: np.ndarray, ignore: Optional[int]) -> _Truth:
    keep = None if ignore is None or not (labels == ignore).any() else labels != ignore
    numbered = renumbered(labels) if keep is None else _renumbered_kept(labels, keep)
    regions = int(numbered.max()) + 1 if numbered.size else 0
    return _Truth(numbered, keep, boundary(boundary_map(numbered, keep)), regions)


def _renumbered_kept(labels: np.ndarray, keep: np.ndarray) -> np.ndarray:
    numbered = np.full(labels.shape, -1, np.int64)
    numbered[keep] = np.unique(labels[keep], return_inverse=True)[1]
    return numbered


def prepare_reference(truths: Any, ignore: Optional[int] = None, tolerance: float = BOUNDARY_TOLERANCE) -> Reference:
    """A reference of one map (2-D) or several (a sequence of 2-D maps of one shape);
    ``ignore`` is the label left out of every measure, ``tolerance`` the boundary matching
    distance as a share of the diagonal."""
    maps = [truths] if isinstance(truths, np.ndarray) and truths.ndim == 2 else list(truths)
    shape = tuple(maps[0].shape)
    return Reference(tuple(_prepare_truth(m, ignore) for m in maps), shape, radius(shape, tolerance))


def _table(truth: np.ndarray, test: np.ndarray) -> Tuple[np.ndarray, np.ndarray, np.ndarray]:
    """The contingency table's non-zero cells: truth label, test label, pixel count."""
    rows = int(truth.max()) + 1
    columns = int(test.max()) + 1
    if rows * columns <= 4 * truth.size:
        counts = np.bincount(truth * columns + test, minlength=rows * columns)
        cells = np.flatnonzero(counts)
        return cells // columns, cells % columns, counts[cells]
    cells, counts = np.unique(truth * columns + test, return_counts=True)
    return cells // columns, cells % columns, counts


def _pairs(sizes: np.ndarray) -> float:
    """Unordered pairs of distinct pixels within the same group, over groups of ``sizes``."""
    sizes = sizes.astype(np.float64)
    return float(np.sum(sizes * (sizes - 1)) / 2)


def _region_measures(truth: np.ndarray, test: np.ndarray) -> Dict[str, float]:
    """The measures of one truth that count pixels: VI, adapted Rand, Rand index, covering,
    undersegmentation error, achievable segmentation accuracy."""
    n = truth.size
    i, j, n_ij = _table(truth, test)
    a = np.bincount(i, weights=n_ij)
    b = np.bincount(j, weights=n_ij)
    p_ij = n_ij / n
    # Conditional entropies in bits: H(test | truth) grows as truth regions are cut apart.
    split = -float(np.sum(p_ij * np.log2(n_ij / a[i])))
    merge = -float(np.sum(p_ij * np.log2(n_ij / b[j])))
    both, in_test, in_truth = _pairs(n_ij), _pairs(b[b > 0]), _pairs(a[a > 0])
    precision = 1.0 if in_test == 0 else both / in_test
    recall = 1.0 if in_truth == 0 else both / in_truth
    total = n * (n - 1) / 2
    rand = 1.0 if total == 0 else 1.0 - (in_test + in_truth - 2 * both) / total
    overlap = n_ij / (a[i] + b[j] - n_ij)
    best = np.zeros(len(a))
    np.maximum.at(best, i, overlap)
    largest = np.zeros(len(b))
    np.maximum.at(largest, j, n_ij)
    return {
        "vi_split": max(split, 0.0), "vi_merge": max(merge, 0.0),
        "adapted_rand_precision": precision, "adapted_rand_recall": recall,
        "probabilistic_rand_index": rand,
        "segmentation_covering": float(np.sum(a * best)) / n,
        "undersegmentation_error": float(np.sum(np.minimum(n_ij, b[j] - n_ij))) / n,
        "achievable_segmentation_accuracy": float(np.sum(largest)) / n,
    }


def _perfect() -> Dict[str, float]:
    values = dict.fromkeys(MEASURES, 1.0)
    values.update(vi_split=0.0, vi_merge=0.0, adapted_rand_error=0.0, undersegmentation_error=0.0)
    return values


def _f(precision: float, recall: float) -> float:
    return 0.0 if precision + recall == 0 else 2 * precision * recall / (precision + recall)


def compare(reference: Reference, labels: np.ndarray) -> Dict[str, Any]:
    """The agreement measures of ``labels`` against a prepared reference, and the boundary
    benchmark's counts; the measures of several truths as set out in docs/experiments.md."""
    if labels.shape != reference.shape:
        raise ValueError(f"labels have shape {labels.shape} and the reference {reference.shape}; they must be equal")
    test = labels.astype(np.int64, copy=False)
    if test.size and (test.min() < 0 or test.max() >= test.size):
        test = renumbered(test)
    per_truth: List[Dict[str, float]] = []
    for truth in reference.truths:
        if truth.keep is None:
            values = _region_measures(truth.labels.reshape(-1), test.reshape(-1)) if test.size else _perfect()
        elif truth.keep.any():
            kept = test[truth.keep]
            values = _region_measures(truth.labels[truth.keep], renumbered(kept))
        else:
            values = _perfect()
        per_truth.append(values)
    measures: Dict[str, Any] = {name: float(np.mean([v[name] for v in per_truth])) for name in per_truth[0]}
    measures["adapted_rand_error"] = 1.0 - _f(measures["adapted_rand_precision"], measures["adapted_rand_recall"])
    measures.update(_boundary_measures(reference, test))
    return {name: measures[name] for name in MEASURES + BOUNDARY_COUNTS}


def _boundary_measures(reference: Reference, test: np.ndarray) -> Dict[str, Any]:
    distance = reference.distance + 1e-9
    # Where every truth ignores some pixels, the segmentation's edges count only between two
    # pixels that some truth keeps.
    kept = None
    if all(truth.keep is not None for truth in reference.truths):
        kept = np.logical_or.reduce([truth.keep for truth in reference.truths])
    found = boundary(boundary_map(test, kept))
    matched_any = np.zeros(found.size, bool)
    truth_matched = truth_total = near = 0
    for truth in reference.truths:
        own, theirs = matches(found, truth.boundary, distance)
        matched_any |= own
        truth_matched += int(theirs.sum())
        truth_total += truth.boundary.size
        near += int(within(truth.boundary, found, distance).sum())
    matched = int(matched_any.sum())
    pixels = found.size
    precision = 1.0 if pixels == 0 else matched / pixels
    recall = 1.0 if truth_total == 0 else truth_matched / truth_total
    return {"boundary_precision": precision, "boundary_recall": recall, "boundary_f": _f(precision, recall),
            "superpixel_boundary_recall": 1.0 if truth_total == 0 else near / truth_total,
            "boundary_matched": matched, "boundary_pixels": pixels, "truth_boundary_matched": truth_matched,
            "truth_boundary_pixels": truth_total}


def agreement(reference: Any, labels: Any, *, ignore: Optional[int] = None,
              tolerance: float = BOUNDARY_TOLERANCE) -> Dict[str, float]:
    """The agreement of a segmentation with one or several reference segmentations of a picture.

    Parameters
    ----------
    reference : numpy.ndarray or sequence of numpy.ndarray
        An ``(H, W)`` map of whole-number labels taken as the truth, or several (a sequence,
        or an ``(K, H, W)`` array): the measures that take several truths take them all, the
        others are averaged over them (docs/experiments.md says which is which).
    labels : numpy.ndarray
        The ``(H, W)`` segmentation, non-negative whole numbers.
    ignore : int, optional
        A reference label left out of every measure (``IGNORE``, -1, is the one truth maps
        use); the pixels holding it count for no measure of that truth.
    tolerance : float, default BOUNDARY_TOLERANCE
        How far a boundary pixel may lie from the one it matches, as a share of the diagonal.

    Returns
    -------
    dict of str to float
        Every measure of ``MEASURES``, and the boundary counts of ``BOUNDARY_COUNTS``.

    Raises
    ------
    ValueError
        If the maps differ in shape, are not 2-D whole numbers, or hold negative labels
        (other than ``ignore`` in the reference).
    """
    if isinstance(reference, (list, tuple)) and reference and np.ndim(reference[0]) == 2:
        maps = list(reference)
    else:
        array = np.asarray(reference)
        maps = list(array) if array.ndim == 3 else [array]
    if not maps:
        raise ValueError("reference: no map given")
    truths = [_label_map("reference", m, ignore) for m in maps]
    labels = _label_map("labels", labels, None)
    for truth in truths:
        if truth.shape != labels.shape:
            raise ValueError(f"reference has shape {truth.shape} and labels {labels.shape}; they must be equal")
    if not isinstance(tolerance, (int, float)) or not 0 <= tolerance < float("inf"):
        raise ValueError(f"tolerance must be a finite share of the diagonal, 0 or more; got {tolerance!r}")
    if labels.size == 0:
        return {**_perfect(), **dict.fromkeys(BOUNDARY_COUNTS, 0)}
    return compare(prepare_reference(truths, ignore, tolerance), renumbered(labels))


def _label_map(name: str, value: Any, ignore: Optional[int]) -> np.ndarray:
    """``value`` as a 2-D array of whole-number labels, refused when it holds negative ones (but ``ignore``)."""
    array = np.asarray(value)
    if array.ndim != 2 or not np.issubdtype(array.dtype, np.integer) and array.dtype != bool:
        raise ValueError(f"{name} must be a 2-D array of whole-number labels; got {array.dtype} of shape {array.shape}")
    if array.dtype == np.uint64 and array.size and array.max() >= 2 ** 63:
        # Kept in order as int64: what counts is which pixels share a label.
        array = renumbered(array)
    array = array.astype(np.int64, copy=False)
    negative = array < 0
    if ignore is not None:
        negative &= array != ignore
    if negative.any():
        raise ValueError(f"{name} holds negative labels" + ("" if ignore is None else f" other than {ignore}"))
    return array


def renumbered(array: np.ndarray) -> np.ndarray:
    """A label map's labels as 0 .. n - 1 (``int64``), in the order of their values."""
    return np.unique(array, return_inverse=True)[1].reshape(array.shape).astype(np.int64, copy=False)
