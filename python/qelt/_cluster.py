"""The Dask cluster of a run: a local one on this machine, started for the run and stopped
after it, or a scheduler's, and the tasks submitted to it."""

from __future__ import annotations

import asyncio
import errno
import logging
import os
import socket
import sys
import tempfile
import uuid
from contextlib import ExitStack
from typing import Any, Callable, Optional

from . import _qelt

__all__ = ["SchedulerLost", "WorkerStartError", "available_memory", "check_scheduler", "check_worker_processes_start",
           "connect", "ended_in_error", "local_client", "result", "submit"]

# How long a new worker process may take to start before the run gives up on it.
_PROBE_SECONDS = 60.0

# How long a scheduler may take to accept the connection and to answer.
CONNECT_SECONDS = 10.0


class WorkerStartError(RuntimeError):
    """Worker processes of a local cluster cannot start; the message says why and what to do."""


# Users meet the error as qelt.dataset.WorkerStartError.
WorkerStartError.__module__ = "qelt.dataset"


class SchedulerLost(OSError):
    """The scheduler of a run was lost while the run waited on it; the message names it."""


SchedulerLost.__module__ = "qelt.dataset"


def check_scheduler(client: Any) -> None:
    """Raise SchedulerLost, naming the scheduler, when ``client`` has lost its scheduler: the
    tasks still to come then never come."""
    status = getattr(client, "status", "running")
    if status in ("running", "newly-created"):
        return
    try:
        address = client.scheduler.address
    except AttributeError:
        address = None
    raise SchedulerLost(errno.ECONNRESET, f"{address or 'the Dask scheduler'}: the scheduler was lost while the runs "
                                          "waited on it")


def available_memory() -> Optional[int]:
    """The bytes of memory the system can give without swapping (MemAvailable), or None."""
    try:
        with open("/proc/meminfo", encoding="ascii") as lines:
            for line in lines:
                if line.startswith("MemAvailable:"):
                    return int(line.split()[1]) * 1024
    except (OSError, ValueError, IndexError):
        pass
    return None


def _start_probe() -> None:
    """What the probe process runs: nothing, for having got here is all it has to show."""


def _main_script() -> Optional[str]:
    """What a new worker process imports as ``__main__`` before it can work, if anything."""
    main = sys.modules.get("__main__")
    # A main run as a module (python -m) is imported by its name, a script by its path.
    name = getattr(getattr(main, "__spec__", None), "name", None)
    if name:
        return f"module {name}"
    path = getattr(main, "__file__", None)
    return None if path is None else os.fsdecode(path)


def check_worker_processes_start() -> None:
    """Start one process as Dask starts its worker processes and see that it comes up.

    A new worker process first imports the main script of this one. When that script was
    read from standard input it cannot, and when it has no ``if __name__ == "__main__":``
    guard it starts the whole run again; Dask's workers would then be restarted without
    end. One short-lived process shows which holds, so that the run fails at once instead.

    Raises
    ------
    WorkerStartError
        If the process cannot be started, ends in failure or does not end in time.
    """
    from distributed.utils import get_mp_context

    advice = ('use worker threads (processes=False, the default), or start the run from a script file '
              'under an `if __name__ == "__main__":` guard')
    script = _main_script()
    imports = "" if script is None else f" (a new process first imports the main script, {script})"
    probe = get_mp_context().Process(target=_start_probe, name="qelt worker start probe", daemon=True)
    try:
        probe.start()
    except RuntimeError as error:
        # This process is itself a new process importing a main script without a guard.
        raise WorkerStartError("worker processes could not start: this process is a new one still importing the "
                               f"main script, which asks for worker processes again; {advice}") from error
    except OSError as error:
        raise WorkerStartError(f"worker processes could not start: {error.strerror}; {advice}") from error
    probe.join(_PROBE_SECONDS)
    if probe.exitcode == 0:
        return
    if probe.exitcode is None:
        probe.kill()
        probe.join()
        ending = f"did not start within {_PROBE_SECONDS:g} s"
    elif probe.exitcode < 0:
        ending = f"was ended by signal {-probe.exitcode} while starting"
    else:
        ending = f"ended with status {probe.exitcode} while starting"
    raise WorkerStartError(f"worker processes could not start: a new process {ending}{imports}; {advice}")


class _ShutdownTimeouts(logging.Filter):
    """Drops the "Future exception was never retrieved ... TimeoutError" record that Dask's
    batched sender can leave when a local cluster stops while it waits for its next send:
    the wait's timer fires after its coroutine is gone. Every other record passes."""

    def filter(self, record: logging.LogRecord) -> bool:
        error = record.exc_info[1] if record.exc_info else None
        return not (isinstance(error, asyncio.TimeoutError)
                    and record.getMessage().startswith("Future exception was never retrieved"))


_SHUTDOWN_TIMEOUTS = _ShutdownTimeouts()


def _return_large_blocks() -> None:
    """Blocks of 1 MiB and more go back to the system as soon as they are freed. glibc
    otherwise raises that threshold to the largest block freed, and keeps the freed arrays
    of finished tasks in each worker thread's arena: a sweep's memory then grows gigabytes
    past what its running tasks hold."""
    import ctypes

    try:
        # M_MMAP_THRESHOLD is -3; setting it also stops glibc from raising it.
        ctypes.CDLL(None).mallopt(-3, 1 << 20)
    except (OSError, AttributeError):
        pass


