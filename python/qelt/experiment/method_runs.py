"""The runs of the methods beside QELT in a sweep, and of label maps made elsewhere, as Dask tasks.

A method's run sees the picture with the run's noise (made from the seed exactly as QELT's
run of the same settings makes it) and is measured as QELT's runs are: against the picture's
truth maps, or against the same method at the same parameter value without noise.
"""

from __future__ import annotations

import json
import os
import time
from typing import Any, Dict, List, Optional, Tuple, Union

import numpy as np

from .measures import IGNORE, Reference, compare, prepare_reference
from .methods import EXTERNAL, METHODS, Method, Painted, Segmented, noisy_picture, numbered, segment_with
from .outputs import keep_files
from .table import STAGES, q_text
from .thumbnails import strip_parts
from .truths import read_truth

__all__ = ["external_labels", "external_runs", "failure_text", "fill_row", "kept_kinds", "method_references", "method_runs",
           "references_only", "run_external", "run_key", "run_method_group", "strip_only"]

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


def run_key(settings: Dict[str, Any]) -> str:
    """A run's settings as a file name stem: ``q32-planar-normal-20-none-s1`` for QELT's,
    ``slic-n_segments300-normal-20-s1`` for another method's, ``labels-none-0-s1`` for a label
    map made elsewhere."""
    noise = f"{settings['noise']}-{settings['amount']}"
    method = settings.get("method", "qelt")
    if method == "qelt":
        return f"q{q_text(settings['q'])}-{settings['connexity']}-{noise}-{settings['occlusions']}-s{settings['seed']}"
    if method == EXTERNAL:
        return f"{EXTERNAL}-{noise}-s{settings['seed']}"
    return f"{method}-{METHODS[method].parameter}{q_text(settings['parameter_value'])}-{noise}-s{settings['seed']}"


def kept_kinds(settings: Dict[str, Any], keep: Tuple[str, ...]) -> Tuple[str, ...]:
    """What a run keeps of ``keep``: a label map made elsewhere has no noisy picture of its own."""
    return tuple(kind for kind in keep if kind != "noisy" or settings.get("method") != EXTERNAL)


def references_only(found: Any) -> Any:
    """Task: the references of a reference task that also gave the report's pictures."""
    return found[0] if isinstance(found, tuple) else found


def strip_only(found: Any) -> Any:
    """Task: the report's pictures that a task gave beside its value; none when it failed."""
    return found[1] if isinstance(found, tuple) else {}


def method_references(image: Union[np.ndarray, str], method: str, values: List[float],
                      strip: Optional[float] = None) -> Any:
    """Task: the references of a method's runs of one picture, by parameter value: the
    picture segmented by the method at each value without noise. With ``strip``, a value,
    also the report's picture of that value's segmentation: then the references and that
    part as a pair."""
    if isinstance(image, str):
        return image
    references, parts = {}, {}
    for value in values:
        result = segment_with(method, value, image)
        references[value] = prepare_reference(result.labels, IGNORE)
        if value == strip:
            parts = strip_parts(method, Painted(result, image, 0), ("clean",))
    return references if strip is None else (references, parts)


def _kept(result: Painted, settings: Dict[str, Any], keep: Tuple[str, ...], folder: str, row: Dict[str, Any]) -> bool:
    """Keep a run's files as asked; False, with the reason in its row, when one cannot be written."""
    try:
        keep_files(folder, run_key(settings), kept_kinds(settings, keep), result)
    except OSError as error:
        row["error"] = failure_text(error)
        return False
    return True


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
                     rows: List[Dict[str, Any]], keep: Tuple[str, ...] = (), keep_dir: str = "",
                     strip: Optional[Tuple[float, Tuple[str, ...]]] = None) -> Any:
    """Task: one method's runs of one picture with one noise, amount and seed, at each value
    of its parameter; ``rows`` are their rows as started, completed and returned, their files
    kept in ``keep_dir`` as asked. With ``strip``, a value and the kinds of the report's
    pictures its run gives, the rows and those parts as a pair."""
    if isinstance(references, str) or isinstance(image, str):
        for row in rows:
            row["error"] = references if isinstance(references, str) else image
        return rows
    noisy = noisy_picture(image, group[0])
    parts = {}
    for settings, row in zip(group, rows):
        found = segment_with(settings["method"], settings["parameter_value"], noisy)
        result = Painted(found, noisy, settings["seed"])
        if keep and not _kept(result, settings, keep, keep_dir, row):
            continue
        reference = references if isinstance(references, Reference) else references[settings["parameter_value"]]
        fill_row(row, image, reference, found.labels, found.sizes, {"method": found.seconds}, [])
        if strip is not None and settings["parameter_value"] == strip[0]:
            parts = strip_parts(settings["method"], result, strip[1])
    return rows if strip is None else (rows, parts)


def external_labels(folder: str, name: str, shape: Tuple[int, int]) -> Segmented:
    """A label map made elsewhere for the picture filed under ``name``: ``NAME.npy`` or ``NAME.png``."""
    for suffix in (".npy", ".png"):
        path = os.path.join(folder, name + suffix)
        if os.path.isfile(path):
            labels = read_truth(path, shape, ignore=None)
            return numbered(labels)
    raise ValueError(f"labels: no label map for {name} ({os.path.join(folder, name)}.npy or .png)")


def run_external(picture: Any, image: Union[np.ndarray, str], references: Any, folder: str,
                 row: Dict[str, Any], keep: Tuple[str, ...] = (), keep_dir: str = "") -> List[Dict[str, Any]]:
    """Task: the run of a label map made elsewhere, measured against the picture's truth maps,
    its files kept in ``keep_dir`` as asked."""
    if isinstance(references, str) or isinstance(image, str):
        row["error"] = references if isinstance(references, str) else image
        return [row]
    try:
        result = external_labels(folder, picture.name, image.shape[:2])
    except ValueError as error:
        row["error"] = str(error)
        return [row]
    if keep and not _kept(Painted(result, image, row["seed"]), row, keep, keep_dir, row):
        return [row]
    fill_row(row, image, references, result.labels, result.sizes, {}, [])
    row["seconds_segmentation"] = ""
    return [row]


def failure_text(failure: BaseException) -> str:
    """What a run's failure says: the picture's own message for a file that could not be read."""
    if isinstance(failure, OSError) and failure.strerror and failure.filename is None:
        # The message of a file that could not be written names it, without the error number.
        return failure.strerror
    if isinstance(failure, (OSError, ValueError)) and str(failure):
        return str(failure)
    return f"the run failed ({type(failure).__name__}: {failure})"
