"""The boundary benchmark: thinned region boundaries matched one to one within a tolerance.

A map's boundary is drawn from its partition alone: every pixel whose right or lower neighbour
lies in another region is marked, and the marks are thinned to lines one pixel wide.
A boundary pixel of one map matches at most one of the other's within the tolerance, a
share of the picture's diagonal, the nearest pairs taken first.
"""

from __future__ import annotations

import math
from dataclasses import dataclass
from typing import List, Optional, Tuple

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


def _offsets(distance: float) -> List[np.ndarray]:
    """The grid offsets (dy, dx) at most ``distance`` long, one array per length, shortest first."""
    reach = int(math.floor(distance))
    dy, dx = np.mgrid[-reach:reach + 1, -reach:reach + 1]
    squared = (dy * dy + dx * dx).reshape(-1)
    near = np.sqrt(squared) <= distance
    dy, dx, squared = dy.reshape(-1)[near], dx.reshape(-1)[near], squared[near]
    lengths, level = np.unique(squared, return_inverse=True)
    return [np.stack([dy[level == k], dx[level == k]], axis=1) for k in range(len(lengths))]


def _level_pairs(places: np.ndarray, free: np.ndarray, index: np.ndarray, taken: np.ndarray,
                 steps: np.ndarray) -> Tuple[np.ndarray, np.ndarray]:
    """The pairs of one length between the free pixels of one map (``places``, their
    positions in the padded grid) and the free pixels of the other (``index`` maps a padded
    position to its number in the other map, -1 where it has none): numbers in this map,
    numbers in the other."""
    numbers = np.flatnonzero(free)
    found = index[places[numbers][:, None] + steps[None, :]]
    hit = found >= 0
    hit[hit] = ~taken[found[hit]]
    return np.broadcast_to(numbers[:, None], found.shape)[hit], found[hit]


def _greedy(rows: np.ndarray, columns: np.ndarray, first_matched: np.ndarray, second_matched: np.ndarray) -> None:
    """Matches the pairs of one length in the order of (row, column), each while both its
    pixels are free.

    Taking every pair that comes first among the pairs of both its pixels, and repeating on
    the pairs left between free pixels, takes the same pairs as walking them in order: such
    a pair is the first of its pixels' pairs the walk meets, so both are free when it does.
    Long chains of pairs that wait on each other are walked one by one."""
    while len(rows):
        order = np.lexsort((columns, rows))
        rows, columns = rows[order], columns[order]
        if len(rows) <= 256:
            for i, j in zip(rows.tolist(), columns.tolist()):
                if not first_matched[i] and not second_matched[j]:
                    first_matched[i] = second_matched[j] = True
            return
        first_of_row = np.ones(len(rows), bool)
        first_of_row[1:] = rows[1:] != rows[:-1]
        by_column = np.argsort(columns, kind="stable")
        sorted_columns = columns[by_column]
        starts = np.ones(len(rows), bool)
        starts[1:] = sorted_columns[1:] != sorted_columns[:-1]
        first_of_column = np.zeros(len(rows), bool)
        first_of_column[by_column[starts]] = True
        take = first_of_row & first_of_column
        first_matched[rows[take]] = True
        second_matched[columns[take]] = True
        left = ~(first_matched[rows] | second_matched[columns])
        rows, columns = rows[left], columns[left]


def matches(first: Boundary, second: Boundary, distance: float) -> Tuple[np.ndarray, np.ndarray]:
    """Which pixels of each boundary are matched, one to one, at most ``distance`` apart: the
    pairs taken nearest first (ties in the order of the pixels, top row first), each while
    both its pixels are free."""
    first_matched = np.zeros(first.size, bool)
    second_matched = np.zeros(second.size, bool)
    if not first.size or not second.size:
        return first_matched, second_matched
    ones = first.points.astype(np.int64)
    twos = second.points.astype(np.int64)
    # Both maps on one grid, padded by the reach so that every step from a pixel stays on it.
    reach = int(math.floor(distance))
    height, width = (int(v) + 1 + 2 * reach for v in np.maximum(ones.max(axis=0), twos.max(axis=0)))
    place_one = (ones[:, 0] + reach) * width + ones[:, 1] + reach
    place_two = (twos[:, 0] + reach) * width + twos[:, 1] + reach
    index_one = np.full(height * width, -1, np.int64)
    index_one[place_one] = np.arange(len(ones))
    index_two = np.full(height * width, -1, np.int64)
    index_two[place_two] = np.arange(len(twos))
    # Pixels with nothing of the other map within reach are never matched: leave them out.
    reachable_one = within(first, second, distance)
    reachable_two = within(second, first, distance)
    # Length by length, shortest first, the pairs are made from the map with fewer free pixels.
    for offsets in _offsets(distance):
        steps = offsets[:, 0] * width + offsets[:, 1]
        free_one = reachable_one & ~first_matched
        free_two = reachable_two & ~second_matched
        if not free_one.any() or not free_two.any():
            break
        if np.count_nonzero(free_two) <= np.count_nonzero(free_one):
            columns, rows = _level_pairs(place_two, free_two, index_one, first_matched, steps)
        else:
            rows, columns = _level_pairs(place_one, free_one, index_two, second_matched, -steps)
        _greedy(rows, columns, first_matched, second_matched)
    return first_matched, second_matched


def within(first: Boundary, second: Boundary, distance: float) -> np.ndarray:
    """Which pixels of ``first`` have a pixel of ``second`` at most ``distance`` away."""
    if not first.size or not second.size:
        return np.zeros(first.size, bool)
    found, _ = second.tree.query(first.points, k=1, distance_upper_bound=distance + 1e-9)
    return np.isfinite(found)
