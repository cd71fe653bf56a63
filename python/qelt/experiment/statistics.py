"""Statistics over a sweep's runs with the picture as the unit.

A mean over runs weighs every picture alike (the mean of its runs' mean); its interval comes
from a bootstrap that resamples the pictures and, within each picture drawn, its runs. The
noiseless run, the same for every seed, counts once. The settings that change a result's
nature (the method, the connexity, the occlusion mode) are never pooled
unless the caller asks.
"""

from __future__ import annotations

from dataclasses import dataclass
from typing import Any, Dict, Iterable, List, Optional, Sequence, Tuple

import numpy as np

__all__ = ["BOOTSTRAP_SEED", "INTERVALS", "RESAMPLES", "STRATA", "Estimate", "band_text", "estimate",
           "noiseless_once", "ods_ois", "paired_difference", "pooled_text", "strata"]

#: What a band around a mean can show: its 95 % bootstrap interval, or the least and the most.
INTERVALS: Tuple[str, ...] = ("bootstrap", "range")
#: How many resamples the bootstrap draws, from a stream of its own so that a table gives one figure.
RESAMPLES = 2000
BOOTSTRAP_SEED = 20240601
#: The settings whose values are never pooled unless asked: each value is a stratum of its own.
STRATA: Tuple[str, ...] = ("method", "connexity", "occlusions")


@dataclass(frozen=True)
class Estimate:
    """A mean over pictures with its band, and how many pictures and runs it rests on."""

    mean: float
    low: float
    high: float
    pictures: int
    runs: int


def noiseless_once(runs: Any) -> Any:
    """The runs with each noiseless run counted once: the rows without noise that differ only
    in their seed are the same run, and only the lowest seed's is kept."""
    if "seed" not in runs or runs.empty:
        return runs
    clean = runs["noise"] == "none"
    keys = [c for c in ("picture", "method", "parameter", "parameter_value", "q", "connexity", "occlusions",
                        "reference") if c in runs]
    first = runs[clean].sort_values("seed", kind="stable").drop_duplicates(keys)
    import pandas

    return pandas.concat([runs[~clean], first]).sort_index()


def strata(runs: Any, pooled: Iterable[str] = ()) -> List[Tuple[Dict[str, Any], Any]]:
    """The runs split by every stratum setting not in ``pooled`` that the table holds: each
    combination of values present, with its runs, in the table's order of first appearance."""
    pooled = set(pooled)
    unknown = pooled - set(STRATA)
    if unknown:
        raise ValueError(f"pooled: {', '.join(sorted(unknown))} is no setting that can be pooled "
                         f"(those are {', '.join(STRATA)})")
    keys = [c for c in STRATA if c in runs and c not in pooled]
    if not keys or runs.empty:
        return [({}, runs)]
    grouped = runs.groupby(keys if len(keys) > 1 else keys[0], sort=False, dropna=False)
    return [(dict(zip(keys, values if isinstance(values, tuple) else (values,))), part) for values, part in grouped]


def estimate(runs: Any, column: str, interval: str = "bootstrap", stream: Optional[np.random.Generator] = None,
             resamples: int = RESAMPLES) -> Estimate:
    """The mean of ``column`` over pictures (each the mean of its runs) and its band: the 95 %
    interval of a bootstrap drawing pictures, then runs within each picture drawn; or, with
    ``interval="range"``, the least and the most of the pictures' means."""
    values = runs[column].to_numpy(dtype=float)
    groups = runs["picture"].to_numpy()
    names, inverse = np.unique(groups, return_inverse=True)
    per_picture = [values[inverse == index] for index in range(len(names))]
    means = np.array([v.mean() for v in per_picture])
    mean = float(means.mean())
    if interval == "range":
        return Estimate(mean, float(means.min()), float(means.max()), len(names), len(values))
    stream = stream if stream is not None else np.random.default_rng(BOOTSTRAP_SEED)
    if len(values) < 2:
        return Estimate(mean, mean, mean, len(names), len(values))
    # Pictures drawn with replacement; each picture drawn gets runs of its own drawn with replacement.
    drawn = stream.integers(0, len(names), size=(resamples, len(names)))
    totals = np.zeros(resamples)
    for index, picture_values in enumerate(per_picture):
        resample = np.nonzero(drawn == index)[0]
        picks = stream.integers(0, len(picture_values), size=(len(resample), len(picture_values)))
        np.add.at(totals, resample, picture_values[picks].mean(axis=1))
    totals /= len(names)
    low, high = np.percentile(totals, [2.5, 97.5])
    return Estimate(mean, float(low), float(high), len(names), len(values))


