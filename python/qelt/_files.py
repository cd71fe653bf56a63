"""The output of a run: its folder, checked before anything runs, and files written whole or
not at all."""

from __future__ import annotations

import errno
import itertools
import os
import tempfile
from contextlib import suppress
from typing import Union

__all__ = ["check_out_dir", "write_whole"]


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
