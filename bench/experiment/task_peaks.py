#!/usr/bin/env python3
"""Peak memory of one task of a sweep, measured against the estimate the scheduler uses.

Each measurement runs in a process of its own: a bundled photo enlarged to the size asked,
then one task (the noiseless references of a group of Qs, or the noisy runs of that group
measured against those references, made beforehand), with the process's peak resident memory reset just before the task
(/proc/self/clear_refs) and read just after (VmHWM). Usage, with the package on PYTHONPATH:

    python3 bench/experiment/task_peaks.py [SCALE ...]

Prints one line per picture size, number of Qs and task: the peak in MiB and per pixel, and
the estimate of qelt.experiment.tasks.task_bytes.
"""

from __future__ import annotations

import json
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
PHOTO = os.path.join(HERE, "..", "..", "data", "chelsea.png")

MEASURE = r"""
import json, sys
import numpy as np
import qelt
from qelt.experiment import tasks
from qelt.experiment.measures import prepare_reference
from qelt.experiment.pictures import Picture

photo_path, scale, count, kind = sys.argv[1], float(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
photo = qelt.read_picture(photo_path)
height, width = int(photo.shape[0] * scale), int(photo.shape[1] * scale)
image = np.ascontiguousarray(photo[np.arange(height) * photo.shape[0] // height][:, np.arange(width) * photo.shape[1]
                                                                                  // width])
qs = [2.0 ** k for k in range(1, count + 1)]
runs = [dict(q=q, connexity="planar", noise="normal", amount=20, occlusions="none", seed=1) for q in qs]
# The runs are measured against their real references, made before the measurement starts.
references = None if kind == "references" else {q: prepare_reference(qelt.segment(image, q).labels) for q in qs}

def high_water():
    with open("/proc/self/status") as status:
        return next(int(line.split()[1]) * 1024 for line in status if line.startswith("VmHWM"))

with open("/proc/self/clear_refs", "w") as clear:
    clear.write("5")
before = high_water()
if kind == "references":
    tasks.noiseless_references(image, qs, "planar", "none", 1)
else:
    tasks.run_group(Picture("x", "x", ()), image, references, runs, (), "", 1)
print(json.dumps({"pixels": width * height, "width": width, "height": height, "peak": high_water() - before,
                  "estimate": tasks.task_bytes(width * height, count, kind == "references")}))
"""


def main() -> int:
    scales = [float(s) for s in sys.argv[1:]] or [1.0, 2.0, 4.0]
    print(f"{'size':>11} {'MP':>6} {'Qs':>3} {'task':>10} {'peak MiB':>9} {'B/px':>6} {'estimate MiB':>13}")
    for scale in scales:
        for count in (1, 4, 16):
            for kind in ("references", "runs"):
                done = subprocess.run([sys.executable, "-c", MEASURE, PHOTO, str(scale), str(count), kind],
                                      capture_output=True, text=True, check=False)
                if done.returncode != 0:
                    print(f"scale {scale}, {count} Qs, {kind}: failed\n{done.stderr}", file=sys.stderr)
                    return 1
                found = json.loads(done.stdout)
                print(f"{found['width']:>5}x{found['height']:<5} {found['pixels'] / 1e6:>6.2f} {count:>3} {kind:>10} "
                      f"{found['peak'] / 2**20:>9.0f} {found['peak'] / found['pixels']:>6.0f} "
                      f"{found['estimate'] / 2**20:>13.0f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
