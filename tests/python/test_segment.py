"""qelt.segment and qelt.read_picture: identity with qelt-segment, arguments, threads."""

from __future__ import annotations

import doctest
import json
import signal
import subprocess
import sys
import time
import warnings
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path
from typing import Any, Dict

import numpy as np
import pytest

import qelt
from conftest import DATA_DIR, run_tool, write_bmp

RUNS = [
    pytest.param({}, id="planar"),
    pytest.param({"connexity": "cylindrical", "occlusions": "merge"}, id="cylindrical-merge"),
    pytest.param({"connexity": "spherical", "occlusions": "merge-sort"}, id="spherical-merge-sort"),
    pytest.param({"q": 8.0, "noise": "normal", "amount": 20, "seed": 7}, id="normal-noise-seed-7"),
    pytest.param({"noise": "salt-pepper", "amount": 10, "occlusions": "merge-sort"}, id="salt-pepper-merge-sort"),
]


def tool_options(settings: Dict[str, Any]) -> list[str]:
    names = {"q": "--q", "connexity": "--connexity", "noise": "--noise", "amount": "--amount",
             "occlusions": "--occlusions", "seed": "--seed"}
    return [part for key, value in settings.items() for part in (names[key], str(value))]


@pytest.mark.parametrize("settings", RUNS)
def test_segment_matches_the_tool(
    settings: Dict[str, Any], photo: np.ndarray, photo_file: Path, qelt_segment: str, tmp_path: Path
) -> None:
    options = [*tool_options(settings), "--write", "segments,mean,noisy,labels"]
    (summary,) = run_tool(qelt_segment, [photo_file], tmp_path, options)

    result = qelt.segment(photo, **settings)

    labels = np.load(tmp_path / "labels.npy")
    assert result.labels.dtype == np.int32 and result.labels.shape == photo.shape[:2]
    np.testing.assert_array_equal(result.labels, labels)
    for name in ("segments", "mean", "noisy"):
        np.testing.assert_array_equal(getattr(result, name), qelt.read_picture(tmp_path / f"{name}.png"), err_msg=name)
    assert result.regions == summary["regions"]
    np.testing.assert_array_equal(result.sizes, np.bincount(labels.ravel()))
    assert sorted(result.sizes, reverse=True)[:15] == summary["largest_regions"]


def test_labels_are_numbered_from_the_bottom_row() -> None:
    picture = np.zeros((6, 8, 3), np.uint8)
    picture[:3] = (250, 20, 20)  # top half red, bottom half black
    result = qelt.segment(picture)
    assert result.regions == 2
    np.testing.assert_array_equal(result.labels[3:], 0)
    np.testing.assert_array_equal(result.labels[:3], 1)
    np.testing.assert_array_equal(result.mean[0, 0], (250, 20, 20))
    np.testing.assert_array_equal(result.noisy, picture)


@pytest.mark.parametrize(
    "view",
    [
        pytest.param(lambda p: np.asfortranarray(p), id="fortran-order"),
        pytest.param(lambda p: np.pad(p, ((0, 0), (0, 5), (0, 0)))[:, :-5], id="row-padding"),
        pytest.param(lambda p: np.ascontiguousarray(p[::-1, ::-1])[::-1, ::-1], id="negative-strides"),
        pytest.param(lambda p: np.concatenate([p, p[..., :1]], axis=2)[..., :3], id="channel-stride-4"),
    ],
)
def test_any_strides_give_the_contiguous_result(view: Any, photo: np.ndarray) -> None:
    strided = view(photo)
    np.testing.assert_array_equal(strided, photo)
    expected = qelt.segment(photo, occlusions="merge")
    got = qelt.segment(strided, occlusions="merge")
    np.testing.assert_array_equal(got.labels, expected.labels)
    np.testing.assert_array_equal(got.segments, expected.segments)


GOOD = np.zeros((4, 5, 3), np.uint8)


