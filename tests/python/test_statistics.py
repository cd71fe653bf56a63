"""Statistics over a sweep's runs: the picture as the unit, noiseless runs once, strata kept apart."""

from __future__ import annotations

from typing import Any, Dict, List

import numpy as np
import pandas
import pytest

from qelt.experiment import statistics


def runs(rows: List[Dict[str, Any]]) -> Any:
    return pandas.DataFrame(rows)


def test_a_mean_weighs_every_picture_alike_and_its_band_resamples_pictures() -> None:
    # One picture with many runs at 0, one with two runs at 1: the mean over pictures is 1/2,
    # and the band spans what drawing the pictures again can give, not what the runs' count suggests.
    table = runs([{"picture": "many", "value": 0.0}] * 100 + [{"picture": "few", "value": 1.0}] * 2)
    found = statistics.estimate(table, "value")
    assert (found.mean, found.pictures, found.runs) == (0.5, 2, 102)
    assert found.low == 0.0 and found.high == 1.0
    spread = statistics.estimate(table, "value", "range")
    assert (spread.low, spread.high) == (0.0, 1.0)


def test_runs_within_a_picture_are_resampled_too() -> None:
    # One picture: the band is the bootstrap of its runs' mean, inside their range.
    table = runs([{"picture": "one", "value": float(v)} for v in range(10)])
    found = statistics.estimate(table, "value")
    assert found.mean == 4.5 and 2.5 < found.low < 4.5 < found.high < 6.5
    # The same stream gives the same band.
    assert statistics.estimate(table, "value") == found


def test_the_noiseless_run_counts_once_whatever_the_seeds() -> None:
    table = runs([dict(picture="p", q=16, connexity="planar", occlusions="none", noise=noise, amount=amount,
                       seed=seed, value=1.0)
                  for seed in (1, 2, 3) for noise, amount in (("none", 0), ("normal", 20))])
    once = statistics.noiseless_once(table)
    assert sorted(zip(once["noise"], once["seed"])) == [("none", 1), ("normal", 1), ("normal", 2), ("normal", 3)]


def test_strata_stay_apart_unless_pooled() -> None:
    table = runs([dict(picture="p", method=m, connexity="planar", occlusions=o, value=1.0)
                  for m in ("qelt", "slic") for o in ("none", "merge")])
    assert [stratum for stratum, _ in statistics.strata(table)] == [
        dict(method=m, connexity="planar", occlusions=o) for m in ("qelt", "slic") for o in ("none", "merge")]
    assert [stratum for stratum, _ in statistics.strata(table, ["occlusions"])] == [
        dict(method="qelt", connexity="planar"), dict(method="slic", connexity="planar")]
    with pytest.raises(ValueError, match="seed is no setting that can be pooled"):
        statistics.strata(table, ["seed"])


def test_a_paired_difference_pairs_runs_on_the_same_picture_and_settings() -> None:
    rng = np.random.default_rng(3)
    table = runs([dict(picture=f"p{p}", method=method, q=q, value=base + (0.1 if method == "b" else 0.0))
                  for p, base in enumerate(rng.random(5)) for q in (16, 64) for method in ("a", "b")]
                 # A run of b with no partner in a is left out.
                 + [dict(picture="p0", method="b", q=256, value=9.0)])
    found = statistics.paired_difference(table, "value", "method", "a", "b")
    assert (found.pictures, found.runs) == (5, 10)
    assert found.mean == pytest.approx(0.1) and found.low == pytest.approx(0.1) and found.high == pytest.approx(0.1)
    with pytest.raises(ValueError, match="no runs pair up"):
        statistics.paired_difference(table, "value", "method", "a", "c")
