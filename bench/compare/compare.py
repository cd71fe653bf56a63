"""Compares QELT with the segmenters a user could pick instead, in one invocation, prints the
tables and writes them to docs/performance.md with the date, the machine, the commit and the
load: warm (in-process, best of the repetitions, memory kept faulted in), cold (whole
processes, one picture each, as a user runs them), threads, several Qs of one picture, time
per pixel and the occlusion modes.

Called by bench/compare/run, which installs the peers and builds the programs first.
Usage: compare.py BIN_DIR TOOL DATA_DIR [--quick] [--no-skimage]
(--no-skimage: leave scikit-image out of the warm and cold tables, which then end in minutes)
"""

from __future__ import annotations

import os
import re
import statistics
import subprocess
import sys
import tempfile
import time
from datetime import datetime, timezone
from pathlib import Path
from typing import Dict, List, Sequence, Tuple

import numpy as np
from skimage import io, transform

# glibc returns large blocks (above its mmap threshold) to the system when they are freed,
# and a later run faults them in again, page by page. With these settings every contender's
# freed memory stays in the process, as QELT's own block cache keeps its arrays: the warm
# table compares the segmenters, not their allocators.
WARM_MEMORY = {"MALLOC_MMAP_MAX_": "0", "MALLOC_TRIM_THRESHOLD_": "68719476736", "MALLOC_TOP_PAD_": "1073741824"}
# One thread for the peers that could use more through their libraries.
ONE_THREAD = {"OMP_NUM_THREADS": "1", "OPENBLAS_NUM_THREADS": "1"}
# Qt and libpng comment on the colour profiles of the sample PNGs; the tables do not need it.
QUIET = {"QT_LOGGING_RULES": "qt.gui.imageio=false"}
# A process started right after another one ends is slower here; the cold runs pause between.
PAUSE_SECONDS = 0.3
# A run longer than this is repeated twice only (scikit-image's felzenszwalb on 4096 x 4096
# takes minutes); the tables say which runs these were.
LONG_SECONDS = 30.0
PYTHON = "/usr/bin/python3"


def environment(*extra: Dict[str, str]) -> Dict[str, str]:
    merged = dict(os.environ, **QUIET)
    for more in extra:
        merged.update(more)
    return merged


def lines_of(command: Sequence[str], env: Dict[str, str]) -> List[List[str]]:
    """Run a timing program and return its output lines split into fields; fail loudly."""
    done = subprocess.run(list(command), env=env, capture_output=True, text=True, check=False)
    if done.returncode != 0:
        sys.exit(f"compare: {' '.join(command)} failed with status {done.returncode}: {done.stderr.strip()}")
    return [line.split() for line in done.stdout.splitlines() if line.strip()]


# Starts a command, waits for it and prints its wall-clock seconds, peak resident memory (KiB)
# and exit status. A child's peak counts the memory of the process it was started from, so the
# command is started from this small interpreter rather than from the comparison, which holds
# NumPy and scikit-image.
LAUNCHER = """
import os, sys, time
start = time.perf_counter()
pid = os.posix_spawn(sys.argv[1], sys.argv[1:], os.environ,
                     file_actions=[(os.POSIX_SPAWN_OPEN, 1, os.devnull, os.O_WRONLY, 0)])
_, status, usage = os.wait4(pid, 0)
print(time.perf_counter() - start, usage.ru_maxrss, os.waitstatus_to_exitcode(status))
"""


def whole_process(command: Sequence[str], repetitions: int, env: Dict[str, str]) -> Tuple[float, int]:
    """The median wall-clock milliseconds of ``command`` as a whole process, and the largest
    peak resident memory (KiB) of its runs."""
    times = []
    peak = 0
    for done in range(repetitions):
        # A process that takes longer than LONG_SECONDS is timed twice, not five times.
        if done >= 2 and min(times) > LONG_SECONDS * 1000.0:
            break
        time.sleep(PAUSE_SECONDS)
        run = subprocess.run([PYTHON, "-c", LAUNCHER, *command], env=env, capture_output=True, text=True, check=False)
        fields = run.stdout.split()
        if run.returncode != 0 or len(fields) != 3 or fields[2] != "0":
            status = fields[2] if len(fields) == 3 else run.returncode
            sys.exit(f"compare: {' '.join(command)} failed with status {status}: {run.stderr.strip()}")
        times.append(float(fields[0]) * 1000.0)
        peak = max(peak, int(fields[1]))
    return statistics.median(times), peak


