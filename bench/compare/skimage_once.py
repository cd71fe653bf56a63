"""One picture as a user would segment it with scikit-image's felzenszwalb (scale 300, sigma
0.8, min size 20) in a script of its own: read the file, segment it, save the labels as .npy.

Usage: skimage_once.py PICTURE LABELS.npy
"""
import sys

import numpy as np
from skimage import io
from skimage.segmentation import felzenszwalb

picture, out = sys.argv[1:]
image = io.imread(picture)[:, :, :3]
np.save(out, felzenszwalb(image, scale=300, sigma=0.8, min_size=20).astype(np.int32))
