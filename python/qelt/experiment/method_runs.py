"""The runs of the methods beside QELT in a sweep, and of label maps made elsewhere, as Dask tasks.

A method's run sees the picture with the run's noise (made from the seed exactly as QELT's
run of the same settings makes it) and is measured as QELT's runs are: against the picture's
truth maps, or against the same method at the same parameter value without noise.
"""

from __future__ import annotations

import json
import os
import time
from typing import Any, Dict, List, Tuple, Union

import numpy as np

from .._segment import segment
from .measures import IGNORE, Reference, compare, prepare_reference
from .methods import EXTERNAL, Method, Segmented, numbered, segment_with
from .table import STAGES
from .truths import read_truth

__all__ = ["external_labels", "external_runs", "fill_row", "method_references", "method_runs", "run_external",
           "run_method_group"]

# How many of the largest region sizes a row lists.
LARGEST = 5


def method_runs(methods: List[Method], runs: List[Dict[str, Any]]) -> List[Dict[str, Any]]:
    """The runs of every method but QELT: each noise model, amount and seed of QELT's runs
    (the noiseless run once), at each value of the method's parameter."""
    noises = list(dict.fromkeys((run["noise"], run["amount"], run["seed"]) for run in runs))
    return [dict(method=method.name, parameter_value=value, noise=noise, amount=amount, seed=seed)
            for method in methods if method.name != "qelt"
            for noise, amount, seed in noises for value in method.values]


def external_runs(seeds: Tuple[Any, ...]) -> List[Dict[str, Any]]:
    """The one run per picture of a label map made elsewhere: it is of the picture without noise."""
    return [dict(method=EXTERNAL, parameter_value="", noise="none", amount=0, seed=seeds[0])]


def _noisy(image: np.ndarray, settings: Dict[str, Any]) -> np.ndarray:
    """The picture with the run's noise, as QELT's run of the same noise, amount and seed makes it."""
    if settings["noise"] == "none":
        return image
    return segment(image, q=1, noise=settings["noise"], amount=settings["amount"], seed=settings["seed"]).noisy


def method_references(image: Union[np.ndarray, str], method: str, values: List[float]
                      ) -> Union[Dict[float, Reference], str]:
    """Task: the references of a method's runs of one picture, by parameter value: the
    picture segmented by the method at each value without noise."""
    if isinstance(image, str):
        return image
    return {value: prepare_reference(segment_with(method, value, image).labels, IGNORE) for value in values}


def fill_row(row: Dict[str, Any], image: np.ndarray, reference: Reference, labels: np.ndarray, sizes: np.ndarray,
             seconds: Dict[str, float], warnings: List[str]) -> Dict[str, Any]:
    """A run's row completed: its size, regions, measures against ``reference`` and times."""
    started = time.perf_counter()
    measures = compare(reference, labels)
    measured = time.perf_counter() - started
    row.update(width=image.shape[1], height=image.shape[0], megapixels=image.shape[0] * image.shape[1] / 1e6,
               reference_regions=reference.regions, regions=len(sizes),
               largest_regions=json.dumps([int(size) for size in np.sort(sizes)[::-1][:LARGEST]]),
               warnings="; ".join(warnings), error="")
    row.update(measures)
    for stage in STAGES:
        row[f"seconds_{stage}"] = seconds.get(stage, "")
    row["seconds_segmentation"] = sum(value for value in seconds.values())
    row["seconds_agreement"] = measured
    # How busy the machine was as the run was timed: the system's load average over the last minute.
    row["load_average"] = os.getloadavg()[0]
    return row


def run_method_group(image: Union[np.ndarray, str], references: Any, group: List[Dict[str, Any]],
                     rows: List[Dict[str, Any]]) -> List[Dict[str, Any]]:
    """Task: one method's runs of one picture with one noise, amount and seed, at each value
    of its parameter; ``rows`` are their rows as started, completed and returned."""
    if isinstance(references, str) or isinstance(image, str):
        for row in rows:
            row["error"] = references if isinstance(references, str) else image
        return rows
    noisy = _noisy(image, group[0])
    for settings, row in zip(group, rows):
        result = segment_with(settings["method"], settings["parameter_value"], noisy)
        reference = references if isinstance(references, Reference) else references[settings["parameter_value"]]
        fill_row(row, image, reference, result.labels, result.sizes, {"method": result.seconds}, [])
    return rows


def external_labels(folder: str, name: str, shape: Tuple[int, int]) -> Segmented:
    """A label map made elsewhere for the picture filed under ``name``: ``NAME.npy`` or ``NAME.png``."""
    for suffix in (".npy", ".png"):
        path = os.path.join(folder, name + suffix)
        if os.path.isfile(path):
            labels = read_truth(path, shape, ignore=None)
            return numbered(labels)
    raise ValueError(f"labels: no label map for {name} ({os.path.join(folder, name)}.npy or .png)")


def run_external(picture: Any, image: Union[np.ndarray, str], references: Any, folder: str,
                 row: Dict[str, Any]) -> List[Dict[str, Any]]:
    """Task: the run of a label map made elsewhere, measured against the picture's truth maps."""
    if isinstance(references, str) or isinstance(image, str):
        row["error"] = references if isinstance(references, str) else image
        return [row]
    try:
        result = external_labels(folder, picture.name, image.shape[:2])
    except ValueError as error:
        row["error"] = str(error)
        return [row]
    fill_row(row, image, references, result.labels, result.sizes, {}, [])
    row["seconds_segmentation"] = ""
    return [row]