@pytest.mark.parametrize(
    ("image", "settings", "error", "words"),
    [
        (np.zeros((4, 5, 2), np.uint8), {}, ValueError, ["image", "1, 3 or 4 channels", "(4, 5, 2)"]),
        (np.zeros((4, 5, 3, 1), np.uint8), {}, ValueError, ["image", "(H, W)", "(4, 5, 3, 1)"]),
        (np.zeros((4, 5, 3), np.uint8), {"channel_axis": None}, ValueError, ["(H, W) for grey", "None"]),
        (np.zeros((4, 5, 3), np.uint8), {"channel_axis": 3}, ValueError, ["channel_axis: 3"]),
        (np.zeros((4, 5, 3), np.uint8), {"channel_axis": True}, TypeError, ["channel_axis", "int or None", "bool"]),
        (np.zeros((4, 5, 3), np.uint8), {"channel_axis": 2.0}, TypeError, ["channel_axis", "int or None", "float"]),
        (np.zeros((0, 5, 3), np.uint8), {}, ValueError, ["image", "no pixels"]),
        (np.full((4, 5, 3), 1.5), {}, ValueError, ["image", "from 0 to 1", "1.5"]),
        (np.full((4, 5, 3), -0.25), {}, ValueError, ["image", "from 0 to 1", "-0.25"]),
        (np.full((4, 5, 3), np.nan), {}, ValueError, ["image", "from 0 to 1", "NaN"]),
        (np.zeros((4, 5, 3), np.int16), {}, TypeError, ["image", "uint8", "uint16", "float", "int16"]),
        (np.zeros((4, 5, 3), bool), {}, TypeError, ["image", "uint8", "bool"]),
        ([[[0, 0, 0]]], {}, TypeError, ["image", "numpy.ndarray", "list"]),
        (GOOD, {"start_label": 2}, ValueError, ["start_label", "0 or 1"]),
        (GOOD, {"connexity": "hexagonal"}, ValueError, ["connexity", "'hexagonal'", "planar, cylindrical, spherical"]),
        (GOOD, {"connexity": 1}, TypeError, ["connexity", "planar, cylindrical, spherical", "int"]),
        (GOOD, {"noise": "gaussian"}, ValueError, ["noise", "none, transmission, salt-pepper, normal"]),
        (GOOD, {"occlusions": "merge_sort"}, ValueError, ["occlusions", "none, merge, merge-sort"]),
        (GOOD, {"q": float("nan")}, ValueError, ["q", "positive finite"]),
        (GOOD, {"q": 0}, ValueError, ["q: 0 is not a positive finite number"]),
        (GOOD, {"q": -1}, ValueError, ["q: -1 is not a positive finite number"]),
        (GOOD, {"q": 10**400}, ValueError, ["q: 10000000000000000000...(401 characters) is not a positive finite"]),
        (GOOD, {"q": -(10**400)}, ValueError, ["q: -1000000000000000000...(402 characters) is not a positive finite"]),
        (GOOD, {"q": 10**5000}, ValueError, ["q: an integer of 16610 bits is not a positive finite number"]),
        (GOOD, {"q": "32"}, TypeError, ["q", "number", "str"]),
        (GOOD, {"q": True}, TypeError, ["q", "number", "bool"]),
        (GOOD, {"amount": 2.5}, TypeError, ["amount", "whole number"]),
        (GOOD, {"seed": -1}, ValueError, ["seed", "0 to 4294967295"]),
        (GOOD, {"seed": 2**32}, ValueError, ["seed", "0 to 4294967295"]),
        (GOOD, {"threads": -1}, ValueError, ["threads", "0 to 1024", "-1"]),
        (GOOD, {"threads": 1025}, ValueError, ["threads", "0 to 1024", "1025"]),
        (GOOD, {"threads": 2.0}, TypeError, ["threads", "whole number", "float"]),
        (GOOD, {"threads": True}, TypeError, ["threads", "whole number", "bool"]),
        (GOOD, {"threads": "2"}, TypeError, ["threads", "whole number", "str"]),
    ],
)
def test_bad_arguments_say_what_is_allowed(image: Any, settings: Dict[str, Any], error: type, words: list[str]) -> None:
    with pytest.raises(error) as raised:
        qelt.segment(image, **settings)
    for word in words:
        assert word in str(raised.value)


