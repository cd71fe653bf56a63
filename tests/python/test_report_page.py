"""The report page's tables in headless Chromium: every row reachable a page at a time, sorted
across pages, and each picture's means exact."""

from __future__ import annotations

import itertools
from pathlib import Path
from typing import Any, Dict, List

import numpy as np
import pytest

from qelt.experiment import plots, report, table as columns
from qelt.experiment.pictures import Picture

from devtools import Browser

QS = (2.0, 8.0, 32.0, 128.0, 512.0)
NOISY = (("none", 0), ("normal", 5), ("normal", 10))
PICTURES = ("alpha", "beta", "gamma")
SEEDS = (1, 2)
SWEEP: Dict[str, Any] = {"q": QS, "connexity": ("planar",), "noise": ("none", "normal"), "amount": (0, 5, 10),
                         "occlusions": ("none",), "seed": SEEDS}
MEASURES = ["regions", "vi_split", "vi_merge", "adapted_rand_error", "boundary_f", "seconds_segmentation"]


def made_up(rows: List[Dict[str, Any]]) -> Any:
    """A table of runs with every column, the given cells filled in."""
    full = []
    for given in rows:
        row = {column: "" for column in columns.COLUMNS}
        row.update(file=f"{given['picture']}.png", method="qelt", parameter="q", parameter_value=given["q"],
                   connexity="planar", occlusions="none", width=6, height=4, megapixels=24e-6, reference="noiseless",
                   largest_regions="[1]", load_average=1.0, seconds_agreement=0.0,
                   **{f"seconds_{stage}": 0.0 for stage in columns.STAGES})
        row.update(given)
        full.append(row)
    return columns.frame(full)


def write_page(table: Any, folder: Path, shown: Any = ()) -> Path:
    names = sorted(set(table["picture"]))
    record = {"ran": len(table), "seconds": 1.0, "load": "", "interval": "bootstrap", "qelt": "test", "call": [],
              "started": "", "machine": {}, "versions": {}, "git": None}
    text = report.page(table, SWEEP, [Picture(f"{name}.png", name, ()) for name in names], list(shown), [],
                       report.strip_settings(SWEEP, None), record, "")
    path = folder / "report.html"
    path.write_text(text, encoding="utf-8")
    return path


@pytest.fixture(scope="module")
def runs() -> Any:
    # Measures with many digits, so that a mean taken in another order would show.
    stream = np.random.default_rng(7)
    return made_up([dict(picture=picture, q=q, noise=noise, amount=amount, seed=seed,
                         regions=int(stream.integers(1, 1000)),
                         **{name: float(stream.random()) * 10 ** int(stream.integers(-3, 3)) for name in MEASURES[1:]})
                    for picture, q, (noise, amount), seed in itertools.product(PICTURES, QS, NOISY, SEEDS)])


ROWS = """Array.from(document.querySelectorAll('#per-picture tbody tr'),
    row => Array.from(row.cells, c => c.textContent))"""
VALUES = """Array.from(document.querySelectorAll('#per-picture tbody tr'),
    row => Array.from(row.cells, c => c.dataset.value))"""
PAGER = "document.querySelector('.pager[data-table=\"per-picture\"]')"
SHOWN = f"{PAGER}.querySelector('.rows').textContent"


def go(browser: Browser, where: str) -> None:
    browser.evaluate(f"{PAGER}.querySelector('[data-go=\"{where}\"]').click()")


def disabled(browser: Browser) -> Dict[str, bool]:
    return browser.evaluate(f"""Object.fromEntries(Array.from({PAGER}.querySelectorAll('button'),
        button => [button.dataset.go, button.disabled]))""")


