"""How a sweep's runs become Dask tasks, and their rows come back as the tasks end."""

from __future__ import annotations

import os
from typing import Any, Dict, List, Optional, Tuple

from .. import _qelt
from .._cluster import check_scheduler
from .._cluster import result as _result
from .._cluster import submit as _submit
from .._progress import ProgressBar as _ProgressBar
from .method_runs import method_references, run_external, run_method_group
from .methods import EXTERNAL
from .pictures import Picture
from .table import Journal
from .tasks import (failure_text, load, noiseless_references, pixel_count, references_only, row_start, run_group,
                    strip_only, task_bytes, truth_reference)
from .thumbnails import StripParts, strip_kinds

__all__ = ["gather", "load_text", "schedule"]


def schedule(client: Any, pictures: List[Picture], runs: List[Dict[str, Any]], todo: List[Tuple[int, int]],
             keep: Tuple[str, ...], out: str, max_pixels: int, threads: int, ignore: Optional[int] = None,
             labels_dir: Optional[str] = None, memory: Optional[int] = None,
             strip: Optional[Tuple[Dict[str, Any], Dict[str, float]]] = None
             ) -> Tuple[Dict[Any, List[Tuple[int, int]]], List[Tuple[int, Any]]]:
    """Submit the runs still to do, with the picture reads and the references they need, each
    computed once. The runs of a picture that differ only in Q (or another method's parameter)
    go together, as one task, and so do the noiseless references of a picture that differ
    only in Q (or that parameter). With ``memory``, the workers' bytes of the resource
    ``memory``, each of QELT's tasks claims its estimated peak (at most all of it), so that
    tasks run at once only while their peaks fit; the pictures are read first for their sizes.
    With ``strip``, the report strips' settings and each method's value there, the tasks of
    the runs they show also give their pictures (see thumbnails.strip_parts): a run with the
    strip's noise its own, and the noiseless one from the references without truth maps, or
    from the noiseless run with them.
    Returns each task's future with the (picture, run) indices of its runs, in the order of
    its rows, and the futures of the strips' pictures that reference tasks give, with their
    picture's index."""
    groups: Dict[Tuple[Any, ...], List[Tuple[int, int]]] = {}
    for index, run_index in todo:
        settings = runs[run_index]
        key = (index, *(value for name, value in settings.items() if name not in ("q", "parameter_value")))
        groups.setdefault(key, []).append((index, run_index))
    # The tasks sharing a reference go one after the other, so that Dask, which starts tasks
    # in the order they came, needs only a few references at a time, not all of a picture's.
    shared: Dict[Tuple[Any, ...], int] = {}
    for places in groups.values():
        shared.setdefault(_reference_key(places[0][0], runs[places[0][1]]), len(shared))
    groups = dict(sorted(groups.items(), key=lambda item: (item[1][0][0], shared[_reference_key(
        item[1][0][0], runs[item[1][0][1]])])))
    # The Qs (or parameter values) each noiseless reference task serves, in the order first needed.
    reference_values: Dict[Tuple[Any, ...], Dict[float, None]] = {}
    for index, run_index in (place for places in groups.values() for place in places):
        if not pictures[index].truths:
            reference_values.setdefault(_reference_key(index, runs[run_index]), {})[_value(runs[run_index])] = None

    loads = {index: _submit(client, load, pictures[index], max_pixels, pure=False)
             for index in dict.fromkeys(places[0][0] for places in groups.values())}
    sizes: Dict[int, int] = {}
    if memory is not None:
        counted = {index: _submit(client, pixel_count, future, pure=False) for index, future in loads.items()}
        for index, future in counted.items():
            try:
                sizes[index] = _result(future)
            except Exception:
                # Its runs fail with the reason; they claim little.
                sizes[index] = 0

    def claim(index: int, count: int, made: bool = False) -> Dict[str, Any]:
        if memory is None:
            return {}
        return {"resources": {"memory": min(memory, task_bytes(sizes[index], count, made))}}

    asks, reference_asks = _strip_asks(pictures, runs, groups, reference_values, strip)
    references: Dict[Tuple[Any, ...], Any] = {}
    futures: Dict[Any, List[Tuple[int, int]]] = {}
    strips: List[Tuple[int, Any]] = []
    keep_dir = os.path.join(out, "kept")
    for places in groups.values():
        index = places[0][0]
        picture, first = pictures[index], runs[places[0][1]]
        method = first.get("method", "qelt")
        key = (index,) if picture.truths else _reference_key(index, first)
        if key not in references:
            shown = reference_asks.get(key)
            if picture.truths:
                references[key] = _submit(client, truth_reference, picture, loads[index], ignore, pure=False)
            elif method == "qelt":
                references[key] = _submit(client, noiseless_references, loads[index], list(reference_values[key]),
                                          first["connexity"], first["occlusions"], threads, shown, pure=False,
                                          **claim(index, len(reference_values[key]), True))
            else:
                references[key] = _submit(client, method_references, loads[index], method,
                                          list(reference_values[key]), shown, pure=False)
            if shown is not None:
                strips.append((index, _submit(client, strip_only, references[key], pure=False)))
                references[key] = _submit(client, references_only, references[key], pure=False)
        group = [runs[run_index] for _, run_index in places]
        shown = next(((_value(runs[place[1]]), asks[place]) for place in places if place in asks), None)
        folder = os.path.join(keep_dir, picture.name)
        if method == "qelt":
            future = _submit(client, run_group, picture, loads[index], references[key], group, keep, keep_dir,
                             threads, shown, pure=False, **claim(index, len(places)))
        elif method == EXTERNAL:
            future = _submit(client, run_external, picture, loads[index], references[key], labels_dir,
                             row_start(picture, group[0]), keep, folder, pure=False)
        else:
            future = _submit(client, run_method_group, loads[index], references[key], group,
                             [row_start(picture, settings) for settings in group], keep, folder, shown, pure=False)
        futures[future] = places
    return futures, strips