def test_q_may_be_positional_and_the_rest_are_keywords() -> None:
    assert qelt.segment(GOOD, 16.0).regions == qelt.segment(GOOD, q=16.0).regions
    with pytest.raises(TypeError):
        qelt.segment(GOOD, 16.0, "planar")  # type: ignore[misc]


def _rgb(photo: np.ndarray) -> np.ndarray:
    return photo


# Each input form and the RGB uint8 picture it stands for.
INPUTS = [
    pytest.param(lambda p: p, {}, _rgb, id="rgb-uint8"),
    pytest.param(lambda p: np.moveaxis(p, -1, 0), {"channel_axis": 0}, _rgb, id="channels-first"),
    pytest.param(lambda p: np.dstack([p, np.arange(p.size // 3).reshape(p.shape[:2]) % 256]).astype(np.uint8), {},
                 _rgb, id="rgba-alpha-ignored"),
    pytest.param(lambda p: p[:, :, 1], {}, lambda p: np.repeat(p[:, :, 1:2], 3, axis=2), id="grey-2d"),
    pytest.param(lambda p: p[:, :, 1], {"channel_axis": None}, lambda p: np.repeat(p[:, :, 1:2], 3, axis=2),
                 id="grey-2d-no-channel-axis"),
    pytest.param(lambda p: p[:, :, 1:2], {}, lambda p: np.repeat(p[:, :, 1:2], 3, axis=2), id="grey-one-channel"),
    pytest.param(lambda p: p / 255.0, {}, _rgb, id="float64-0-to-1"),
    pytest.param(lambda p: (p / 255.0).astype(np.float32), {}, _rgb, id="float32-0-to-1"),
    pytest.param(lambda p: p.astype(np.uint16) * 257, {}, _rgb, id="uint16-full-range"),
    pytest.param(lambda p: p.astype(np.uint16), {}, _rgb, id="uint16-below-256"),
    pytest.param(lambda p: (p.astype(np.uint16) * 257).astype(">u2"), {}, _rgb, id="uint16-big-endian"),
    pytest.param(lambda p: p.astype(np.uint16).astype(">u2"), {}, _rgb, id="uint16-big-endian-below-256"),
    pytest.param(lambda p: (p / 255.0).astype(">f8"), {}, _rgb, id="float64-big-endian"),
]


@pytest.mark.parametrize("make, arguments, expected", INPUTS)
def test_every_input_form_segments_as_its_rgb_picture(make: Any, arguments: Dict[str, Any], expected: Any,
                                                      photo: np.ndarray) -> None:
    from skimage.util import img_as_ubyte

    image = make(photo)
    rgb = expected(photo)
    if image.dtype.kind == "f" or image.dtype.itemsize == 2:
        # Floats and 16-bit values become bytes as scikit-image converts them.
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")  # scikit-image warns when it keeps values below 256
            rgb = img_as_ubyte(image.astype(image.dtype.newbyteorder("=")))
    result = qelt.segment(image, 16, **arguments)
    np.testing.assert_array_equal(result.labels, qelt.segment(np.ascontiguousarray(rgb), 16).labels)


@pytest.mark.parametrize(
    "values",
    [
        pytest.param([0, 1, 254, 255], id="none-above-255-kept"),
        pytest.param([0, 255, 256, 511, 65279, 65280, 65535], id="top-8-bits"),
        pytest.param([256, 256, 256, 256], id="flat-just-above-255"),
    ],
)
def test_uint16_pictures_become_bytes_as_scikit_image_converts_them(values: list[int]) -> None:
    from skimage.util import img_as_ubyte

    picture = np.array(values * 3, np.uint16).reshape(1, len(values), 3)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # scikit-image warns when it keeps values below 256
        expected = img_as_ubyte(picture)
    np.testing.assert_array_equal(qelt.segment(picture).noisy, expected)


@pytest.mark.parametrize("start_label", [0, 1])
def test_label_regions_gives_the_labels_from_start_label(start_label: int, photo: np.ndarray) -> None:
    from skimage.measure import regionprops

    result = qelt.segment(photo, start_label=start_label)
    labels = qelt.label_regions(photo, start_label=start_label)
    np.testing.assert_array_equal(labels, result.labels)
    assert labels.dtype == np.int32
    assert labels.min() == start_label and labels.max() == start_label + result.regions - 1
    np.testing.assert_array_equal(np.bincount(labels.ravel())[start_label:], result.sizes)
    if start_label == 1:
        assert len(regionprops(labels)) == result.regions


def test_the_result_prints_on_one_line_and_is_its_labels_as_an_array(photo: np.ndarray) -> None:
    result = qelt.segment(photo)
    assert "\n" not in repr(result) and len(repr(result)) < 120
    assert repr(result).startswith(f"Segmentation(regions={result.regions}, shape={photo.shape[:2]}")
    np.testing.assert_array_equal(np.asarray(result), result.labels)
    assert np.asarray(result, dtype=np.int64).dtype == np.int64


def test_threads_give_the_results_of_one_thread(photo: np.ndarray) -> None:
    runs = [{"seed": seed, "noise": "normal", "amount": 15, "occlusions": "merge"} for seed in (1, 2, 3, 4)]
    alone = [qelt.segment(photo, **settings) for settings in runs]
    with ThreadPoolExecutor(max_workers=2) as pool:
        together = list(pool.map(lambda settings: qelt.segment(photo, **settings), runs * 2))
    for expected, got in zip(alone * 2, together):
        np.testing.assert_array_equal(got.labels, expected.labels)
        np.testing.assert_array_equal(got.segments, expected.segments)
        np.testing.assert_array_equal(got.noisy, expected.noisy)


@pytest.mark.parametrize("settings", RUNS)
def test_every_number_of_threads_gives_the_same_result(settings: Dict[str, Any], photo: np.ndarray) -> None:
    one = qelt.segment(photo, threads=1, **settings)
    for threads in (2, 3, 0):
        got = qelt.segment(photo, threads=threads, **settings)
        for name in ("labels", "segments", "mean", "noisy", "sizes"):
            np.testing.assert_array_equal(getattr(got, name), getattr(one, name), err_msg=f"{name}, threads={threads}")
        np.testing.assert_array_equal(qelt.label_regions(photo, threads=threads, **settings), one.labels)


def test_read_picture_gives_the_same_pixels_for_bmp_and_png() -> None:
    bmp = qelt.read_picture(DATA_DIR / "astronaut.bmp")
    png = qelt.read_picture(str(DATA_DIR / "astronaut.png"))
    assert bmp.dtype == np.uint8 and bmp.ndim == 3 and bmp.shape[2] == 3
    np.testing.assert_array_equal(bmp, png)


def test_read_picture_keeps_the_top_row_first(tmp_path: Path) -> None:
    picture = np.zeros((3, 2, 3), np.uint8)
    picture[0] = (255, 0, 0)
    picture[2, 1] = (0, 0, 255)
    np.testing.assert_array_equal(qelt.read_picture(write_bmp(tmp_path / "tiny.bmp", picture)), picture)


@pytest.mark.parametrize(
    ("name", "content", "error", "reason"),
    [
        ("missing.bmp", None, FileNotFoundError, "no such file"),
        ("folder.bmp", "folder", OSError, "directory"),
        ("empty.png", b"", OSError, "empty"),
        ("text.jpg", b"not a picture", OSError, "not a picture"),
    ],
)
def test_read_picture_failures_name_the_file_and_reason(
    name: str, content: Any, error: type, reason: str, tmp_path: Path
) -> None:
    path = tmp_path / name
    if content == "folder":
        path.mkdir()
    elif content is not None:
        path.write_bytes(content)
    with pytest.raises(error) as raised:
        qelt.read_picture(path)
    assert str(raised.value).startswith(f"{path}: ") and reason in str(raised.value)


def test_docstring_examples_hold() -> None:
    # The functions' examples live in the module that defines them.
    tried = doctest.testmod(qelt._segment)
    assert tried.failed == 0 and tried.attempted > 0


def test_a_skipped_merge_sort_is_reported_by_the_tool_and_the_package(qelt_segment: str, tmp_path: Path) -> None:
    # Blocks of 4 x 3 pixels in random colours, too large to be absorbed, stay over 17,000
    # regions at a high Q: their pairs would take more than the 4 GiB allowed.
    blocks = np.random.default_rng(5).integers(0, 256, (534, 32, 3), dtype=np.uint8)
    picture = np.repeat(np.repeat(blocks, 3, axis=0), 4, axis=1)
    result = qelt.segment(picture, q=65536.0, occlusions="merge-sort")
    assert len(result.warnings) == 1 and result.warnings[0].startswith("MergeSort skipped: ")
    path = write_bmp(tmp_path / "noise.bmp", picture)
    done = subprocess.run([qelt_segment, "-q", "65536", "-m", "merge-sort", "--json", "-o", str(tmp_path / "out"),
                           str(path)], capture_output=True, text=True, check=False)
    assert done.returncode == 0, done.stderr
    assert json.loads(done.stdout)["warnings"] == list(result.warnings)
    assert f"qelt-segment: {path}: {result.warnings[0]}" in done.stderr



@pytest.mark.parametrize("verbose", [False, True])
def test_read_picture_shows_the_decoders_notes_only_when_verbose(verbose: bool, capfd: pytest.CaptureFixture) -> None:
    # chelsea.png carries a colour profile that libpng warns of.
    qelt.read_picture(DATA_DIR / "chelsea.png", verbose=verbose)
    err = capfd.readouterr().err
    assert ("chelsea.png: iCCP: known incorrect sRGB profile" in err) == verbose, err


@pytest.mark.parametrize("settings", RUNS)
def test_label_regions_multiq_gives_the_labels_of_each_q(settings: Dict[str, Any], photo: np.ndarray) -> None:
    settings = {key: value for key, value in settings.items() if key != "q"}
    qs = [32.0, 2.0, 32.0, 600.0]
    for threads in (1, 2):
        got = qelt.label_regions_multiq(photo, qs, start_label=1, threads=threads, **settings)
        assert got.shape == (len(qs), *photo.shape[:2]) and got.dtype == np.int32
        for labels, q in zip(got, qs):
            np.testing.assert_array_equal(labels, qelt.label_regions(photo, q, start_label=1, **settings),
                                          err_msg=f"q={q}, threads={threads}")
    assert qelt.label_regions_multiq(photo, []).shape == (0, *photo.shape[:2])


@pytest.mark.parametrize("settings", RUNS)
def test_segment_multiq_gives_the_segmentation_of_each_q(settings: Dict[str, Any], photo: np.ndarray) -> None:
    settings = {key: value for key, value in settings.items() if key != "q"}
    qs = [32.0, 2.0, 32.0, 600.0]
    for threads in (1, 3):
        got = qelt.segment_multiq(photo, qs, start_label=1, threads=threads, **settings)
        assert len(got) == len(qs)
        for result, q in zip(got, qs):
            alone = qelt.segment(photo, q, start_label=1, **settings)
            what = f"q={q}, threads={threads}"
            for name in ("labels", "sizes", "segments", "mean", "noisy"):
                np.testing.assert_array_equal(getattr(result, name), getattr(alone, name), err_msg=f"{name}, {what}")
            assert (result.regions, result.warnings) == (alone.regions, alone.warnings), what
            assert set(result.seconds) == set(alone.seconds), what
            assert "QELT on a" in result.log, what
    assert qelt.segment_multiq(photo, []) == []


@pytest.mark.parametrize("qs", [(1, 16), range(1, 17, 15), np.array([1.0, 16.0]), np.array([1, 16], ">i8")],
                         ids=["tuple", "range", "array", "big-endian-array"])
def test_the_multiq_calls_take_any_sequence_of_numbers(qs: Any, photo: np.ndarray) -> None:
    np.testing.assert_array_equal(qelt.label_regions_multiq(photo, qs), qelt.label_regions_multiq(photo, [1.0, 16.0]))


@pytest.mark.parametrize(
    "qs, error, words",
    [
        (32.0, TypeError, ["qs", "sequence", "float"]),
        ("32", TypeError, ["qs", "sequence", "str"]),
        ([32.0, "x"], TypeError, ["q"]),
        ([32.0, float("nan")], ValueError, ["q", "nan"]),
        (np.array(32.0), TypeError, ["qs", "sequence", "0-d array"]),
        (np.array([[16.0, 32.0]]), TypeError, ["qs", "sequence", "2-d array"]),
        ({16.0, 32.0}, TypeError, ["qs", "sequence", "set"]),
        ({16.0: 1, 32.0: 2}, TypeError, ["qs", "sequence", "dict"]),
        (iter([16.0]), TypeError, ["qs", "sequence", "list_iterator"]),
    ],
)
@pytest.mark.parametrize("call", [qelt.label_regions_multiq, qelt.segment_multiq])
def test_the_multiq_calls_refuse_what_is_not_a_list_of_qs(call: Any, qs: Any, error: type, words: list[str],
                                                          photo: np.ndarray) -> None:
    with pytest.raises(error) as raised:
        call(photo, qs)
    for word in words:
        assert word in str(raised.value)


_INTERRUPTED_CALL = """
import signal, sys, time, qelt
# Ctrl-C raises KeyboardInterrupt even where the parent started us with SIGINT ignored (a shell's background job).
signal.signal(signal.SIGINT, signal.default_int_handler)
picture = qelt.read_picture(sys.argv[1])
qs = [16.0] * int(sys.argv[2])
start = time.monotonic()
qelt.label_regions_multiq(picture, qs, threads=1)
print(time.monotonic() - start, flush=True)
try:
    print("again", flush=True)
    qelt.label_regions_multiq(picture, qs, threads=1)
    print("ended", flush=True)
except KeyboardInterrupt:
    print("interrupted", time.monotonic(), flush=True)
"""


def test_ctrl_c_during_a_call_of_several_qs_stops_it_between_qs() -> None:
    child = subprocess.Popen([sys.executable, "-c", _INTERRUPTED_CALL, str(DATA_DIR / "astronaut.png"), "150"],
                             stdout=subprocess.PIPE, text=True)
    try:
        whole = float(child.stdout.readline())
        assert child.stdout.readline().strip() == "again"
        time.sleep(min(0.3, whole / 10))
        sent = time.monotonic()
        child.send_signal(signal.SIGINT)
        said = child.stdout.readline().split()
        assert said and said[0] == "interrupted", said
        # The call ends after the Q under way, not after the other Qs (the whole call took `whole`).
        assert float(said[1]) - sent < whole / 2, (float(said[1]) - sent, whole)
    finally:
        child.kill()
        child.wait()


def test_the_tool_lists_the_region_files_it_exports_largest_first(qelt_segment: str, photo_file: Path, tmp_path: Path) -> None:
    [line] = run_tool(qelt_segment, [photo_file], tmp_path, ["-x"])
    labels = np.load(tmp_path / "labels.npy")
    sizes = np.bincount(labels.ravel())
    listed = [int(Path(name).stem.removeprefix("QELT-Region")) for name in line["written"] if "QELT-Region" in name]
    assert len(listed) == min(15, len(sizes)) and len(sizes) > 2
    # By rank: the sizes of their regions fall, and ties keep the ranking's order (the lower label first).
    assert [(-sizes[label], label) for label in listed] == sorted((-sizes[label], label) for label in listed)
    assert [sizes[label] for label in listed] == line["largest_regions"]
