"""Speed-up of a dataset run with more worker processes.

Starts a local cluster of each size, warms its workers up on one picture, then times
``segment_many`` over the given pictures a few times and prints the best and median
seconds and the speed-up over one worker. Cluster start-up is left out of the timings.

Usage: PYTHONPATH=<build>/python python3 dataset_speedup.py [--workers 1 2] [--repeat 3] PICTURE...
(for the shared photos: ../shared/images/*.bmp from the repository root).
"""

from __future__ import annotations

import argparse
import statistics
import tempfile
import time
from typing import Dict, List

from dask.distributed import Client, LocalCluster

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


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("pictures", nargs="+")
    parser.add_argument("--workers", type=int, nargs="+", default=[1, 2])
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args()

    medians: Dict[int, float] = {}
    print(f"{len(args.pictures)} pictures, {args.repeat} runs each")
    print("workers   best s  median s  speed-up (median)")
    for workers in args.workers:
        seconds = timings(args.pictures, workers, args.repeat)
        medians[workers] = statistics.median(seconds)
        base = medians[args.workers[0]]
        print(f"{workers:7d} {min(seconds):8.2f} {medians[workers]:9.2f} {base / medians[workers]:10.2f}")


if __name__ == "__main__":
    main()
