"""Experiment sweeps: how noise, Q, the connexity and occlusion merging change a segmentation.

A sweep runs every combination of its settings on every picture, each as one Dask task, and
measures each segmentation's agreement with a reference: by default the same picture
segmented with the same Q, connexity and occlusion mode without noise (computed once for
all the noisy runs that share it), or ground-truth label maps per picture. Other methods
(scikit-image's, OpenCV's) can run beside QELT under the same sweep. The output
folder gets ``runs.csv`` (one row per run), plots as PNG and SVG, and ``report.html``.

The package holds one module per concern: ``sweep`` (the settings and the whole run),
``pictures`` (the files given and their truth maps), ``tasks`` (each task's work and its
rows), ``schedule`` (tasks submitted and gathered), ``resume`` (which earlier rows are kept),
``measures`` and ``boundaries`` (the agreement measures), ``truths`` (the truth maps),
``methods`` and ``method_runs`` (the other segmenters beside QELT), ``statistics`` (means
over pictures and their intervals), ``table`` (``runs.csv`` and its journal), ``results``
(a sweep read back), ``comparison`` (two sweeps compared), ``plots`` (the figures),
``plot_layout`` (their sizes, grids of panels, legends and labels), ``palette`` (one look per curve),
``report`` (the page; its style and scripts are the package's files ``report.css``,
``report-plots.js`` and ``report.js``), ``summary`` and ``thumbnails`` (the page's means and
pictures), ``method_summary`` (the page's comparison of methods), ``paired`` (the page's
paired differences) and ``command``
(``qelt-experiment``).

Functions
---------
run
    Run a sweep and write its table, plots and report.
agreement
    The agreement measures between reference label maps and a segmentation.
load
    A sweep's folder read back: its runs, pictures and provenance as DataFrames.
main
    The ``qelt-experiment`` command.
"""

from __future__ import annotations

from . import statistics
from .command import main
from .measures import BOUNDARY_TOLERANCE, IGNORE, MEASURES, agreement
from .report import REPORT_FILE_NAME
from .results import load
from .sweep import KEEPABLE, run
from .table import COLUMNS, SETTINGS, TABLE_FILE_NAME

__all__ = ["BOUNDARY_TOLERANCE", "COLUMNS", "IGNORE", "KEEPABLE", "MEASURES", "REPORT_FILE_NAME", "SETTINGS",
           "TABLE_FILE_NAME", "agreement", "load", "main", "run", "statistics"]
