"""The agreement measures: partition-only, hand-computed on small maps, beside scikit-image."""

from __future__ import annotations

import math
from typing import Any, Dict, Sequence, Tuple

import numpy as np
import pytest

from qelt import experiment
from qelt.experiment.measures import BOUNDARY_COUNTS, IGNORE, MEASURES


def blocks(seed: int, shape=(24, 30), regions: int = 6) -> np.ndarray:
    """A label map of random rectangles painted over each other, so regions are blobs with long edges."""
    rng = np.random.default_rng(seed)
    labels = np.zeros(shape, np.int64)
    for label in range(1, regions):
        top, left = rng.integers(0, shape[0] - 4), rng.integers(0, shape[1] - 4)
        labels[top:top + rng.integers(4, shape[0]), left:left + rng.integers(4, shape[1])] = label
    return labels


def relabelled(labels: np.ndarray, rng: np.random.Generator, keep: Any = None) -> np.ndarray:
    """The same partition under other label values: a random one-to-one map to far-apart numbers."""
    values = np.unique(labels)
    targets = rng.choice(2 ** 40, size=len(values), replace=False)
    mapped = targets[np.searchsorted(values, labels)]
    if keep is not None:
        mapped[labels == keep] = keep
    return mapped


@pytest.mark.parametrize("seed", range(6))
def test_every_measure_depends_on_the_partitions_alone(seed: int) -> None:
    rng = np.random.default_rng(100 + seed)
    truth, test = blocks(seed), blocks(seed + 50, regions=9)
    truth[rng.random(truth.shape) < 0.05 * (seed % 2)] = IGNORE
    options: Dict[str, Any] = dict(ignore=IGNORE, tolerance=0.05)
    expected = experiment.agreement(truth, test, **options)
    for _ in range(4):
        measured = experiment.agreement(relabelled(truth, rng, IGNORE), relabelled(test, rng), **options)
        for name in MEASURES + BOUNDARY_COUNTS:
            assert measured[name] == pytest.approx(expected[name], abs=1e-12), name
    # A label of 0 in either map is no background: swapping which region is 0 changes nothing.
    swapped = experiment.agreement(truth, test.max() - test, **options)
    assert {n: pytest.approx(v, abs=1e-12) for n, v in expected.items()} == swapped


# T = [0 0 1 1], S = [0 1 1 1]: cells (T0,S0) 1, (T0,S1) 1, (T1,S1) 2; 6 pairs of pixels, 1 together
# in both, 3 together in S, 2 in T.
HAND = dict(
    vi_split=0.5, vi_merge=0.25 * math.log2(3) + 0.5 * math.log2(1.5),
    adapted_rand_precision=1 / 3, adapted_rand_recall=1 / 2, adapted_rand_error=0.6,
    probabilistic_rand_index=0.5, segmentation_covering=(2 * 0.5 + 2 * 2 / 3) / 4,
    undersegmentation_error=0.5, achievable_segmentation_accuracy=0.75,
    # The boundaries lie one pixel apart: the default tolerance (0.03 pixels here) matches nothing.
    boundary_precision=0, boundary_recall=0, boundary_f=0, superpixel_boundary_recall=0,
    boundary_pixels=1, truth_boundary_pixels=1)