def paired_difference(runs: Any, column: str, setting: str, first: Any, second: Any,
                      by: Optional[Sequence[str]] = None, interval: str = "bootstrap",
                      stream: Optional[np.random.Generator] = None) -> Estimate:
    """The mean difference ``second - first`` of ``column`` between two values of ``setting``
    (two methods, two Qs, two occlusion modes) over the runs that pair up: the same picture
    and the same value of every other setting in ``by``. Each picture's differences are
    averaged, and the band resamples the pictures (and the pairs within them).

    Raises ValueError when no run pairs up."""
    import pandas

    if by is None:
        by = [c for c in ("q", "connexity", "noise", "amount", "occlusions", "seed", "method", "parameter",
                          "parameter_value") if c in runs and c not in (setting, column)]
    keys = ["picture"] + [c for c in by if c != setting]
    left = runs[runs[setting] == first][keys + [column]]
    right = runs[runs[setting] == second][keys + [column]]
    paired = pandas.merge(left, right, on=keys, suffixes=("_first", "_second"))
    if paired.empty:
        raise ValueError(f"no runs pair up between {setting} {first} and {second}")
    paired = paired.assign(difference=paired[column + "_second"] - paired[column + "_first"])
    return estimate(paired, "difference", interval, stream)


def band_text(interval: str) -> str:
    """What a band shows, as a caption says it."""
    if interval == "range":
        return "the mean over pictures with a band from the least to the most picture's mean"
    return ("the mean over pictures (each the mean of its runs) with its 95 % interval from a bootstrap that "
            "resamples the pictures, and the runs within each")


def pooled_text(stratum: Dict[str, Any], pooled: Iterable[str] = (), over: Sequence[str] = ("seeds",)) -> str:
    """What a figure holds and what it pools, as a caption and a file's metadata say it."""
    held = ", ".join(f"{name} {value}" for name, value in stratum.items() if value == value and value != "")
    pooled_names = list(over) + [name for name in pooled]
    return ((f"{held}; " if held else "") + "pooled over the pictures" +
            (f" and {', '.join(pooled_names)}" if pooled_names else "") + "; noiseless runs counted once")


def _f(matched: float, pixels: float, truth_matched: float, truth_pixels: float) -> Tuple[float, float, float]:
    precision = 1.0 if pixels == 0 else matched / pixels
    recall = 1.0 if truth_pixels == 0 else truth_matched / truth_pixels
    return precision, recall, 0.0 if precision + recall == 0 else 2 * precision * recall / (precision + recall)


_COUNTS = ["boundary_matched", "boundary_pixels", "truth_boundary_matched", "truth_boundary_pixels"]


def ods_ois(runs: Any, pooled: Iterable[str] = ()) -> Any:
    """The boundary benchmark's summary over the swept parameter (Q for QELT) of each method,
    for each stratum, noise model and amount: ODS, the F of the pixel counts added over every
    picture and seed at the one value best for the whole set, with that value, its precision
    and recall; OIS, the F of the counts added over the pictures, each at its own best value."""
    import pandas

    good = noiseless_once(runs[runs["error"] == ""]) if "error" in runs else runs
    good = good.dropna(subset=_COUNTS)
    value = "parameter_value" if "parameter_value" in good else "q"
    rows = []
    for stratum, part in strata(good, pooled):
        for (noise, amount), setting in part.groupby(["noise", "amount"], sort=False):
            totals = setting.groupby(value, dropna=False)[_COUNTS].sum()
            scores = {v: _f(*counts) for v, counts in totals.iterrows()}
            best = max(scores, key=lambda v: scores[v][2])
            per_picture = setting.groupby(["picture", value], dropna=False)[_COUNTS].sum()
            chosen = [max(((v, tuple(c)) for (_, v), c in counts.iterrows()), key=lambda item: _f(*item[1])[2])[1]
                      for _, counts in per_picture.groupby(level=0)]
            ois = _f(*np.sum(np.array(chosen, dtype=float), axis=0))
            rows.append(dict(**stratum, noise=noise, amount=amount, ods_f=scores[best][2], ods_value=best,
                             ods_precision=scores[best][0], ods_recall=scores[best][1], ois_f=ois[2],
                             pictures=setting["picture"].nunique()))
    return pandas.DataFrame(rows)