def local_client(stack: ExitStack, workers: Optional[int], processes: bool, memory: Optional[int] = None) -> Any:
    """A client of a new cluster on this machine: worker threads of this process, or worker processes.

    The threads share one worker in this process, reached without a socket; worker processes
    talk to the scheduler over the loopback. Either way the HTTP servers of the scheduler
    and the workers listen on the loopback only, on ports of the system's choice. With
    ``memory`` (threads only), the worker has that many bytes of the resource ``memory``:
    tasks that claim some of it run at once only while their claims fit.
    """
    from dask.distributed import Client, LocalCluster

    count = workers or _qelt.usable_cores()
    if processes:
        check_worker_processes_start()
    # The record can come when the futures are collected, after the cluster is gone.
    logging.getLogger("asyncio").addFilter(_SHUTDOWN_TIMEOUTS)
    # The workers' scratch space goes with the cluster.
    scratch = stack.enter_context(tempfile.TemporaryDirectory(prefix="qelt-dask-"))
    common = {"dashboard_address": "127.0.0.1:0", "worker_dashboard_address": "127.0.0.1:0",
              "local_directory": scratch}
    if processes:
        cluster = LocalCluster(n_workers=count, threads_per_worker=1, processes=True, host="127.0.0.1", **common)
    else:
        resources = {} if memory is None else {"resources": {"memory": memory}}
        _return_large_blocks()
        # The tasks' claims keep their memory in bounds; Dask's own watch of the process
        # would only warn, ten times a second, of memory it does not manage.
        cluster = LocalCluster(n_workers=1, threads_per_worker=count, processes=False, memory_limit=0, **common,
                               **resources)
    stack.enter_context(cluster)
    return stack.enter_context(Client(cluster))


def connect(stack: ExitStack, address: str) -> Any:
    """A client of the scheduler at ``address``, closed with ``stack``, for a command: Dask's
    own client log is silenced for the rest of the process.

    A TCP address is first reached with a plain connection, so that a scheduler that is not
    there fails at once with the system's reason instead of after Dask's retries.

    Raises
    ------
    ValueError
        If ``address`` is not a scheduler's address.
    OSError
        If no scheduler answers there within ``CONNECT_SECONDS``; the message names the
        address and the reason.
    """
    from distributed import Client
    from distributed.comm import parse_address
    from distributed.comm.addressing import parse_host_port

    try:
        scheme, location = parse_address(address)
        if scheme == "tcp":
            host, port = parse_host_port(location)
            if not 0 < port < 65536:
                raise ValueError(f"port {port} is not from 1 to 65535")
    except ValueError as error:
        raise ValueError(f"scheduler: {address!r} is not a scheduler address ({error})") from None
    if scheme == "tcp":
        try:
            socket.create_connection((host, port), timeout=CONNECT_SECONDS).close()
        except socket.gaierror as error:
            raise OSError(error.errno, f"{address}: cannot reach the scheduler ({error.strerror})") from None
        except socket.timeout:
            raise OSError(errno.ETIMEDOUT, f"{address}: cannot reach the scheduler (no answer within "
                          f"{CONNECT_SECONDS:g} s)") from None
        except OSError as error:
            raise OSError(error.errno, f"{address}: cannot reach the scheduler ({error.strerror})") from None
    # A lost scheduler is reported by the command in one line (see check_scheduler), not by
    # the client's own log of its attempts to reconnect and their tracebacks, which its thread
    # can still write as the command ends (Dask logs those under the name of the module that
    # ran the failed coroutine, asyncio's event loop).
    for name in ("distributed", "distributed.client", "distributed.utils", "asyncio.events"):
        logging.getLogger(name).setLevel(logging.CRITICAL + 1)
    try:
        client = stack.enter_context(Client(address, timeout=CONNECT_SECONDS))
    except (TypeError, ValueError) as error:
        raise ValueError(f"scheduler: {address!r} is not a scheduler address ({error})") from None
    except OSError:
        raise OSError(errno.ETIMEDOUT, f"{address}: cannot reach the scheduler (no Dask scheduler answered within "
                      f"{CONNECT_SECONDS:g} s)") from None
    return client


class _Raised:
    """A task's own error, carried as its value."""

    def __init__(self, error: Exception) -> None:
        self.error = error


def _guarded(function: Callable[..., Any], *args: Any, **kwargs: Any) -> Any:
    """Run a task's function and return its error as a value; a task whose input is an error
    ends with that error."""
    for value in (*args, *kwargs.values()):
        if isinstance(value, _Raised):
            return value
    try:
        return function(*args, **kwargs)
    except Exception as error:
        return _Raised(error)


def submit(client: Any, function: Callable[..., Any], *args: Any, **kwargs: Any) -> Any:
    """``client.submit(function, *args, **kwargs)``, for a task whose own error comes back as
    its value, to be raised by :func:`result`.

    A task that raised would have its worker log its arguments (a whole pixel array, say)
    with the traceback; here its error reaches the caller alone. Futures of other tasks taken
    as arguments carry their errors on.
    """
    if kwargs.get("pure") is False and "key" not in kwargs:
        # The task keeps its function's name on the dashboard.
        kwargs["key"] = f"{getattr(function, '__name__', 'task')}-{uuid.uuid4().hex}"
    return client.submit(_guarded, function, *args, **kwargs)


def result(future: Any) -> Any:
    """The value of a task of :func:`submit`; raises the task's own error, or Dask's when the
    task ended without a value (cancelled, its workers lost too often, its value lost)."""
    value = future.result()
    if isinstance(value, _Raised):
        raise value.error
    return value


def ended_in_error(future: Any) -> bool:
    """Whether a task of :func:`submit` that has no value ended for good: its own error, or
    its workers lost while running it too often. False when it may be submitted again."""
    return future.status in ("error", "finished")
