"""What a resumed sweep keeps: the earlier rows made from the same pictures and truth maps,
whose kept files are there."""

from __future__ import annotations

import os
from typing import Any, Callable, Dict, List, Optional, Sequence, Tuple

from .pictures import Picture, truth_digests
from .table import read_rows, row_key

__all__ = ["identity", "kept_rows"]


def identity(picture: Picture) -> Dict[str, Any]:
    """What a picture's rows were made from, as run.json records it."""
    return {"file": picture.file, "sha256": picture.sha256, "truth": list(picture.truths) or None,
            "truth_sha256": list(picture.truth_sha256) or None}


def kept_rows(previous: Optional[Dict[str, Any]], paths: Sequence[str], wanted: Dict[Tuple[Any, ...], Tuple[int, int]],
              pictures: List[Picture], kept: Tuple[str, ...], kept_files: Callable[[Tuple[int, int]], List[str]]
              ) -> Tuple[Dict[Tuple[int, int], Dict[str, Any]], int]:
    """The earlier rows of this sweep that succeeded and still stand, by (picture, run) place,
    and how many earlier rows run again because they no longer stand.

    The rows of the table and of the journal of a stopped sweep (``paths``) both count. A row
    stands when it was made from the picture file and truth map the sweep takes now, by their
    contents' SHA-256 as the row gives them (whatever record lies beside the table), and,
    when files are kept, the earlier sweep kept them too and every one of them is there
    (``kept_files`` gives them for a place).
    """
    done: Dict[Tuple[int, int], Dict[str, Any]] = {}
    stale = set()
    earlier_kept = set() if previous is None else set(previous.get("keep", []))
    for row in [row for path in paths for row in read_rows(path)]:
        place = wanted.get(row_key(row))
        if place is None or row["error"]:
            continue
        picture = pictures[place[0]]
        same = (row["file"] == picture.file and picture.sha256 is not None and None not in picture.truth_sha256
                and row["picture_sha256"] == picture.sha256 and row["truth_sha256"] == truth_digests(picture))
        files_there = set(kept) <= earlier_kept and all(os.path.isfile(path) for path in kept_files(place))
        if same and files_there:
            done[place] = row
        else:
            stale.add(place)
    return done, len(stale - set(done))
