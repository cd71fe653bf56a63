#!/usr/bin/env python3
"""How long the report page of a large sweep takes to open and to redraw on a filter click,
in headless Chromium.

The table is made up, at the shape of a paper-sized study: PICTURES pictures x 16 Qs x
(three noise models at three amounts, and the noiseless run) x 3 seeds x 3 connexities x
3 occlusion modes (34,560 runs for 8 pictures), with random measures; the page is written
as a sweep writes it, without thumbnails, or with --photos with the strips of the six bundled
photos and two enlargements of astronaut (2 and 4 times as wide) as a sweep draws them. Usage,
with the package on PYTHONPATH:

    python3 bench/experiment/page_times.py [PICTURES | --photos | --page REPORT]

With --page, the report.html of a sweep already run is measured instead (its runs counted
from the runs.csv beside it).

Prints the page's size, the time from navigation to the end of its load event (the page's
script draws everything before it) and to the first frame drawn after it, and for a click on
a Q filter box and on a picture's (unticking and ticking again, alternately) the time of its
script and the time to the next frame drawn, style, layout and paint included: the median
of CLICKS and the slowest (measured inside the page with performance.now()).
"""

from __future__ import annotations

import glob
import itertools
import os
import statistics
import sys
import tempfile
import time
from typing import List

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "python"))
DATA = os.path.join(HERE, "..", "..", "data")

from devtools import Browser  # noqa: E402

from qelt.experiment import plots, report, table as columns  # noqa: E402
from qelt.experiment.pictures import Picture  # noqa: E402

# How many clicks on each box a median is taken of.
CLICKS = 9
# A promise that ends once the page has drawn its next frame (style, layout and paint).
_NEXT_FRAME = "new Promise(done => requestAnimationFrame(() => setTimeout(done, 0)))"
QS = [2.0 ** k for k in range(1, 17)]
SWEEP = {"q": tuple(QS), "connexity": ("planar", "cylindrical", "spherical"),
         "noise": ("transmission", "salt-pepper", "normal"), "amount": (5, 20, 40),
         "occlusions": ("none", "merge", "merge-sort"), "seed": (1, 2, 3)}


def made_up(names: List[str]) -> object:
    stream = np.random.default_rng(1)
    rows = []
    for name, q, connexity, noise, amount, occlusions, seed in itertools.product(
            names, QS, SWEEP["connexity"], ("none", *SWEEP["noise"]), (0, *SWEEP["amount"]),
            SWEEP["occlusions"], SWEEP["seed"]):
        if (noise == "none") != (amount == 0):
            continue
        row = {column: "" for column in columns.COLUMNS}
        row.update(picture=name, file=f"{name}.png", method="qelt", parameter="q",
                   parameter_value=q, megapixels=0.24, q=q, connexity=connexity, noise=noise,
                   amount=amount, occlusions=occlusions, seed=seed, width=600, height=400, reference="noiseless",
                   regions=int(50000 / (1 + np.log2(q))), largest_regions="1", load_average=1.0,
                   **{measure: float(stream.random()) for measure in columns.MEASURES},
                   **{f"seconds_{stage}": 0.01 for stage in columns.STAGES}, seconds_segmentation=0.05,
                   seconds_agreement=0.01)
        rows.append(row)
    return columns.frame(rows)


def photos(folder: str) -> List[Picture]:
    """The bundled photos and two enlargements of astronaut, as files in ``folder``."""
    from PIL import Image

    found = [Picture(path, os.path.splitext(os.path.basename(path))[0], ())
             for path in sorted(glob.glob(os.path.join(DATA, "*.png")))]
    with Image.open(os.path.join(DATA, "astronaut.png")) as astronaut:
        for times in (2, 4):
            path = os.path.join(folder, f"astronaut-x{times}.png")
            astronaut.convert("RGB").resize((astronaut.width * times, astronaut.height * times), Image.NEAREST).save(path)
            found.append(Picture(path, f"astronaut-x{times}", ()))
    return found


def main() -> int:
    if sys.argv[1:2] == ["--page"] and len(sys.argv) == 3:
        import pandas

        runs = pandas.read_csv(os.path.join(os.path.dirname(sys.argv[2]), "runs.csv"), usecols=["picture"])
        with open(sys.argv[2], encoding="utf-8") as file, tempfile.TemporaryDirectory() as folder:
            measure(file.read(), len(runs), runs["picture"].nunique(), float("nan"), folder)
        return 0
    with tempfile.TemporaryDirectory() as folder:
        with_photos = sys.argv[1:] == ["--photos"]
        count = 8 if with_photos or len(sys.argv) < 2 else int(sys.argv[1])
        pictures = photos(folder) if with_photos else [Picture(f"photo-{index}.png", f"photo-{index}", ())
                                                       for index in range(count)]
        table = made_up([picture.name for picture in pictures])
        shown = [plots.Plot(name, "", ()) for name in plots.PLOT_NAMES]
        record = {"ran": len(table), "seconds": 1.0, "load": "made up", "interval": "bootstrap", "qelt": "bench",
                  "call": ["bench"], "started": "", "machine": {}, "versions": {}, "git": None}
        strip = report.strip_settings(SWEEP, None)
        strips = report.thumbnail_strips(pictures, table, strip, 100_000_000) if with_photos else []
        started = time.perf_counter()
        text = report.page(table, SWEEP, pictures, shown, strips, strip, record, "")
        written = time.perf_counter() - started
        measure(text, len(table), count, written, folder)
    return 0


def measure(text: str, runs: int, count: int, written: float, folder: str) -> None:
    """Open the page in headless Chromium, click its filters and print the times."""
    path = os.path.join(folder, "report.html")
    with open(path, "w", encoding="utf-8") as file:
        file.write(text)
    with Browser() as browser:
        started = time.perf_counter()
        browser.open("file://" + path)
        loaded = time.perf_counter() - started
        # The first frame drawn after the load event, its layout and paint included.
        browser.evaluate(_NEXT_FRAME)
        opened = time.perf_counter() - started
        assert browser.errors == [], browser.errors
        clicks = {}
        for key in ("q", "picture"):
            # Unticking and ticking again, alternately: each click's script, and its time to the next frame.
            times = [browser.evaluate(f"""(async () => {{
                const box = document.querySelector('fieldset[data-key="{key}"] input');
                const start = performance.now(); box.click(); const script = performance.now() - start;
                await {_NEXT_FRAME}; return [script, performance.now() - start]; }})()""") for _ in range(CLICKS)]
            clicks[key] = times
    size = len(text.encode()) / 1e6
    print(f"{runs} runs, {count} pictures: page {size:.1f} MB written in {written:.1f} s; "
          f"load event after {loaded:.2f} s, first frame after it at {opened:.2f} s")
    for key, title in (("q", "a Q box"), ("picture", "a picture's box")):
        script = statistics.median(t[0] for t in clicks[key])
        frame = [t[1] for t in clicks[key]]
        print(f"a click on {title}: its script {script:.0f} ms, the next frame drawn after "
              f"{statistics.median(frame):.0f} ms "
              f"(median of {CLICKS}; the slowest {max(frame):.0f} ms)")


if __name__ == "__main__":
    sys.exit(main())
