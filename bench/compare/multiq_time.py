"""Times qelt.label_regions_multiq at six values of q against qelt.label_regions at one, on
pictures: best of the repetitions, the two measured alternately.

Prints one line per picture: name, one run's milliseconds, six Qs' milliseconds.
Usage: multiq_time.py REPETITIONS THREADS PICTURE...
"""
import sys
import time

import qelt

QS = [8.0, 16.0, 32.0, 64.0, 128.0, 256.0]


def main(argv):
    repetitions, threads = int(argv[1]), int(argv[2])
    for path in argv[3:]:
        picture = qelt.read_picture(path)
        one = six = float("inf")
        for _ in range(repetitions):
            start = time.perf_counter()
            qelt.label_regions(picture, 32.0, threads=threads)
            one = min(one, time.perf_counter() - start)
            start = time.perf_counter()
            qelt.label_regions_multiq(picture, QS, threads=threads)
            six = min(six, time.perf_counter() - start)
        print(path, f"{one * 1000:.1f}", f"{six * 1000:.1f}")


if __name__ == "__main__":
    main(sys.argv)