@pytest.mark.parametrize(
    "name, reference, labels, options, expected",
    [
        ("hand-computed, one truth", [[0, 0, 1, 1]], [[0, 1, 1, 1]], {}, HAND),
        ("the same boundaries within a pixel's tolerance", [[0, 0, 1, 1]], [[0, 1, 1, 1]],
         dict(tolerance=1 / math.hypot(1, 4)), dict(boundary_precision=1, boundary_recall=1, boundary_f=1,
                                                     superpixel_boundary_recall=1)),
        # Two truths: the Rand index 1 and 1/3 (2 of 6 pairs agree with the single region).
        ("two truths", [[[0, 0, 1, 1]], [[0, 0, 0, 0]]], [[0, 0, 1, 1]], {},
         dict(probabilistic_rand_index=2 / 3, vi_split=0.5, vi_merge=0, segmentation_covering=0.75,
              boundary_precision=1, boundary_recall=1, truth_boundary_pixels=1)),
        # A total under-segmentation: of the 496 pairs the map puts together, the truth's 2 x 120.
        ("one region for two", [[0, 0, 1, 1]] * 8, [[0, 0, 0, 0]] * 8, {},
         dict(adapted_rand_precision=2 * 120 / 496, adapted_rand_recall=1,
              undersegmentation_error=1, achievable_segmentation_accuracy=0.5, vi_merge=1, vi_split=0)),
        # One truth boundary (column 4 of 10) between two found ones (columns 3 and 5), 1.5 pixels
        # allowed: each truth pixel matches one found pixel, half the found ones match nothing.
        ("matched one to one", [[0] * 5 + [1] * 5] * 6, [[0] * 4 + [1] * 2 + [2] * 4] * 6,
         dict(tolerance=1.5 / math.hypot(6, 10)),
         dict(boundary_precision=0.5, boundary_recall=1, boundary_f=2 / 3, superpixel_boundary_recall=1,
              boundary_pixels=12, truth_boundary_pixels=6)),
        # Pixels marked -1 count for nothing: the found map's cut inside them neither.
        ("ignored pixels", [[0, 0, -1, -1, 1, 1]] * 3, [[0, 0, 0, 1, 1, 1]] * 3, dict(ignore=IGNORE),
         dict(vi_split=0, vi_merge=0, adapted_rand_error=0, boundary_f=1, boundary_pixels=0,
              undersegmentation_error=0, segmentation_covering=1)),
        ("0 as the ignore value", [[0, 0, 1, 1, 2, 2]], [[5, 5, 3, 3, 4, 4]], dict(ignore=0),
         dict(vi_split=0, vi_merge=0, adapted_rand_error=0, probabilistic_rand_index=1)),
    ],
)
def test_measures_of_small_maps(name: str, reference: Any, labels: Any, options: Dict[str, Any],
                                expected: Dict[str, float]) -> None:
    measured = experiment.agreement(reference if np.ndim(reference) == 2 else [np.array(m) for m in reference],
                                    np.array(labels), **options)
    assert set(measured) == set(MEASURES + BOUNDARY_COUNTS)
    for measure, value in expected.items():
        assert measured[measure] == pytest.approx(value, abs=1e-12), (name, measure)


@pytest.mark.parametrize("seed", range(4))
def test_vi_and_the_adapted_rand_error_agree_with_scikit_image(seed: int) -> None:
    from skimage.metrics import adapted_rand_error, variation_of_information

    truth, test = blocks(seed), blocks(seed + 9, regions=12)
    measured = experiment.agreement(truth, test)
    split, merge = variation_of_information(truth, test)
    error, their_precision, their_recall = adapted_rand_error(truth, test, ignore_labels=())
    assert (measured["vi_split"], measured["vi_merge"]) == pytest.approx((split, merge), abs=1e-12)
    assert measured["adapted_rand_error"] == pytest.approx(error, abs=1e-12)
    # scikit-image 0.19 divides by the truth's pairs for its precision: ours are the other way round.
    assert (measured["adapted_rand_precision"], measured["adapted_rand_recall"]) == pytest.approx(
        (their_recall, their_precision), abs=1e-12)


def test_boundaries_are_one_pixel_wide_and_cover_each_edge() -> None:
    from qelt.experiment.boundaries import boundary_map

    # A square in a field: its outline a closed line, one pixel wide, each pixel with two neighbours on it.
    labels = np.zeros((12, 12), int)
    labels[3:9, 3:9] = 1
    marked = boundary_map(labels)
    padded = np.pad(marked, 1).astype(int)
    neighbours = sum(np.roll(np.roll(padded, dy, 0), dx, 1) for dy in (-1, 0, 1) for dx in (-1, 0, 1)) - padded
    assert marked.sum() == 20 and set(neighbours[1:-1, 1:-1][marked]) == {2}
    # Three regions meeting: one line across and one up to it, every row and column crossed once.
    labels = np.zeros((8, 8), int)
    labels[:, 4:] = 1
    labels[4:, :] = 2
    marked = boundary_map(labels)
    assert marked[3].all() and marked[:3, 3].all() and marked.sum() == 11


