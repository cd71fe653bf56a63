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
from compare import ONE_THREAD, PYTHON, environment, ratio, table, whole_process  # noqa: E402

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
    print(f"Whole processes, median of {repetitions} runs each (wall clock from spawn to exit, "
          "0.3 s pause between runs, output to /dev/null). Times in ms.")
    print()
    version, _ = whole_process([tool, "--version"], repetitions, env)
    import_env = dict(env, PYTHONPATH=python_dir)
    bare, _ = whole_process([PYTHON, "-c", "pass"], repetitions, import_env)
    imported, _ = whole_process([PYTHON, "-c", "import qelt"], repetitions, import_env)
    extension, _ = whole_process([PYTHON, "-c", "import qelt._qelt"], repetitions, import_env)
    table(["process", "ms"], [["qelt-segment --version", f"{version:.1f}"],
                              ["python3 -c pass", f"{bare:.1f}"],
                              ['python3 -c "import qelt"', f"{imported:.1f}"],
                              ['python3 -c "import qelt._qelt"', f"{extension:.1f}"]])

    rows = []
    with tempfile.TemporaryDirectory() as scratch:
        out = Path(scratch)
        for name in ("astronaut.png", "retina.png"):
            picture = Path(data) / name
            qelt, _ = whole_process([tool, "-w", "labels", "-o", str(out), str(picture)], repetitions, env)
            opencv, _ = whole_process([opencv_once, str(picture), str(out / "opencv.npy")], repetitions, env)
            rows.append([name, f"{qelt:.1f}", f"{opencv:.1f}", ratio(opencv, qelt)])
    print("Cold `qelt-segment -w labels` (one process per picture, all cores) against the one-shot OpenCV "
          "program of bench/compare (reads, segments on one thread, writes its labels as .npy):")
    print()
    table(["picture", "qelt-segment ms", "OpenCV ms", "OpenCV / qelt"], rows)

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
