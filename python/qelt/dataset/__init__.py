"""Segmenting many picture files as Dask tasks.

Each picture is one task: it reads the file, segments it with a random stream of its own
and writes its files exactly as ``qelt-segment`` does, into a folder named after the file's
stem. The results therefore do not depend on how many workers there are or on which worker
ran which picture.

Functions
---------
segment_many
    Segment a list of picture files, on a local cluster or on a given one.
main
    The ``qelt-dataset`` command.
"""

from .._cluster import SchedulerLost, WorkerStartError
from ._command import main
from ._run import WRITABLE, picture_folders, segment_many

__all__ = ["WRITABLE", "SchedulerLost", "WorkerStartError", "main", "picture_folders", "segment_many"]