def test_the_per_picture_table_shows_every_row_a_page_at_a_time_sorted_across_pages(runs: Any, tmp_path: Path) -> None:
    grouped = runs.groupby(["picture", "q", "noise", "amount"], sort=False)
    means = grouped[MEASURES].mean()
    # Each picture's rows in the table's order: by picture, then Q, noise model and amount.
    expected = [[picture, columns.q_text(q), noise, str(amount), str(len(part))]
                + [report.three(float(means.loc[(picture, q, noise, amount), name])) for name in MEASURES]
                for (picture, q, noise, amount), part in grouped]
    with Browser() as browser:
        browser.open(write_page(runs, tmp_path).as_uri())
        assert browser.errors == []
        # Every row on the first page of 100.
        assert browser.evaluate(ROWS) == expected
        assert browser.evaluate(SHOWN) == "rows 1\u201345 of 45"
        assert disabled(browser) == {"first": True, "previous": True, "next": True, "last": True}
        # Each picture's mean is its runs' mean to the last bit.
        values = browser.evaluate(VALUES)
        assert [[float(v) for v in row[5:]] for row in values] == [
            [float(means.loc[key, name]) for name in MEASURES] for key in grouped.groups]

        # 25 rows a page: two pages, each row on one of them.
        browser.evaluate(f"(() => {{ const s = {PAGER}.querySelector('select'); s.value = '25'; "
                         "s.dispatchEvent(new Event('change')); })()")
        first = browser.evaluate(ROWS)
        assert browser.evaluate(SHOWN) == "rows 1\u201325 of 45"
        assert disabled(browser) == {"first": True, "previous": True, "next": False, "last": False}
        go(browser, "next")
        second = browser.evaluate(ROWS)
        assert browser.evaluate(SHOWN) == "rows 26\u201345 of 45"
        assert disabled(browser) == {"first": False, "previous": False, "next": True, "last": True}
        assert first + second == expected
        go(browser, "first")
        assert browser.evaluate(ROWS) == first
        go(browser, "last")
        assert browser.evaluate(ROWS) == second

        # Sorting by a column orders every row, across the pages; clicking again, the other way.
        column = 5 + MEASURES.index("boundary_f")
        for order in (1, -1):
            browser.evaluate(f"document.querySelectorAll('#per-picture th')[{column}].click()")
            assert browser.evaluate(SHOWN) == "rows 1\u201325 of 45"
            found = browser.evaluate(VALUES)
            go(browser, "next")
            found += browser.evaluate(VALUES)
            numbers = [float(row[column]) for row in found]
            assert numbers == sorted(numbers, reverse=order < 0)
            assert sorted(tuple(row[:4]) for row in found) == sorted(
                (p, columns.q_text(q), n, str(a)) for p, q, n, a in grouped.groups)
            go(browser, "first")

        # A filter chooses among every row and shows the first page of those it keeps.
        go(browser, "last")
        browser.evaluate("document.querySelector('fieldset[data-key=\"picture\"] input[value=\"beta\"]').click()")
        browser.evaluate("document.querySelector('fieldset[data-key=\"q\"] input[value=\"32\"]').click()")
        assert browser.evaluate(SHOWN) == "rows 1\u201324 of 24"
        kept = [row for row in expected if row[0] != "beta" and row[1] != "32"]
        assert sorted(browser.evaluate(ROWS)) == sorted(kept)
        # The summary keeps the rows of the Qs chosen, its means over the pictures chosen.
        summary = browser.evaluate("""Array.from(document.querySelectorAll('#summary tbody tr'),
            row => Array.from(row.cells, c => c.textContent))""")
        chosen = runs[(runs["picture"] != "beta") & (runs["q"] != 32.0)].groupby(["q", "noise", "amount"], sort=False)
        assert summary == [[columns.q_text(q), noise, str(amount), str(len(part))]
                           + [report.three(float(part[name].mean())) for name in MEASURES]
                           for (q, noise, amount), part in chosen]
        # Nothing chosen: no row, and the pager says so.
        browser.evaluate("""document.querySelectorAll('fieldset[data-key="noise"] input:checked').forEach(
            box => box.click())""")
        assert browser.evaluate(ROWS) == []
        assert browser.evaluate(SHOWN) == "no row chosen"
        assert browser.errors == []


# The band of a point as drawn without shortcuts: a fresh stream for each point, every resample
# drawn from it, the means sorted.
PLAIN_BAND = """values => {
    const random = stream(plotData.seed), means = [];
    for (let r = 0; r < plotData.resamples; r++) {
      let sum = 0;
      for (let i = 0; i < values.length; i++) sum += values[Math.floor(random() * values.length)];
      means.push(sum / values.length);
    }
    means.sort((a, b) => a - b);
    const at = p => { const place = p / 100 * (means.length - 1), low = Math.floor(place), high = Math.ceil(place);
                      return means[low] + (means[high] - means[low]) * (place - low); };
    return [at(2.5), at(97.5)];
}"""


@pytest.mark.parametrize("values", [[0.5, 0.25], [3.0, 1.0, 2.0], [1.0, 1.0, 1.0, 5.0], [0.1, 0.7, 0.3, 0.9, 0.2],
                                    [2.0, 2.0], list(np.random.default_rng(2).random(8)),
                                    list(np.random.default_rng(3).random(8))])
def test_a_plot_band_in_the_page_is_the_plain_bootstrap_to_the_last_bit(values: List[float], runs: Any,
                                                                         tmp_path: Path) -> None:
    with Browser() as browser:
        browser.open(write_page(runs, tmp_path, [plots.Plot(name, "", ()) for name in plots.PLOT_NAMES]).as_uri())
        assert browser.errors == []
        # The same values twice (the second found again), and after other values of the same count.
        found = browser.evaluate(f"""(() => {{ const values = {values};
            const first = band(values), other = band(values.map(v => v + 1)), again = band(values);
            return [[first.low, first.high], [again.low, again.high], [other.low - 1, other.high - 1],
                    ({PLAIN_BAND})(values)]; }})()""")
        assert found[0] == found[1] == found[3]
        assert found[2] == pytest.approx(found[3], abs=1e-12)


