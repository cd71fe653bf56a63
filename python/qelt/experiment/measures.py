"""The agreement measures between a reference label map and a segmentation."""

from __future__ import annotations

from dataclasses import dataclass
from typing import Any, Dict, Tuple

import numpy as np

__all__ = ["BOUNDARY_TOLERANCE", "MEASURES", "Reference", "agreement", "boundary_pixels", "compare",
           "prepare_reference", "renumbered"]

#: The agreement measures, as the table names them.
MEASURES: Tuple[str, ...] = ("vi_split", "vi_merge", "adapted_rand_error", "adapted_rand_precision",
                             "adapted_rand_recall", "boundary_precision", "boundary_recall", "boundary_f")
# How far, in pixels, a boundary pixel may lie from the other map's boundary and still match.
BOUNDARY_TOLERANCE = 2


@dataclass(frozen=True)
class Reference:
    """A reference label map with what every comparison against it needs once."""

    labels: np.ndarray
    boundary: np.ndarray
    near: np.ndarray


def boundary_pixels(labels: np.ndarray) -> np.ndarray:
    """Pixels with a 4-neighbour of another label: the inner boundary of every region."""
    from skimage.segmentation import find_boundaries

    return find_boundaries(labels, connectivity=1, mode="inner")


def _near(boundary: np.ndarray) -> np.ndarray:
    """Pixels within the boundary tolerance (Euclidean) of a boundary pixel."""
    near = boundary.copy()
    height, width = boundary.shape
    # The boundary shifted by every offset within the tolerance, a few whole-array ORs.
    for dy, dx in _TOLERANCE_OFFSETS:
        near[max(dy, 0):height + min(dy, 0), max(dx, 0):width + min(dx, 0)] |= \
            boundary[max(-dy, 0):height + min(-dy, 0), max(-dx, 0):width + min(-dx, 0)]
    return near


# The offsets of the pixels within the boundary tolerance of a pixel, itself left out.
_TOLERANCE_OFFSETS = tuple((dy, dx) for dy in range(-BOUNDARY_TOLERANCE, BOUNDARY_TOLERANCE + 1)
                           for dx in range(-BOUNDARY_TOLERANCE, BOUNDARY_TOLERANCE + 1)
                           if 0 < dy * dy + dx * dx <= BOUNDARY_TOLERANCE ** 2)


def prepare_reference(labels: np.ndarray) -> Reference:
    boundary = boundary_pixels(labels)
    return Reference(labels, boundary, _near(boundary))


def _share(part: np.ndarray, whole: np.ndarray) -> float:
    """The share of ``whole``'s pixels that are also in ``part``; 1 when ``whole`` has none."""
    count = int(np.count_nonzero(whole))
    return 1.0 if count == 0 else int(np.count_nonzero(part & whole)) / count


def compare(reference: Reference, labels: np.ndarray) -> Dict[str, float]:
    """The agreement measures of ``labels`` against a prepared reference."""
    from skimage.metrics import adapted_rand_error, variation_of_information

    # One contingency table serves both of scikit-image's measures: counts for the Rand
    # error, shares of the pixels for the variation of information.
    truth = reference.labels.reshape(-1)
    test = labels.reshape(-1)
    counts = _contingency(truth, test)
    # scikit-image checks the maps' shapes even when given the table.
    split, merge = variation_of_information(reference.labels, labels, table=counts / truth.size)
    if counts.nnz == len(np.unique(counts.nonzero()[0])) == len(np.unique(counts.nonzero()[1])):
        # Every region of one map is a region of the other: the entropies are 0, not a rounding above it.
        split = merge = 0.0
    with np.errstate(divide="ignore", invalid="ignore"):
        error, precision, recall = adapted_rand_error(table=counts)
    boundary = boundary_pixels(labels)
    boundary_precision = _share(reference.near, boundary)
    boundary_recall = _share(_near(boundary), reference.boundary)
    total = boundary_precision + boundary_recall
    return {
        # Rounding can leave -0.0 or a few ulps below 0 where the maps agree exactly.
        "vi_split": max(float(split), 0.0),
        "vi_merge": max(float(merge), 0.0),
        "adapted_rand_error": max(float(error), 0.0),
        "adapted_rand_precision": float(precision),
        "adapted_rand_recall": float(recall),
        "boundary_precision": boundary_precision,
        "boundary_recall": boundary_recall,
        "boundary_f": 0.0 if total == 0 else 2 * boundary_precision * boundary_recall / total,
    }


