"""What a sweep writes: files written whole, never over a file it reads, removed half-written
when the command is stopped, and ``run.json``, the record of what ran where."""

from __future__ import annotations

import errno
import fcntl
import hashlib
import json
import os
import platform
import signal
import stat
import subprocess
import sys
import threading
import time
from contextlib import contextmanager, suppress
from datetime import datetime, timezone
from typing import Any, Dict, Iterable, Iterator, List, Optional, Sequence, Union

from .. import _qelt
from .._files import write_whole as _write_whole

__all__ = ["LOCK_FILE_NAME", "RUN_FILE_NAME", "check_not_inputs", "file_identity", "folder_lock", "keep_files",
           "png_bytes", "provenance", "read_run_record", "remove_on_stop", "sha256", "write_file", "written_names"]

#: The record of the sweep beside its table: provenance, the pictures' identities, the files written.
RUN_FILE_NAME = "run.json"

#: Held locked by the sweep writing into the folder; hidden, so that no folder listing takes it.
LOCK_FILE_NAME = ".qelt-experiment.lock"

# Held while a file is written whole, so that a stop never finds a temporary file half made.
_WRITING = threading.RLock()


def write_file(path: str, content: Union[str, bytes]) -> None:
    """Write ``path`` whole (complete or absent); raises OSError naming it and the reason."""
    with _WRITING:
        _write_whole(path, content)


def png_bytes(picture: Any) -> bytes:
    """An ``(H, W, 3)`` ``uint8`` picture as the bytes of a PNG file."""
    import io

    from PIL import Image

    buffer = io.BytesIO()
    Image.fromarray(picture).save(buffer, format="PNG")
    return buffer.getvalue()


def keep_files(folder: str, key: str, keep: Iterable[str], result: Any) -> None:
    """Write the asked-for label map and pictures of one run into ``folder``, each taken from
    the attribute of ``result`` it names: ``KEY-labels.npy``, ``KEY-mean.png`` and so on."""
    import io

    import numpy as np

    try:
        os.makedirs(folder, exist_ok=True)
    except OSError as error:
        raise OSError(error.errno, f"{folder}: cannot be made ({error.strerror})") from error
    for kind in keep:
        path = os.path.join(folder, f"{key}-{kind}")
        if kind == "labels":
            buffer = io.BytesIO()
            np.save(buffer, result.labels, allow_pickle=False)
            write_file(path + ".npy", buffer.getvalue())
        else:
            write_file(path + ".png", png_bytes(getattr(result, kind)))


def remove_on_stop(out: str) -> None:
    """On SIGTERM or SIGINT, remove this process's temporary files under ``out`` and end at once.

    Call from the main thread. Files already under their final names are complete; the
    journal of finished rows stays for ``--resume``.
    """
    def stop(number: int, _frame: Any) -> None:
        # Taken and never given back: no thread starts a temporary file after the sweep below.
        _WRITING.acquire()
        marker = f".part-{os.getpid()}-"
        # The sweep writes into the output folder and the kept files' folders, nowhere deeper.
        kept = os.path.join(out, "kept")
        folders = [out] + ([entry.path for entry in _entries(kept) if entry.is_dir()] if os.path.isdir(kept) else [])
        for folder in folders:
            for entry in _entries(folder):
                if marker in entry.name:
                    try:
                        os.unlink(entry.path)
                    except OSError:
                        pass
        try:
            sys.stderr.write(f"qelt-experiment: stopped by signal {number}; --resume runs the rest\n")
            sys.stderr.flush()
        finally:
            os._exit(128 + number)

    for number in (signal.SIGTERM, signal.SIGINT):
        signal.signal(number, stop)


def _entries(folder: str) -> List[os.DirEntry]:
    try:
        with os.scandir(folder) as entries:
            return list(entries)
    except OSError:
        return []


def file_identity(path: str) -> Optional[tuple]:
    """The device and inode of the file ``path`` names (links followed), or None if there is none."""
    try:
        status = os.stat(path)
    except OSError:
        return None
    return (status.st_dev, status.st_ino)