def _strip_asks(pictures: List[Picture], runs: List[Dict[str, Any]], groups: Dict[Any, List[Tuple[int, int]]],
                reference_values: Dict[Tuple[Any, ...], Dict[float, None]],
                strip: Optional[Tuple[Dict[str, Any], Dict[str, float]]]
                ) -> Tuple[Dict[Tuple[int, int], Tuple[str, ...]], Dict[Tuple[Any, ...], float]]:
    """Which runs give which of the strips' pictures (see thumbnails.strip_kinds), by place,
    and which reference tasks give a noiseless one, with its value: each picture's noisy
    picture comes from its first run with the strip's noise, and a method's noiseless
    segmentation from its references when the picture has no truth maps."""
    asks: Dict[Tuple[int, int], Tuple[str, ...]] = {}
    reference_asks: Dict[Tuple[Any, ...], float] = {}
    if strip is None:
        return asks, reference_asks
    settings, values = strip
    noisy_given = set()
    for index, run_index in (place for places in groups.values() for place in places):
        kinds = strip_kinds(runs[run_index], settings, values)
        if not kinds:
            continue
        if not pictures[index].truths:
            key = _reference_key(index, runs[run_index])
            if _value(runs[run_index]) in reference_values.get(key, {}):
                reference_asks[key] = _value(runs[run_index])
                kinds = tuple(kind for kind in kinds if kind != "clean")
        if "run" in kinds and index not in noisy_given:
            noisy_given.add(index)
            kinds += ("noisy",)
        if kinds:
            asks[(index, run_index)] = kinds
    return asks, reference_asks


def _reference_key(index: int, settings: Dict[str, Any]) -> Tuple[Any, ...]:
    """What a noiseless reference is shared by: the picture and the settings but the noise and Q."""
    if "method" in settings:
        return (index, settings["method"])
    return (index, settings["connexity"], settings["occlusions"])


def _value(settings: Dict[str, Any]) -> Any:
    return settings["parameter_value"] if "method" in settings else settings["q"]


def load_text(client: Any, workers: Optional[int], memory: Optional[int] = None) -> str:
    """How many runs shared the machine's cores while they were timed."""
    cores = _qelt.usable_cores()
    if client is not None:
        return "runs on a Dask cluster given by the caller; how many shared a core is not known here"
    count = workers or cores
    limit = "" if memory is None else \
        f", fewer while their estimated peaks would pass {memory / 2**30:.1f} GiB of memory"
    return (f"at most {count} run{'s' if count > 1 else ''} at once on {cores} core{'s' if cores > 1 else ''}"
            f"{limit}, one thread a run"
            + ("; runs shared the cores, so each time includes that sharing" if count > 1 else "")
            + "; each row gives the load average when its run ended")


def gather(client: Any, scheduled: Tuple[Dict[Any, List[Tuple[int, int]]], List[Tuple[int, Any]]],
           pictures: List[Picture], runs: List[Dict[str, Any]], journal: Journal, progress: bool,
           strips: Optional[Dict[str, StripParts]] = None) -> Dict[Tuple[int, int], Dict[str, Any]]:
    """Each run's row as its task ends, appended to the journal at once; the pictures the
    tasks give for the report's strips go into ``strips``, by picture name."""
    from dask.distributed import as_completed

    futures, strip_futures = scheduled
    strips = {} if strips is None else strips
    rows = {}
    with _ProgressBar(sum(len(places) for places in futures.values()), progress, "runs") as bar:
        for future in as_completed(list(futures)):
            places = futures.pop(future)
            try:
                done = _result(future)
                if isinstance(done, tuple):
                    done, parts = done
                    strips.setdefault(pictures[places[0][0]].name, {}).update(parts)
            except Exception as failure:
                # A lost scheduler fails the sweep, not its runs: the journal keeps those done for --resume.
                check_scheduler(client)
                done = []
                for index, run_index in places:
                    row = row_start(pictures[index], runs[run_index])
                    row["error"] = failure_text(failure)
                    done.append(row)
            future.release()
            for place, row in zip(places, done):
                journal.append(row)
                rows[place] = row
                bar.advance()
    for index, future in strip_futures:
        try:
            strips.setdefault(pictures[index].name, {}).update(_result(future))
        except Exception:
            # Its pictures are made again for the report.
            check_scheduler(client)
        future.release()
    return rows