# The measures of two maps that agree everywhere.
_PERFECT: Dict[str, float] = {"vi_split": 0.0, "vi_merge": 0.0, "adapted_rand_error": 0.0,
                              "adapted_rand_precision": 1.0, "adapted_rand_recall": 1.0, "boundary_precision": 1.0,
                              "boundary_recall": 1.0, "boundary_f": 1.0}


def _contingency(truth: np.ndarray, test: np.ndarray) -> Any:
    """The table of pixel counts of every pair of labels (truth, test), as a sparse matrix.

    Built as scikit-image builds it when the pairs are too many to count in a dense array;
    otherwise counted at once, the rows and columns already in order.
    """
    from scipy import sparse

    rows = int(truth.max()) + 1
    columns = int(test.max()) + 1
    if rows * columns > 4 * truth.size:
        return sparse.coo_matrix((np.ones(truth.size), (truth, test)), shape=(rows, columns)).tocsr()
    dense = np.bincount(truth.astype(np.int64) * columns + test, minlength=rows * columns).reshape(rows, columns)
    row, column = np.nonzero(dense)
    pointers = np.zeros(rows + 1, np.int64)
    np.cumsum(np.bincount(row, minlength=rows), out=pointers[1:])
    return sparse.csr_matrix((dense[row, column].astype(float), column, pointers), shape=(rows, columns))


def agreement(reference: np.ndarray, labels: np.ndarray) -> Dict[str, float]:
    """The agreement of a segmentation with a reference segmentation of the same picture.

    Parameters
    ----------
    reference, labels : numpy.ndarray
        ``(H, W)`` label maps of non-negative integers; ``reference`` is taken as the truth.

    Returns
    -------
    dict of str to float
        ``vi_split`` and ``vi_merge``: the variation of information in bits, split in its
        two conditional entropies (``vi_split`` grows when ``labels`` cuts reference regions
        apart, ``vi_merge`` when it joins them); ``adapted_rand_error`` with its precision
        and recall (scikit-image's measures, no label ignored); ``boundary_precision``,
        ``boundary_recall`` and ``boundary_f``: the share of each map's boundary pixels (those
        with a 4-neighbour of another label) lying within 2 pixels of the other map's
        boundary, and their harmonic mean. A map without boundary pixels has nothing to
        match: its share is 1.

    Raises
    ------
    ValueError
        If the maps differ in shape, are not 2-D, or hold negative labels.

    Notes
    -----
    Only which pixels share a label counts, not the labels' values: the maps are renumbered
    first, so any whole-number labels work (``uint64`` ones above 2**63 included) at a cost
    set by the number of pixels. Two empty maps agree perfectly.
    """
    reference = _label_map("reference", reference)
    labels = _label_map("labels", labels)
    if reference.shape != labels.shape:
        raise ValueError(f"reference has shape {reference.shape} and labels {labels.shape}; they must be equal")
    if reference.size == 0:
        # Two empty maps differ nowhere.
        return dict(_PERFECT)
    return compare(prepare_reference(reference), labels)


def _label_map(name: str, value: Any) -> np.ndarray:
    """``value`` as a 2-D array of labels numbered 0 .. n - 1 in the order of their values.

    Renumbered, the measures cost what the picture's size costs, whatever numbers the map
    uses, and unsigned labels above 2**63 keep their order instead of wrapping.
    """
    array = np.asarray(value)
    if array.ndim != 2 or not np.issubdtype(array.dtype, np.integer) and array.dtype != bool:
        raise ValueError(f"{name} must be a 2-D array of whole-number labels; got {array.dtype} of shape {array.shape}")
    if array.size and array.min() < 0:
        raise ValueError(f"{name} holds negative labels")
    return renumbered(array)


def renumbered(array: np.ndarray) -> np.ndarray:
    """A label map's labels as 0 .. n - 1 (``int64``), in the order of their values."""
    return np.unique(array, return_inverse=True)[1].reshape(array.shape).astype(np.int64, copy=False)
