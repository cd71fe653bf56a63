"""Experiment sweeps: how noise, Q, the connexity and occlusion merging change a segmentation.

A sweep runs every combination of its settings on every picture, each as one Dask task, and
measures each segmentation's agreement with a reference: by default the same picture
segmented with the same Q, connexity and occlusion mode without noise (computed once for
all the noisy runs that share it), or a ground-truth label map per picture. The output
folder gets ``runs.csv`` (one row per run), plots as PNG and SVG, and ``report.html``.

The package holds one module per concern: ``sweep`` (the settings and the whole run),
``pictures`` (the files given and their truth maps), ``tasks`` (each task's work and its
rows), ``schedule`` (tasks submitted and gathered), ``resume`` (which earlier rows are kept),
``measures`` (the agreement measures), ``table`` (``runs.csv`` and its journal), ``plots``,
``report`` (the page; its style and scripts are the package's files ``report.css``,
``report-plots.js`` and ``report.js``), ``summary`` and ``thumbnails`` (the page's means and
pictures) and ``command`` (``qelt-experiment``).

Functions
---------
run
    Run a sweep and write its table, plots and report.
agreement
    The agreement measures between a reference label map and a segmentation.
main
    The ``qelt-experiment`` command.
"""

from __future__ import annotations

from .command import main
from .measures import BOUNDARY_TOLERANCE, MEASURES, agreement
from .report import REPORT_FILE_NAME
from .sweep import KEEPABLE, run
from .table import COLUMNS, SETTINGS, TABLE_FILE_NAME

__all__ = ["BOUNDARY_TOLERANCE", "COLUMNS", "KEEPABLE", "MEASURES", "REPORT_FILE_NAME", "SETTINGS", "TABLE_FILE_NAME",
           "agreement", "main", "run"]