class Tee:
    """Standard output that is also kept, for the page."""

    def __init__(self, out) -> None:
        self.out = out
        self.kept: List[str] = []

    def write(self, text: str) -> int:
        self.kept.append(text)
        return self.out.write(text)

    def flush(self) -> None:
        self.out.flush()


# The line from which on docs/performance.md holds notes written by hand, which a run keeps.
NOTES_MARK = "## Measured by hand"


def kept_notes(path: Path) -> str:
    """The page's notes written by hand, from NOTES_MARK on, or nothing."""
    try:
        text = path.read_text(encoding="utf-8")
    except FileNotFoundError:
        return ""
    at = text.find("\n" + NOTES_MARK)
    return "" if at < 0 else text[at:]


def write_page(path: Path, text: str) -> None:
    """Writes the page whole or not at all: a temporary file, synced, then renamed over it."""
    temporary = path.with_name(f".{path.name}.tmp")
    try:
        with open(temporary, "w", encoding="utf-8") as page:
            page.write(text)
            page.flush()
            os.fsync(page.fileno())
        os.replace(temporary, path)
        directory = os.open(path.parent, os.O_RDONLY)
        try:
            os.fsync(directory)
        finally:
            os.close(directory)
    except OSError as error:
        temporary.unlink(missing_ok=True)
        sys.exit(f"compare: cannot write {path}: {error.strerror}")


def commit_of(repository: Path) -> str:
    """The commit measured, and whether the tree held changes beyond it."""
    def git(*args: str) -> str:
        done = subprocess.run(["git", "-C", str(repository), *args], capture_output=True, text=True, check=False)
        return done.stdout.strip() if done.returncode == 0 else ""
    commit = git("rev-parse", "--short=12", "HEAD") or "unknown"
    return commit + (" with uncommitted changes" if git("status", "--porcelain", "--untracked-files=no") else "")


def table(header: Sequence[str], rows: Sequence[Sequence[str]]) -> None:
    widths = [max(len(str(cell)) for cell in column) for column in zip(header, *rows)]
    print("| " + " | ".join(str(h).ljust(w) for h, w in zip(header, widths)) + " |")
    print("|" + "|".join("-" * (w + 2) for w in widths) + "|")
    for row in rows:
        print("| " + " | ".join(str(c).rjust(w) if i else str(c).ljust(w) for i, (c, w) in enumerate(zip(row, widths)))
              + " |")
    print()


def whole(ms: float) -> str:
    """Milliseconds as a whole number; "-" for a contender left out."""
    return "-" if ms != ms else f"{ms:.0f}"


def ratio(peer: float, qelt: float) -> str:
    return "-" if peer != peer else f"{peer / qelt:.1f}"


def enlargements(source: Path, out: Path, sides: Sequence[int]) -> Dict[int, Path]:
    """Astronaut enlarged (bilinear) to each side, as PNG files."""
    image = io.imread(source)[:, :, :3]
    made = {}
    for side in sides:
        scaled = transform.resize(image, (side, side), order=1, preserve_range=True, anti_aliasing=False)
        made[side] = out / f"astronaut-{side}.png"
        io.imsave(made[side], np.clip(np.rint(scaled), 0, 255).astype(np.uint8), check_contrast=False)
    return made