def paired_runs() -> Any:
    """Two pictures, QELT at two Qs and two connexities and slic at two values, with and without
    noise. Spherical is planar plus 0.05 boundary F on alpha and 0.15 on beta and 0.5 bits less
    VI; slic at its best value is QELT at its best Q plus the same boundary F and 1 bit less VI.
    The benchmark counts make Q 64 and slic's 10 the best (F 0.8 and 0.9) where the mean boundary
    F alone would choose Q 16 and slic's 20; the noiseless runs of seed 2 would change every
    difference if they counted."""
    gain = {"alpha": 0.05, "beta": 0.15}
    rows = []
    for picture, (noise, amount), seed in itertools.product(gain, (("none", 0), ("normal", 5)), (1, 2)):
        twice = noise == "none" and seed == 2
        for q, connexity in itertools.product((16.0, 64.0), ("planar", "spherical")):
            f = {16.0: 0.85, 64.0: 0.6 if picture == "alpha" else 0.4}[q]
            matched = {16.0: 5, 64.0: 8}[q]
            spherical = connexity == "spherical"
            rows.append(dict(picture=picture, q=q, connexity=connexity, noise=noise, amount=amount, seed=seed,
                             boundary_f=f + (gain[picture] + (5.0 if twice else 0.0) if spherical else 0.0),
                             vi_split=1.0 - (0.25 if spherical else 0.0), vi_merge=1.0 - (0.25 if spherical else 0.0),
                             boundary_matched=matched, boundary_pixels=10, truth_boundary_matched=matched,
                             truth_boundary_pixels=10))
        for value, matched in ((10.0, 9), (20.0, 3)):
            f = 0.95 if value == 20.0 else (0.6 if picture == "alpha" else 0.4) + gain[picture] + (5.0 if twice else 0)
            rows.append(dict(picture=picture, method="slic", parameter="n_segments", parameter_value=value, q="",
                             connexity="", occlusions="", noise=noise, amount=amount, seed=seed, boundary_f=f,
                             vi_split=0.5, vi_merge=0.5, boundary_matched=matched, boundary_pixels=10,
                             truth_boundary_matched=matched, truth_boundary_pixels=10))
    return made_up(rows)


def test_paired_differences_pair_pictures_and_resample_them() -> None:
    from qelt.experiment.paired import paired_differences

    found = paired_differences(paired_runs())
    shown = {(row["compared"], row["noise"]): row for row in found}
    assert sorted(shown) == sorted((compared, noise) for compared in ("connexity spherical", "slic at its best value")
                                   for noise in ("none", "normal"))
    for (compared, noise), row in shown.items():
        f, vi = row["boundary_f"], row["vi"]
        # The mean over the two pictures of their differences; two pictures drawn again give
        # alpha's, beta's or their mean, so the interval runs from alpha's to beta's.
        assert (f.mean, f.low, f.high) == pytest.approx((0.1, 0.05, 0.15), abs=1e-12), (compared, noise)
        assert (vi.mean, vi.low, vi.high) == pytest.approx((-0.5, -0.5, -0.5) if compared.startswith("connexity")
                                                           else (-1.0, -1.0, -1.0), abs=1e-12)
        assert f.pictures == vi.pictures == 2
        # Pairs: two Qs and two seeds on each picture, one seed without noise.
        pairs = (2 if compared.startswith("connexity") else 1) * (1 if noise == "none" else 2)
        assert f.runs == 2 * pairs
        if compared.startswith("slic"):
            assert (row["against"], row["values"]) == ("qelt at its best Q", "qelt 64, slic 10")
        else:
            assert (row["against"], row["held"]) == ("connexity planar", "occlusions none")


def test_the_page_shows_paired_differences_chosen_by_the_noise_filter(tmp_path: Path) -> None:
    with Browser() as browser:
        browser.open(write_page(paired_runs(), tmp_path).as_uri())
        assert browser.errors == []
        rows = """Array.from(document.querySelectorAll('#paired tbody tr:not([hidden])'),
            row => Array.from(row.cells, c => c.textContent))"""
        shown = browser.evaluate(rows)
        assert [row[:4] for row in shown] == [
            ["connexity spherical", "connexity planar", "occlusions none", noise] for noise in ("none", "normal")] + [
            ["slic at its best value", "qelt at its best Q", "qelt's connexity planar, occlusions none", noise]
            for noise in ("none", "normal")]
        # boundary F: difference, low, high, n pictures; then VI's.
        assert [row[6:] for row in shown] == [["0.100", "0.0500", "0.150", "2", vi, vi, vi, "2"]
                                              for vi in ("-0.500", "-0.500", "-1.00", "-1.00")]
        browser.evaluate("document.querySelector('fieldset[data-key=\"noise\"] input[value=\"normal\"]').click()")
        assert [row[3] for row in browser.evaluate(rows)] == ["none", "none"]
