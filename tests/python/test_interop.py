"""Results of qelt.segment used directly by scikit-image."""

from __future__ import annotations

import numpy as np
import pytest
from skimage.measure import regionprops
from skimage.metrics import variation_of_information
from skimage.segmentation import felzenszwalb, mark_boundaries

import qelt


def test_mark_boundaries_draws_where_labels_change(photo: np.ndarray) -> None:
    result = qelt.segment(photo)
    marked = mark_boundaries(photo, result.labels, color=(1, 0, 0), mode="thick")
    assert marked.shape == photo.shape
    # A pixel lies on a boundary when one of its four neighbours has another label.
    labels = result.labels
    boundary = np.zeros(labels.shape, bool)
    for a, b in (((slice(None), slice(1, None)), (slice(None), slice(None, -1))), ((slice(1, None),), (slice(None, -1),))):
        differs = labels[a] != labels[b]
        boundary[a] |= differs
        boundary[b] |= differs
    np.testing.assert_array_equal(np.all(marked == (1, 0, 0), axis=2), boundary)


def test_regionprops_measures_the_regions_qelt_counted(photo: np.ndarray) -> None:
    result = qelt.segment(photo, q=64.0)
    # regionprops takes label 0 for background; shifting by one keeps region 0.
    props = regionprops(result.labels + 1, intensity_image=photo)
    assert [p.label - 1 for p in props] == list(range(result.regions))
    assert [p.area for p in props] == result.sizes.tolist()
    # The mean picture holds each region's mean colour, truncated.
    for p in props[:5]:
        row, col = p.coords[0]
        np.testing.assert_array_equal(result.mean[row, col], np.floor(p.intensity_mean + 1e-9).astype(np.uint8))
    # Without conversion, the regions other than 0 come out alike.
    assert [p.area for p in regionprops(result.labels)] == result.sizes.tolist()[1:]


def test_variation_of_information_against_felzenszwalb(photo: np.ndarray) -> None:
    result = qelt.segment(photo)
    reference = felzenszwalb(photo, scale=200, sigma=0.8, min_size=50)
    split, merge = variation_of_information(reference, result.labels)
    assert np.isfinite(split) and np.isfinite(merge) and split + merge > 0
    assert variation_of_information(result.labels, result.labels) == pytest.approx((0.0, 0.0), abs=1e-12)


def test_a_result_shows_in_jupyter_as_its_boundaries_over_the_picture() -> None:
    # Two flat halves: one boundary on each side of the middle column pair, the rest the picture.
    picture = np.zeros((6, 8, 3), np.uint8)
    picture[:, :4] = (20, 40, 60)
    picture[:, 4:] = (200, 180, 160)
    result = qelt.segment(picture, q=32.0)
    assert result.regions == 2
    import io

    from PIL import Image

    png = result._repr_png_()
    assert png.startswith(b"\x89PNG\r\n\x1a\n")
    shown = np.asarray(Image.open(io.BytesIO(png)).convert("RGB"))
    np.testing.assert_array_equal(shown, result.boundaries())
    edge = np.zeros((6, 8), bool)
    edge[:, 3:5] = True
    np.testing.assert_array_equal(np.all(shown == (255, 255, 0), axis=2), edge)
    np.testing.assert_array_equal(shown[~edge], picture[~edge])
