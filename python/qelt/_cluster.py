"""The Dask cluster of a run: a local one on this machine, started for the run and stopped
after it."""

from __future__ import annotations

import os
import sys
import tempfile
from contextlib import ExitStack
from typing import Any, Optional

__all__ = ["WorkerStartError", "check_worker_processes_start", "local_client"]

# How long a new worker process may take to start before the run gives up on it.
_PROBE_SECONDS = 60.0


class WorkerStartError(RuntimeError):
    """Worker processes of a local cluster cannot start; the message says why and what to do."""


# Users meet the error as qelt.dataset.WorkerStartError.
WorkerStartError.__module__ = "qelt.dataset"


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


def local_client(stack: ExitStack, workers: Optional[int], processes: bool) -> Any:
    """A client of a new cluster on this machine: worker threads of this process, or worker processes.

    The threads share one worker in this process, reached without a socket; worker processes
    talk to the scheduler over the loopback. Either way the HTTP servers of the scheduler
    and the workers listen on the loopback only, on ports of the system's choice.
    """
    from dask.distributed import Client, LocalCluster

    count = workers or os.cpu_count() or 1
    if processes:
        check_worker_processes_start()
    # The workers' scratch space goes with the cluster.
    scratch = stack.enter_context(tempfile.TemporaryDirectory(prefix="qelt-dask-"))
    common = {"dashboard_address": "127.0.0.1:0", "worker_dashboard_address": "127.0.0.1:0",
              "local_directory": scratch}
    if processes:
        cluster = LocalCluster(n_workers=count, threads_per_worker=1, processes=True, host="127.0.0.1", **common)
    else:
        cluster = LocalCluster(n_workers=1, threads_per_worker=count, processes=False, **common)
    stack.enter_context(cluster)
    return stack.enter_context(Client(cluster))
