"""The files of a run: the pictures it takes, given as files and folders; its output folder,
checked before anything runs; and files written whole or not at all."""

from __future__ import annotations

import errno
import itertools
import os
import tempfile
from contextlib import suppress
from typing import Iterable, List, Tuple, Union

from . import _checks, _qelt
from ._checks import PathLike

__all__ = ["PICTURE_SUFFIXES", "check_out_dir", "picture_files", "write_whole"]

#: The endings of the picture files a folder gives: the formats that are read.
PICTURE_SUFFIXES: Tuple[str, ...] = tuple(_qelt.PICTURE_SUFFIXES)


def picture_files(paths: Iterable[PathLike], recursive: bool = False, argument: str = "pictures",
                  subfolders: str = "") -> List[str]:
    """The picture files that files and folders stand for, as ``qelt-segment`` takes them: a
    file as it is, a folder as the files in it whose names end in one of PICTURE_SUFFIXES
    (in any case), in name order. Entries whose names start with ``.`` are left out.

    With ``recursive`` a folder also gives the pictures of its subfolders, each subfolder in
    its place in the name order; links to folders are not followed. Raises ValueError for a
    folder that holds no picture or cannot be read, naming it, and TypeError or ValueError,
    naming ``argument``, for a path that is no path. ``subfolders`` names the caller's way to
    take subfolders too, which the refusal of a folder without pictures then mentions.
    """
    names = [_checks.path_bytes(argument, path) for path in paths]
    return list(_qelt.list_pictures(names, recursive, subfolders))


def write_whole(path: str, content: Union[str, bytes]) -> None:
    """Write ``content`` (text as UTF-8, or bytes) to ``path`` so that the file is complete or
    not there at all.

    The content goes to a temporary file beside ``path``, is synced, and then takes the name;
    an earlier file of that name stays until then. Raises OSError naming ``path`` and the
    system's reason.
    """
    temporary = None
    try:
        for attempt in itertools.count():
            candidate = f"{path}.part-{os.getpid()}-{attempt}"
            try:
                descriptor = os.open(candidate, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_CLOEXEC, 0o666)
            except FileExistsError:
                continue
            temporary = candidate
            break
        with os.fdopen(descriptor, "wb") as file:
            file.write(content.encode("utf-8") if isinstance(content, str) else content)
            file.flush()
            os.fsync(file.fileno())
        os.replace(temporary, path)
    except OSError as error:
        if temporary is not None:
            with suppress(OSError):
                os.unlink(temporary)
        raise OSError(error.errno, f"{path}: cannot be written ({error.strerror})") from error


def check_out_dir(out: str) -> None:
    """Make the output folder if it is missing and see that files can be made in it.

    Raises OSError naming the folder and the system's reason, before any picture runs.
    """
    try:
        if os.path.lexists(out) and not os.path.isdir(out):
            raise NotADirectoryError(errno.ENOTDIR, os.strerror(errno.ENOTDIR))
        os.makedirs(out, exist_ok=True)
        descriptor, trial = tempfile.mkstemp(prefix=".qelt-check-", dir=out)
        try:
            os.close(descriptor)
        finally:
            os.unlink(trial)
    except OSError as error:
        raise OSError(error.errno, f"{out}: {error.strerror}") from error
