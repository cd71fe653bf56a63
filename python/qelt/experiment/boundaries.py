"""The boundary benchmark: thinned region boundaries matched one to one within a tolerance.

A map's boundary is drawn from its partition alone: every pixel whose right or lower neighbour
lies in another region is marked, and the marks are thinned to lines one pixel wide.
A boundary pixel of one map matches at most one of the other's within the tolerance, a
share of the picture's diagonal, the nearest pairs taken first.
"""

from __future__ import annotations

import math
from dataclasses import dataclass
from typing import Optional, Tuple

import numpy as np

__all__ = ["BOUNDARY_TOLERANCE", "Boundary", "boundary", "boundary_map", "matches", "radius", "within"]

#: How far a boundary pixel may lie from the one it matches, as a share of the picture's diagonal.
BOUNDARY_TOLERANCE = 0.0075


def radius(shape: Tuple[int, int], tolerance: float) -> float:
    """The matching distance in pixels for a picture of ``shape``."""
    return tolerance * math.hypot(shape[0], shape[1])


def boundary_map(labels: np.ndarray, keep: Optional[np.ndarray] = None) -> np.ndarray:
    """The thinned boundary of a label map: pixels whose right or lower neighbour has another
    label, thinned to one pixel where edges meet. With ``keep``, only edges between two kept
    pixels count."""
    from skimage.morphology import thin

    across = labels[:, :-1] != labels[:, 1:]
    down = labels[:-1] != labels[1:]
    if keep is not None:
        across &= keep[:, :-1] & keep[:, 1:]
        down &= keep[:-1] & keep[1:]
    marked = np.zeros(labels.shape, bool)
    marked[:, :-1] |= across
    marked[:-1] |= down
    return thin(marked) if marked.any() else marked


@dataclass(frozen=True)
class Boundary:
    """A thinned boundary as its pixels' coordinates, with a tree to find those near a point."""

    points: np.ndarray
    tree: object

    @property
    def size(self) -> int:
        return len(self.points)


def boundary(marked: np.ndarray) -> Boundary:
    from scipy.spatial import cKDTree

    points = np.argwhere(marked).astype(float)
    return Boundary(points, cKDTree(points) if len(points) else None)


def _pairs(first: Boundary, second: Boundary, distance: float) -> Tuple[np.ndarray, np.ndarray, np.ndarray]:
    """Every pair (i, j) of a pixel of ``first`` and one of ``second`` at most ``distance`` apart, with its distance."""
    if not first.size or not second.size:
        return np.zeros(0, np.int64), np.zeros(0, np.int64), np.zeros(0)
    # Pairs at distance 0 (the same pixel in both maps) are kept: the array holds every pair found.
    pairs = first.tree.sparse_distance_matrix(second.tree, distance, output_type="ndarray")
    return pairs["i"].astype(np.int64), pairs["j"].astype(np.int64), pairs["v"]


def matches(first: Boundary, second: Boundary, distance: float) -> Tuple[np.ndarray, np.ndarray]:
    """Which pixels of each boundary are matched, one to one, at most ``distance`` apart: the
    pairs taken nearest first (ties in the order of the pixels, top row first), each while
    both its pixels are free."""
    first_matched = np.zeros(first.size, bool)
    second_matched = np.zeros(second.size, bool)
    rows, columns, lengths = _pairs(first, second, distance)
    order = np.lexsort((columns, rows, lengths))
    for i, j in zip(rows[order].tolist(), columns[order].tolist()):
        if not first_matched[i] and not second_matched[j]:
            first_matched[i] = second_matched[j] = True
    return first_matched, second_matched


def within(first: Boundary, second: Boundary, distance: float) -> np.ndarray:
    """Which pixels of ``first`` have a pixel of ``second`` at most ``distance`` away."""
    if not first.size or not second.size:
        return np.zeros(first.size, bool)
    found, _ = second.tree.query(first.points, k=1, distance_upper_bound=distance + 1e-9)
    return np.isfinite(found)