def check_not_inputs(outputs: Iterable[str], inputs: Sequence[str]) -> None:
    """Refuse, naming both paths, when a file the sweep would write is one it reads.

    Compared by device and inode, so that another name of the same file (a link, ``./``,
    another path to the folder) is found too.
    """
    read = {}
    for path in inputs:
        identity = file_identity(path)
        if identity is not None:
            read.setdefault(identity, path)
    if not read:
        return
    for path in outputs:
        identity = file_identity(path)
        if identity is not None and identity in read:
            raise ValueError(f"{path} would be written over {read[identity]}, which the sweep reads; "
                             "choose another output folder")


def sha256(path: str) -> Optional[str]:
    """The SHA-256 of a file's content in hex, or None when it cannot be read."""
    digest = hashlib.sha256()
    try:
        with open(path, "rb") as file:
            for block in iter(lambda: file.read(1 << 20), b""):
                digest.update(block)
    except OSError:
        return None
    return digest.hexdigest()


def read_run_record(path: str) -> Optional[Dict[str, Any]]:
    """The record an earlier sweep left in its output folder; None when there is none.

    Raises ValueError naming the file, and the member when one is wrong, when it is no such
    record.
    """
    try:
        with open(path, encoding="utf-8") as file:
            record = json.load(file)
    except FileNotFoundError:
        return None
    except OSError as error:
        raise OSError(error.errno, f"{path}: cannot be read ({error.strerror})") from error
    except ValueError as error:
        raise ValueError(f"{path}: not the record of a sweep ({error}); move it away or use a new folder") from None
    if not isinstance(record, dict):
        raise ValueError(f"{path}: not the record of a sweep; move it away or use a new folder")
    # The members a later sweep reads, each a list of what it must hold.
    for member, kind, what in (("pictures", dict, "objects"), ("keep", str, "texts"), ("written", str, "texts")):
        value = record.get(member, [])
        if not isinstance(value, list) or not all(isinstance(item, kind) for item in value):
            raise ValueError(f"{path}: {member} is not a list of {what} as a sweep writes it; move it away or use a "
                             "new folder")
    return record


def written_names(record: Optional[Dict[str, Any]]) -> List[str]:
    """The files a record says its sweep wrote into its output folder: plain names only, so that
    no name leads out of the folder (``../in/p1.png``) or into one below it."""
    names = (record or {}).get("written", [])
    return [name for name in names if isinstance(name, str) and name not in ("", ".", "..") and "/" not in name
            and "\0" not in name]


def _git_commit() -> Optional[Dict[str, Any]]:
    """The commit of the checkout this package runs from, and whether it has changes; None elsewhere."""
    here = os.path.dirname(os.path.abspath(__file__))
    try:
        commit = subprocess.run(["git", "-C", here, "rev-parse", "HEAD"], capture_output=True, text=True,
                                timeout=10, check=False)
        if commit.returncode != 0:
            return None
        changes = subprocess.run(["git", "-C", here, "status", "--porcelain", "--untracked-files=no"],
                                 capture_output=True, text=True, timeout=30, check=False)
    except (OSError, subprocess.SubprocessError):
        return None
    return {"commit": commit.stdout.strip(), "changed": bool(changes.stdout.strip()) if changes.returncode == 0
            else None}


def _processor() -> str:
    """The processor's model name as the system gives it."""
    try:
        with open("/proc/cpuinfo", encoding="utf-8", errors="replace") as file:
            for line in file:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return platform.processor() or platform.machine()


def _memory_bytes() -> Optional[int]:
    try:
        return os.sysconf("SC_PHYS_PAGES") * os.sysconf("SC_PAGE_SIZE")
    except (OSError, ValueError):
        return None


def _version(module: str) -> Optional[str]:
    try:
        return getattr(__import__(module), "__version__", None)
    except ImportError:
        return None


# The libraries whose versions a record gives, by their package names and their modules.
_LIBRARIES = (("numpy", "numpy"), ("scikit-image", "skimage"), ("dask", "dask"), ("distributed", "distributed"),
              ("matplotlib", "matplotlib"), ("pandas", "pandas"), ("scipy", "scipy"), ("pillow", "PIL"))


