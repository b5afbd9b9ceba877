"""Bad arguments raise TypeError or ValueError before anything is written;
where the tool takes the same value, with the line the tool prints."""

import concurrent.futures
import multiprocessing
import os
import re
import warnings

import numpy as np
import pytest

import duskara
from conftest import run_tool, write_image

# Keyword arguments the tool takes as the same options, and the error.
REFUSED_LIKE_THE_TOOL = [
    {"tones": "sepia"},
    {"tones": 0},
    {"tones": 6},
    {"tones": "+-1"},
    {"highlights": "#12"},
    {"shadows": "#GG0000"},
    {"blend": 150},
    {"blend": -1},
    {"blend": 100.5},
    {"preset": "sepai"},
]


@pytest.mark.parametrize("look", REFUSED_LIKE_THE_TOOL, ids=repr)
def test_refusals_say_what_the_tool_says(tmp_path, look):
    image = np.full((2, 3, 4), 77, np.uint8)
    out = np.full_like(image, 5)
    with pytest.raises(ValueError) as raised:
        duskara.render(image, out=out, **look)
    assert np.all(out == 5), "written on a failure"

    write_image(tmp_path / "in.tif", image)
    (name, value), = look.items()
    tool = run_tool("render", tmp_path / "in.tif", tmp_path / "out.tif", "--" + name, value,
                    check=False)
    assert tool.returncode != 0
    assert tool.stderr.splitlines()[0] == "duskara: error: " + str(raised.value)
    assert not (tmp_path / "out.tif").exists()


IMAGE = np.zeros((2, 3, 4), np.uint8)

# Arguments only Python can get wrong: the error and a part of its message.
REFUSED = [
    ({"image": [[[0, 0, 0]]]}, TypeError, "a numpy array, not list"),
    ({"image": np.zeros((2, 3, 4), np.float64)}, TypeError, "dtype float64"),
    ({"image": np.zeros((2, 3, 4), np.int16)}, TypeError, "dtype int16"),
    ({"image": np.zeros((2, 3, 4), ">u2")}, TypeError, "expected uint8, uint16 or float32"),
    ({"image": np.zeros((2, 3, 2), np.uint8)}, ValueError, "shape (2, 3, 2)"),
    ({"image": np.zeros((2, 3), np.uint8)}, ValueError, "shape (2, 3)"),
    ({"image": np.zeros((2, 3, 4, 1), np.uint8)}, ValueError, "shape (2, 3, 4, 1)"),
    ({"channels": "rgbx"}, ValueError, 'unknown order "rgbx"'),
    ({"tones": 1.5}, TypeError, "not float"),
    ({"tones": True}, TypeError, "not bool"),
    ({"tones": np.int64(9)}, ValueError, 'unknown choice "9"'),
    ({"highlights": (1, 0)}, TypeError, "three floats"),
    ({"highlights": (1, 0, 0, 1)}, TypeError, "three floats"),
    ({"highlights": ("a", 0, 0)}, TypeError, "numbers, not str"),
    ({"highlights": (float("nan"), 0, 0)}, ValueError, "malformed colour"),
    ({"highlights": 7}, TypeError, "three floats"),
    ({"midtones": "FFFFFF"}, ValueError, 'malformed colour "FFFFFF"'),
    ({"blend": "25"}, TypeError, "not str"),
    ({"blend": float("inf")}, ValueError, "malformed value"),
    ({"preset": 3}, TypeError, "not int"),
    ({"out": [0]}, TypeError, "a numpy array, not list"),
    ({"out": np.zeros((2, 3, 4), np.uint16)}, TypeError, "dtype uint16"),
    ({"out": np.zeros((2, 3, 3), np.uint8)}, ValueError, "shape (2, 3, 3)"),
    ({"out": np.zeros((3, 2, 4), np.uint8)}, ValueError, "shape (3, 2, 4)"),
]


@pytest.mark.parametrize("arguments, error, message", REFUSED, ids=repr)
def test_bad_arguments_raise(arguments, error, message):
    arguments = {"image": IMAGE, **arguments}
    image = arguments.pop("image")
    with pytest.raises(error) as raised:
        duskara.render(image, **arguments)
    assert message in str(raised.value)
    assert "\n" not in str(raised.value)


