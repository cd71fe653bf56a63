"""Speed-up of a dataset run with more worker processes, and of qelt.segment with more threads.

Starts a local cluster of each size, warms its workers up on one picture, then times
``segment_many`` over the given pictures a few times and prints the best and median
seconds and the speed-up over the first size. Cluster start-up is left out of the timings.
The same counts of threads then segment the pictures, read beforehand, in one process.

Usage: PYTHONPATH=<build>/python python3 dataset_speedup.py [--workers 1 2] [--repeat 3] PICTURE...
(for the bundled photos: data/*.png from the repository root).
"""

from __future__ import annotations

import argparse
import statistics
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor
from typing import Callable, List

from dask.distributed import Client, LocalCluster

import qelt
from qelt.dataset import segment_many


def timings(pictures: List[str], workers: int, repeat: int) -> List[float]:
    """Seconds of each of ``repeat`` runs over ``pictures`` on a cluster of ``workers`` processes."""
    with tempfile.TemporaryDirectory() as scratch, LocalCluster(
        n_workers=workers, threads_per_worker=1, processes=True, host="127.0.0.1",
        dashboard_address=None, local_directory=scratch,
    ) as cluster, Client(cluster) as client:
        segment_many(pictures[:1] * workers, f"{scratch}/warm-up", client=client, progress=False)
        seconds = []
        for run in range(repeat):
            start = time.perf_counter()
            table = segment_many(pictures, f"{scratch}/run-{run}", client=client, progress=False)
            seconds.append(time.perf_counter() - start)
            failed = table[table["error"].notna()]
            if len(failed):
                raise SystemExit(f"{len(failed)} pictures failed: {list(failed['error'])}")
        return seconds


def thread_timings(pictures: List[str], threads: int, repeat: int) -> List[float]:
    """Seconds of each of ``repeat`` runs of qelt.segment over the pictures on ``threads`` threads."""
    arrays = [qelt.read_picture(p) for p in pictures]
    seconds = []
    with ThreadPoolExecutor(max_workers=threads) as pool:
        for _ in range(repeat):
            start = time.perf_counter()
            list(pool.map(qelt.segment, arrays))
            seconds.append(time.perf_counter() - start)
    return seconds


def report(title: str, sizes: List[int], runs: Callable[[int], List[float]]) -> None:
    """Print the best and median seconds of each size and the speed-up over the first."""
    print(f"{title:>8}   best s  median s  speed-up (median)")
    base = 0.0
    for size in sizes:
        seconds = runs(size)
        median = statistics.median(seconds)
        base = base or median
        print(f"{size:8d} {min(seconds):8.2f} {median:9.2f} {base / median:10.2f}")


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("pictures", nargs="+")
    parser.add_argument("--workers", type=int, nargs="+", default=[1, 2])
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args()

    print(f"{len(args.pictures)} pictures, {args.repeat} runs each")
    report("workers", args.workers, lambda n: timings(args.pictures, n, args.repeat))
    report("threads", args.workers, lambda n: thread_timings(args.pictures, n, args.repeat))


if __name__ == "__main__":
    main()