def main(argv: Sequence[str]) -> None:
    bin_dir, tool, data = Path(argv[1]), argv[2], Path(argv[3])
    quick = "--quick" in argv[4:]
    with_skimage = "--no-skimage" not in argv[4:]
    repository = data.parent
    sys.stdout = tee = Tee(sys.stdout)
    started = datetime.now(timezone.utc)
    load_before = os.getloadavg()
    repetitions = 1 if quick else 5
    cores = os.cpu_count() or 1
    here = Path(__file__).resolve().parent
    scratch = Path(tempfile.mkdtemp(prefix="qelt-compare-"))

    photos = [data / "chelsea.png"] if quick else sorted(data.glob("*.png"))
    sides = [256, 512] if quick else [256, 512, 1024, 2048, 4096]
    enlarged = enlargements(data / "astronaut.png", scratch, sides)
    compared = photos + ([] if quick else [enlarged[2048], enlarged[4096]])

    def name(picture: Path) -> str:
        return picture.stem.replace("astronaut-", "astronaut ")

    model = next((line.split(":", 1)[1].strip() for line in open("/proc/cpuinfo") if line.startswith("model name")),
                 "unknown processor")
    memory = os.sysconf("SC_PAGE_SIZE") * os.sysconf("SC_PHYS_PAGES") / 2**30
    print(f"Machine: {cores} cores of an {model}, {memory:.0f} GiB; commit {commit_of(repository)}; started "
          f"{started:%Y-%m-%d %H:%M} UTC; load average before the run {load_before[0]:.2f} (1 min), "
          f"{load_before[1]:.2f} (5 min).")
    print()

    # Warm: every segmenter in its own process, the picture read once, best of the repetitions.
    print(f"Warm: in-process, best of {repetitions}, each segmenter's freed memory kept in its process "
          f"(glibc: {' '.join(f'{k}={v}' for k, v in WARM_MEMORY.items())}). Cores used: QELT {cores} "
          "(--threads 0), OpenCV 1, scikit-image 1 (their graph segmentations are single-threaded). "
          f"Times in ms; ratio = the peer's time / QELT's. A segmenter taking over {LONG_SECONDS:g} s a run is "
          "timed twice instead. QELT B/px: the most memory QELT's run held at once, per pixel, the desktop "
          "program's four picture buffers included.")
    print()
    warm_env = environment(WARM_MEMORY, ONE_THREAD)
    warm_rows = []
    qelt_warm: Dict[Path, float] = {}
    pixel_count: Dict[Path, float] = {}
    for picture in compared:
        (_, pixels, qelt, bytes_per_pixel), = lines_of(
            [str(bin_dir / "qelt_time"), "--repetitions", str(repetitions), "--threads", "0", str(picture)], warm_env)
        (_, opencv), = lines_of([str(bin_dir / "opencv_graph"), "--repetitions", str(repetitions), str(picture)],
                                warm_env)
        felzen = slic = "-"
        if with_skimage:
            (_, felzen, slic), = lines_of([PYTHON, str(here / "skimage_time.py"), "--repetitions",
                                           str(repetitions), str(picture)], warm_env)
        qelt_warm[picture] = float(qelt)
        pixel_count[picture] = float(pixels)
        warm_rows.append([name(picture), f"{int(float(pixels)):,}", qelt, opencv, ratio(float(opencv), float(qelt)),
                          felzen, ratio(float(felzen), float(qelt)) if with_skimage else "-", slic,
                          ratio(float(slic), float(qelt)) if with_skimage else "-", bytes_per_pixel])
    table(["picture", "pixels", "QELT", "OpenCV", "ratio", "felzenszwalb", "ratio", "slic", "ratio", "QELT B/px"],
          warm_rows)

    # Cold: whole processes as a user runs them, reading the file and writing the labels.
    print(f"Cold: whole processes, one picture each, median of {repetitions}, the system's default memory "
          f"settings: `qelt-segment -w labels` (all {cores} cores), a one-shot OpenCV program that reads the "
          "file, segments it and writes its labels as .npy (1 core), and the same as a one-shot scikit-image "
          "felzenszwalb script (1 core), whose interpreter start-up (Python importing NumPy and scikit-image, "
          "nothing else) is shown apart. Times in ms. A process taking over "
          f"{LONG_SECONDS:g} s is timed twice instead (the median of two is their mean).")
    print()
    cold_env = environment(ONE_THREAD)
    startup = float("nan")
    if with_skimage:
        startup, _ = whole_process([PYTHON, "-c", "import numpy, skimage.io, skimage.segmentation"], repetitions,
                                   cold_env)
    # The programs' own peak, on a picture of one pixel, is taken off their peaks per pixel.
    tiny = scratch / "tiny.png"
    io.imsave(tiny, np.full((1, 1, 3), 128, dtype=np.uint8), check_contrast=False)
    out = scratch / "cold"
    _, qelt_base = whole_process([tool, "-w", "labels", "-o", str(out), str(tiny)], 1, cold_env)
    _, opencv_base = whole_process([str(bin_dir / "opencv_once"), str(tiny), str(out / "opencv.npy")], 1, cold_env)
    cold_rows = []
    for picture in compared:
        qelt, qelt_peak = whole_process([tool, "-w", "labels", "-o", str(out), str(picture)], repetitions, cold_env)
        opencv, opencv_peak = whole_process([str(bin_dir / "opencv_once"), str(picture), str(out / "opencv.npy")],
                                            repetitions, cold_env)
        felzen = float("nan")
        if with_skimage:
            felzen, _ = whole_process([PYTHON, str(here / "skimage_once.py"), str(picture),
                                       str(out / "skimage.npy")], repetitions, cold_env)
        pixels = pixel_count[picture]
        cold_rows.append([name(picture), f"{qelt:.0f}", f"{opencv:.0f}", ratio(opencv, qelt), whole(felzen),
                          ratio(felzen, qelt), whole(felzen - startup),
                          f"{(qelt_peak - qelt_base) * 1024 / pixels:.1f}",
                          f"{(opencv_peak - opencv_base) * 1024 / pixels:.1f}"])
    table(["picture", "qelt-segment", "OpenCV", "ratio", "felzenszwalb", "ratio", "felzenszwalb without start-up",
           "qelt-segment B/px", "OpenCV B/px"], cold_rows)
    print(f"Python's start-up with NumPy and scikit-image: {whole(startup)} ms. B/px: the process's peak resident "
          f"memory above its peak on a one-pixel picture (qelt-segment {qelt_base / 1024:.0f} MiB, OpenCV "
          f"{opencv_base / 1024:.0f} MiB), per pixel.")
    print()

    # Threads: the same warm runs of QELT with 1, 2, 4 and 8 threads and as many as there are
    # cores (those the machine has).
    counts = sorted({c for c in (1, 2, 4, 8) if c <= cores} | {cores})
    project = 2 in counts and max(counts) < 8
    print(f"Threads: QELT warm, best of {repetitions}, ms; speed-up against 1 thread."
          + (" The projection for 8 threads takes the share of the run that the 2-thread time shows to run in "
             "parallel (Amdahl's law: S2 = 1 / (1 - p + p / 2)) and assumes it spreads evenly; it is not a "
             "measurement." if project else ""))
    print()
    thread_rows = []
    for picture in [enlarged[side] for side in sides if side >= 1024] or [compared[0]]:
        times = {}
        for count in counts:
            (_, _, ms, _), = lines_of([str(bin_dir / "qelt_time"), "--repetitions", str(repetitions), "--threads",
                                       str(count), str(picture)], warm_env)
            times[count] = float(ms)
        row = [name(picture)] + [f"{times[c]:.1f}" for c in counts] + [f"{times[1] / times[c]:.2f}" for c in counts if c > 1]
        if project:
            share = max(0.0, min(1.0, 2 * (1 - times[2] / times[1])))
            row.append(f"{1 / (1 - share + share / 8):.1f}")
        thread_rows.append(row)
    table(["picture"] + [f"{c} thread{'s' if c > 1 else ''}" for c in counts]
          + [f"speed-up {c}" for c in counts if c > 1] + (["projected speed-up 8"] if project else []), thread_rows)

    # The merging walk alone, on as many threads.
    if not quick:
        print(f"The merging walk alone (`bench/walk_study --time`): the couples sorted once, then walked from "
              f"one-pixel regions, best of {repetitions}, alternated; ms. Caller: the processor time of the calling "
              "thread, which walks the first band (and, on 2 threads, the couples the bands left for later, which "
              "from 3 threads on have a thread of their own); work: all threads' processor time.")
        print()
        walk_rows = []
        for side in (2048, 4096):
            done = subprocess.run([str(bin_dir.parent / "walk_study"), "--time", "--threads",
                                   ",".join(str(c) for c in counts), str(enlarged[side])],
                                  env=warm_env, capture_output=True, text=True, check=False)
            if done.returncode != 0:
                sys.exit(f"compare: walk_study failed with status {done.returncode}: {done.stderr.strip()}")
            header = re.search(r"walk of (\d+) couples", done.stdout)
            for found in re.finditer(r"(\d+) threads: wall +([\d.]+), walking thread cpu +([\d.]+), all threads cpu "
                                     r"+([\d.]+); gain ([\d.]+)x", done.stdout):
                threads, wall, span, work, gain = found.groups()
                per = float(wall) * 1e6 / int(header.group(1)) if header else float("nan")
                walk_rows.append([f"astronaut {side}", threads, wall, span, work, gain, f"{per:.1f}"])
        table(["picture", "threads", "wall", "caller", "work", "speed-up", "ns a couple"], walk_rows)

    # Several Qs of one picture: one sort, six walks.
    print(f"Six Qs of one picture (8 to 256) with `qelt.label_regions_multiq`, which sorts the couples once, "
          f"against one `qelt.label_regions` run at Q = 32: warm, best of {repetitions}, alternated, {cores} "
          "cores, ms.")
    print()
    python_env = dict(warm_env, PYTHONPATH=str(bin_dir.parent.parent / "python"))
    multiq_rows = []
    for picture in [data / "astronaut.png", enlarged[2048]] if not quick else [compared[0]]:
        (_, one, six), = lines_of([PYTHON, str(here / "multiq_time.py"), str(repetitions), "0", str(picture)],
                                  python_env)
        multiq_rows.append([name(picture), one, six, f"{float(six) / float(one):.2f}"])
    table(["picture", "one Q", "six Qs", "six / one"], multiq_rows)

    # Time per pixel as the picture grows.
    print(f"QELT's time per pixel as the picture grows (astronaut enlarged; warm, {cores} cores):")
    print()
    rows = []
    for side in sides:
        (_, pixels, ms, _), = lines_of([str(bin_dir / "qelt_time"), "--repetitions", str(repetitions), "--threads",
                                        "0", str(enlarged[side])], warm_env)
        rows.append([str(side), f"{int(float(pixels)):,}", ms, f"{float(ms) * 1e6 / float(pixels):.1f}"])
    table(["side", "pixels", "ms", "ns/pixel"], rows)

    # The occlusion modes.
    print("Occlusion modes on astronaut, Q = 256 (warm; ratio to the plain run):")
    print()
    modes = []
    for label, mode in (("No Merge", "0"), ("Merge", "1"), ("MergeSort", "2")):
        (_, _, ms, _), = lines_of([str(bin_dir / "qelt_time"), "--repetitions", str(repetitions), "--threads", "0",
                                   "--q", "256", "--occlusions", mode, str(data / "astronaut.png")], warm_env)
        modes.append((label, float(ms)))
    table(["mode", "ms", "ratio"], [[label, f"{ms:.1f}", f"{ms / modes[0][1]:.1f}"] for label, ms in modes])

    load_after = os.getloadavg()
    print(f"Ended {datetime.now(timezone.utc):%Y-%m-%d %H:%M} UTC; load average at the end {load_after[0]:.2f} "
          f"(1 min), {load_after[1]:.2f} (5 min).")
    sys.stdout = tee.out
    heading = ("# Performance\n\n"
               "Written by `bench/compare/run`; every figure below comes from the run it describes. A load "
               "average above the number of cores means other programs were running and the times are slower "
               "and noisier than on an idle machine, the threads table most of all.\n\n")
    page = repository / "docs" / "performance.md"
    write_page(page, heading + "".join(tee.kept) + kept_notes(page))
    print(f"Wrote {repository / 'docs' / 'performance.md'}")


if __name__ == "__main__":
    main(sys.argv)