def _walked_matches(first: np.ndarray, second: np.ndarray, distance: float) -> Tuple[np.ndarray, np.ndarray]:
    """The matching by its definition: every pair within reach, nearest first, then in the
    order of the first map's pixels and of the second's, each taken while both are free."""
    ones, twos = np.argwhere(first), np.argwhere(second)
    taken_one, taken_two = np.zeros(len(ones), bool), np.zeros(len(twos), bool)
    lengths = np.sqrt(((ones[:, None, :] - twos[None, :, :]) ** 2).sum(axis=2))
    rows, columns = np.nonzero(lengths <= distance)
    for k in np.lexsort((columns, rows, lengths[rows, columns])):
        i, j = rows[k], columns[k]
        if not taken_one[i] and not taken_two[j]:
            taken_one[i] = taken_two[j] = True
    return taken_one, taken_two


def _scatter(seed: int, shape: Tuple[int, int], density: float) -> np.ndarray:
    return np.random.default_rng(seed).random(shape) < density


def _lines(shape: Tuple[int, int], rows: Sequence[int], step: int) -> np.ndarray:
    marked = np.zeros(shape, bool)
    for row in rows:
        marked[row, ::step] = True
    return marked


@pytest.mark.parametrize("first, second, distance", [
    (_scatter(1, (30, 40), 0.3), _scatter(2, (30, 40), 0.1), 2.5),
    (_scatter(3, (30, 40), 0.05), _scatter(4, (30, 40), 0.5), 6.0),
    # Every pixel of both at once within reach of many: long chains of pairs wait on each other.
    (_scatter(5, (25, 25), 0.6), _scatter(6, (25, 25), 0.6), 4.0),
    # Lines a row apart, and one between two: pairs of equal length compete along them.
    (_lines((9, 300), [4], 1), _lines((9, 300), [3, 5], 1), 1.0),
    (_lines((9, 300), [4], 2), _lines((9, 300), [4], 3), 1.5),
    (_lines((9, 300), [2, 6], 1), _lines((9, 300), [4], 1), 2.0),
    # Integer and diagonal reaches, and none reached at all.
    (_scatter(7, (20, 20), 0.2), _scatter(8, (20, 20), 0.2), float(np.sqrt(2))),
    (_scatter(9, (20, 20), 0.2), _scatter(10, (20, 20), 0.2), 0.5),
    (_lines((5, 5), [0], 1), _lines((5, 5), [4], 1), 3.0),
])
def test_boundary_matching_takes_the_pairs_its_definition_takes(first: np.ndarray, second: np.ndarray,
                                                                distance: float) -> None:
    from qelt.experiment.boundaries import boundary, matches

    reach = distance + 1e-9
    found = matches(boundary(first), boundary(second), reach)
    expected = _walked_matches(first, second, reach)
    assert np.array_equal(found[0], expected[0]) and np.array_equal(found[1], expected[1])


def test_agreement_refuses_what_is_no_label_map() -> None:
    with pytest.raises(ValueError, match="other than -1"):
        experiment.agreement(np.full((4, 4), -2), np.zeros((4, 4), int), ignore=IGNORE)
    with pytest.raises(ValueError, match="negative"):
        experiment.agreement(np.zeros((4, 4), int), np.full((4, 4), -1), ignore=IGNORE)
    with pytest.raises(ValueError, match="shape"):
        experiment.agreement([np.zeros((4, 4), int), np.zeros((4, 5), int)], np.zeros((4, 4), int))
    with pytest.raises(ValueError, match="tolerance"):
        experiment.agreement(np.zeros((4, 4), int), np.zeros((4, 4), int), tolerance=float("nan"))
