"""What a resumed sweep keeps: the earlier rows made from the same pictures, truth maps and kept files."""

from __future__ import annotations

from typing import Any, Dict, Optional, Sequence, Tuple

from .outputs import sha256
from .pictures import Picture
from .table import read_rows, row_key

__all__ = ["IDENTITY", "identity", "kept_rows"]

# What identifies a picture's rows: its file and content, its truth maps' files and contents.
IDENTITY = ("file", "sha256", "truth", "truth_sha256")


def identity(picture: Picture) -> Dict[str, Any]:
    """What a picture's rows were made from, as run.json records it."""
    return {"file": picture.file, "sha256": sha256(picture.file), "truth": list(picture.truths) or None,
            "truth_sha256": [sha256(path) for path in picture.truths] or None}


def kept_rows(previous: Optional[Dict[str, Any]], paths: Sequence[str], wanted: Dict[Tuple[Any, ...], Tuple[int, int]],
              identities: Dict[str, Dict[str, Any]], kept: Tuple[str, ...]
              ) -> Tuple[Dict[Tuple[int, int], Dict[str, Any]], int]:
    """The earlier rows of this sweep that succeeded, from the same picture and truth files and
    with the files now kept, by (picture, run) place; the rows of the table and of the journal
    of a stopped sweep (``paths``) both count. Also how many earlier rows run again as their
    picture, truth map or kept files changed."""
    done: Dict[Tuple[int, int], Dict[str, Any]] = {}
    changed = 0
    earlier = {} if previous is None else {entry.get("name"): entry for entry in previous.get("pictures", [])
                                           if isinstance(entry, dict)}
    earlier_kept = set() if previous is None else set(previous.get("keep", []))
    for row in [row for path in paths for row in read_rows(path)]:
        place = wanted.get(row_key(row))
        if place is None or row["error"]:
            continue
        entry = earlier.get(row["picture"], {})
        same = {name: entry.get(name) for name in IDENTITY} == identities[row["picture"]]
        if same and set(kept) <= earlier_kept:
            done[place] = row
        elif place not in done:
            changed += 1
    return done, changed
