"""Measures what reading pictures costs the programs, as whole processes and per picture:
the start of `qelt-segment --version`, `import qelt` in a fresh interpreter, cold
`qelt-segment -w labels` against the one-shot OpenCV program of bench/compare, and decode
time per megapixel against Pillow's on the same files.

Called by bench/codecs/run, which builds the programs first.
Usage: codecs.py TOOL PYTHON_DIR DECODE_TIME OPENCV_ONCE DATA_DIR [--repetitions N]
"""

from __future__ import annotations

import os
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path
from typing import List, Sequence

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "compare"))
from compare import ONE_THREAD, PAUSE_SECONDS, PYTHON, environment, ratio, table  # noqa: E402

# Starts a command, waits for it and prints its wall-clock seconds, its CPU seconds (user and
# system, its threads summed) and its exit status. CPU time is told apart because on a
# loaded machine the wall clock measures the other processes as much as this one.
LAUNCHER = """
import os, sys, time
start = time.perf_counter()
pid = os.posix_spawn(sys.argv[1], sys.argv[1:], os.environ,
                     file_actions=[(os.POSIX_SPAWN_OPEN, 1, os.devnull, os.O_WRONLY, 0)])
_, status, usage = os.wait4(pid, 0)
print(time.perf_counter() - start, usage.ru_utime + usage.ru_stime, os.waitstatus_to_exitcode(status))
"""


def whole_process(command: Sequence[str], repetitions: int, env: dict) -> tuple[float, float]:
    """The median wall-clock and CPU milliseconds of ``command`` as a whole process."""
    walls, cpus = [], []
    for _ in range(repetitions):
        time.sleep(PAUSE_SECONDS)
        run = subprocess.run([PYTHON, "-c", LAUNCHER, *command], env=env, capture_output=True, text=True, check=False)
        fields = run.stdout.split()
        if run.returncode != 0 or len(fields) != 3 or fields[2] != "0":
            sys.exit(f"codecs: {' '.join(command)} failed: {run.stderr.strip()}")
        walls.append(float(fields[0]) * 1000.0)
        cpus.append(float(fields[1]) * 1000.0)
    return statistics.median(walls), statistics.median(cpus)

# Pillow decoding a file to the RGB array a run takes, best of the repetitions, in ms.
PILLOW = """
import sys, time
import numpy as np
from PIL import Image
repetitions = int(sys.argv[1])
for name in sys.argv[2:]:
    best = 1e300
    for _ in range(repetitions):
        start = time.perf_counter()
        with Image.open(name) as image:
            pixels = np.asarray(image.convert("RGB"))
        best = min(best, (time.perf_counter() - start) * 1000.0)
    print(name, pixels.shape[0] * pixels.shape[1], best)
"""


def best_lines(command: Sequence[str]) -> List[List[str]]:
    done = subprocess.run(list(command), capture_output=True, text=True, check=False)
    if done.returncode != 0:
        sys.exit(f"codecs: {' '.join(command)} failed with status {done.returncode}: {done.stderr.strip()}")
    return [line.split() for line in done.stdout.splitlines() if line.strip()]


def main(argv: Sequence[str]) -> None:
    tool, python_dir, decode_time, opencv_once, data = argv[1:6]
    repetitions = int(argv[7]) if len(argv) > 7 and argv[6] == "--repetitions" else 20
    env = environment(ONE_THREAD)
    print(f"Whole processes, median of {repetitions} runs each (wall clock from spawn to exit, and CPU time, "
          "user and system, of all its threads; 0.3 s pause between runs, output to /dev/null). Times in ms.")
    print()
    import_env = dict(env, PYTHONPATH=python_dir)
    rows = []
    for label, command, run_env in (("qelt-segment --version", [tool, "--version"], env),
                                    ("python3 -c pass", [PYTHON, "-c", "pass"], import_env),
                                    ('python3 -c "import qelt"', [PYTHON, "-c", "import qelt"], import_env),
                                    ('python3 -c "import qelt._qelt"', [PYTHON, "-c", "import qelt._qelt"], import_env)):
        wall, cpu = whole_process(command, repetitions, run_env)
        rows.append([label, f"{wall:.1f}", f"{cpu:.1f}"])
    table(["process", "wall ms", "CPU ms"], rows)

    rows = []
    with tempfile.TemporaryDirectory() as scratch:
        out = Path(scratch)
        for name in ("astronaut.png", "retina.png"):
            picture = Path(data) / name
            qelt, qelt_cpu = whole_process([tool, "-w", "labels", "-o", str(out), str(picture)], repetitions, env)
            opencv, opencv_cpu = whole_process([opencv_once, str(picture), str(out / "opencv.npy")], repetitions, env)
            rows.append([name, f"{qelt:.1f}", f"{opencv:.1f}", ratio(opencv, qelt), f"{qelt_cpu:.1f}",
                         f"{opencv_cpu:.1f}", ratio(opencv_cpu, qelt_cpu)])
    print("Cold `qelt-segment -w labels` (one process per picture, all cores) against the one-shot OpenCV "
          "program of bench/compare (reads, segments on one thread, writes its labels as .npy):")
    print()
    table(["picture", "qelt-segment ms", "OpenCV ms", "OpenCV / qelt", "qelt-segment CPU ms", "OpenCV CPU ms",
           "CPU: OpenCV / qelt"], rows)

    files = sorted(str(p) for p in Path(data).iterdir() if p.suffix in (".png", ".bmp", ".jpg", ".tif", ".tiff"))
    ours = {line[0]: (float(line[1]), float(line[2])) for line in best_lines([decode_time, "--repetitions", "10", *files])}
    pillow = {line[0]: (float(line[1]), float(line[2]))
              for line in best_lines([PYTHON, "-c", PILLOW, "10", *files])}
    rows = []
    for name in files:
        pixels, ms = ours[name]
        _, pillow_ms = pillow[name]
        megapixels = pixels / 1e6
        rows.append([Path(name).name, f"{megapixels:.2f}", f"{ms / megapixels:.2f}", f"{pillow_ms / megapixels:.2f}",
                     ratio(pillow_ms, ms)])
    print("Decoding to 3-byte RGB pixels in one process, best of 10, ms per megapixel: QELT's reader "
          "(bench/codecs/decode_time) and Pillow (Image.open(...).convert('RGB') to a NumPy array):")
    print()
    table(["file", "MP", "QELT ms/MP", "Pillow ms/MP", "Pillow / QELT"], rows)


if __name__ == "__main__":
    main(sys.argv)