def test_out_must_be_writable_and_the_image_itself_or_apart():
    image = np.arange(2 * 6 * 4, dtype=np.uint8).reshape(2, 6, 4)
    read_only = np.zeros_like(image)
    read_only.flags.writeable = False
    with pytest.raises(ValueError, match="read-only"):
        duskara.render(image, out=read_only)
    # Overlapping the image without being it: a shifted view, and the
    # image's channels in another order.
    wide = np.zeros((2, 7, 4), np.uint8)
    with pytest.raises(ValueError, match="overlaps"):
        duskara.render(wide[:, :6], out=wide[:, 1:])
    with pytest.raises(ValueError, match="overlaps"):
        duskara.render(image, out=image[..., ::-1])
    assert np.all(wide == 0)


def test_empty_images_render_to_empty_arrays():
    for shape in ((0, 5, 4), (3, 0, 3)):
        image = np.zeros(shape, np.float32)
        result = duskara.render(image, tones="pentone")
        assert result.shape == shape and result.dtype == np.float32


def test_help_documents_every_argument():
    doc = duskara.render.__doc__
    names = re.findall(r"(\w+)=", doc.splitlines()[0]) + ["image"]
    assert len(names) == 11
    for name in names:
        assert re.search(rf"^{name}\b|[ ,]{name}\b", doc, re.MULTILINE), name
    assert "presets" in duskara.presets.__doc__
    with pytest.raises(TypeError):
        duskara.render(IMAGE, "pentone")  # keywords only


def test_renders_from_several_threads_at_once():
    # Each call releases the GIL and shares the part pool with the others.
    rng = np.random.default_rng(3)
    images = [rng.integers(0, 256, (301, 257, 4), np.uint8) for _ in range(4)]
    looks = [{"tones": mode, "blend": 10 * i} for i, mode in
             enumerate(("duotone", "tritone", "pentone", "solid"))]
    alone = [duskara.render(image, **look) for image, look in zip(images, looks)]
    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        for _ in range(3):
            together = list(pool.map(lambda case: duskara.render(case[0], **case[1]),
                                     zip(images, looks)))
            for a, b in zip(alone, together):
                assert np.array_equal(a, b)


def _render_in_child(case):
    image, look = case
    result = duskara.render(image, **look)
    return result, len(os.listdir("/proc/self/task"))


def test_renders_in_processes_forked_after_a_render():
    # multiprocessing's default on Linux: a child begins with the parent's
    # memory, its part pool included, but none of the pool's threads. The
    # image is two parts, so a render starts a helper where it can.
    image = np.random.default_rng(5).integers(0, 256, (123, 457, 4), np.uint8)
    look = {"tones": "pentone", "blend": 30}
    expected = duskara.render(image, **look)
    with multiprocessing.get_context("fork").Pool(2) as pool:
        for result, threads in pool.map(_render_in_child, [(image, look)] * 4):
            assert np.array_equal(result, expected)
            if len(os.sched_getaffinity(0)) > 1:
                assert threads > 1, "the child rendered on one thread"


# Colours given as floats with channels above 1, at each dtype: the
# tool's warning, or None.
ABOVE_1 = [
    (np.uint8, {"highlights": (255, 128, 0)},
     "highlights 255,128,0: the channels of r,g,b are floats, 1 full, and a render at 8 or 16 "
     "bits clamps them to 1; #FF8000 is the 8-bit form"),
    (np.uint16, {"midtones": "1.5,0.5,0"},
     "midtones 1.5,0.5,0: the channels of r,g,b are floats, 1 full, and a render at 8 or 16 "
     "bits clamps them to 1"),
    (np.float32, {"highlights": (255, 128, 0)}, None),
    (np.uint8, {"highlights": (1, 0.5, 0), "shadows": "#FF8000"}, None),
    (np.uint8, {"preset": "sepia"}, None),
]


@pytest.mark.parametrize("dtype, look, warning", ABOVE_1, ids=repr)
def test_channels_above_1_warn_where_they_are_held(dtype, look, warning):
    image = np.zeros((2, 2, 3), dtype)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        duskara.render(image, **look)
    assert [str(w.message) for w in caught] == ([warning] if warning else [])
