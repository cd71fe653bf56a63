"""Times scikit-image's felzenszwalb and slic on pictures, best of the runs.

Prints one line per picture: name, felzenszwalb milliseconds, slic milliseconds.
"""
import sys
import time

import numpy as np
from skimage import io
from skimage.segmentation import felzenszwalb, slic


# A segmenter that takes longer than this per run is timed twice, not five times, so that
# the comparison ends within the hour; the tables say so.
LONG_SECONDS = 30.0


def best_of(repetitions, run):
    best = float("inf")
    for done in range(repetitions):
        start = time.perf_counter()
        run()
        best = min(best, time.perf_counter() - start)
        if done >= 1 and best > LONG_SECONDS:
            break
    return best * 1000.0


def main(argv):
    repetitions = 5
    if len(argv) > 2 and argv[1] == "--repetitions":
        repetitions = max(1, int(argv[2]))
        argv = argv[2:]
    for path in argv[1:]:
        image = np.ascontiguousarray(io.imread(path)[:, :, :3])
        fz = best_of(repetitions, lambda: felzenszwalb(image, scale=300, sigma=0.8, min_size=20))
        sl = best_of(repetitions, lambda: slic(image, n_segments=300))
        print(f"{path} {fz:.1f} {sl:.1f}", flush=True)


if __name__ == "__main__":
    main(sys.argv)