def provenance(call: List[str]) -> Dict[str, Any]:
    """Where and with what a sweep runs: QELT's version, the call, the date, the machine, the
    versions of the libraries, and the git commit when run from a checkout."""
    return {
        "qelt": _qelt.VERSION,
        "call": call,
        "started": datetime.now(timezone.utc).isoformat(timespec="seconds"),
        "machine": {"processor": _processor(), "cores": os.cpu_count(), "memory_bytes": _memory_bytes(),
                    "system": platform.platform()},
        "versions": {"python": platform.python_version(),
                     **{name: _version(module) for name, module in _LIBRARIES}},
        "git": _git_commit(),
    }


@contextmanager
def folder_lock(out: str) -> Iterator[None]:
    """Hold the output folder for one sweep: an advisory lock on its lock file, taken without
    waiting and released when the sweep ends or its process dies.

    The lock file holds the process id of the sweep that holds it, and is removed when the
    sweep ends (one left by a process that died is taken over). Raises OSError naming the
    folder and that process when another sweep holds it, or naming the lock file and the
    system's reason when it cannot be opened or locked.
    """
    path = os.path.join(out, LOCK_FILE_NAME)
    while True:
        descriptor = _locked(out, path)
        if descriptor is not None:
            break
    try:
        _write_holder(path, descriptor)
        yield
    finally:
        # Removed while still held, so that a sweep that opened it before finds it gone once it has it.
        try:
            os.unlink(path)
        except OSError:
            pass
        os.close(descriptor)


def _locked(out: str, path: str) -> Optional[int]:
    """The lock file opened and locked; None when the file locked was removed by the sweep
    that held it, so that the one under the name now is to be taken instead."""
    try:
        # Never through a link: the lock file is written, and a link could lead to a file the sweep reads.
        descriptor = os.open(path, os.O_RDWR | os.O_CREAT | os.O_NOFOLLOW | os.O_CLOEXEC, 0o666)
    except OSError as error:
        raise OSError(error.errno, f"{path}: cannot be opened as the folder's lock ({error.strerror})") from error
    try:
        try:
            fcntl.flock(descriptor, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except BlockingIOError:
            raise OSError(errno.EBUSY, f"{out}: another sweep is writing into this folder ({_holder(descriptor)}); "
                                       "wait for it to end or choose another folder") from None
        except OSError as error:
            raise OSError(error.errno, f"{path}: cannot be locked ({error.strerror})") from error
        held = os.fstat(descriptor)
        try:
            named = os.stat(path, follow_symlinks=False)
        except FileNotFoundError:
            named = None
        if held.st_nlink == 0 or named is None or (named.st_dev, named.st_ino) != (held.st_dev, held.st_ino):
            os.close(descriptor)
            return None
        if not stat.S_ISREG(held.st_mode) or held.st_nlink != 1:
            raise OSError(errno.EINVAL, f"{path}: not a lock file (a sweep's lock is a regular file with one name); "
                                        "move it away")
    except BaseException:
        with suppress(OSError):
            os.close(descriptor)
        raise
    return descriptor


def _write_holder(path: str, descriptor: int) -> None:
    """Write this process's id into the lock file it holds."""
    text = f"{os.getpid()}\n".encode("ascii")
    try:
        os.ftruncate(descriptor, 0)
        if os.pwrite(descriptor, text, 0) != len(text):
            raise OSError(errno.EIO, os.strerror(errno.EIO))
    except OSError as error:
        raise OSError(error.errno, f"{path}: cannot be written ({error.strerror})") from error


def _holder(descriptor: int) -> str:
    """Which process holds the lock, as its lock file says; the holder writes its id as soon
    as it has the lock, so an empty file is read again for a moment."""
    for _ in range(20):
        try:
            text = os.pread(descriptor, 32, 0).decode("ascii", "replace").strip()
        except OSError:
            text = ""
        if text.isdigit():
            return f"process {text}"
        time.sleep(0.05)
    return "a process that has not written its id"
