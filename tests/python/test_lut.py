"""lut() gives the entries duskara lut writes, and write_lut() writes its
files byte for byte, or refuses with its line and writes nothing."""

import re

import numpy as np
import pytest

import duskara
from conftest import run_tool, tool_options

WRITTEN = [
    ("look.cube", {}),
    ("look.cube", {"size": 17, "preset": "sepia"}),
    ("look.cube", {"size": 9, "domain": (0, 4), "tones": "pentone",
                   "highlights": (1.25, 0.5, 0.3), "blend": 12.5}),
    ("look.cube", {"size": 5, "domain": "-0.5,2", "preset": "SELENIUM", "tones": "duotone"}),
    ("look.cube", {"size": 3, "preset": "sepia", "blend": 100}),
    ("look.png", {"level": 4, "preset": "cyanotype"}),
    ("look.tif", {"level": 2, "tones": "solid", "midtones": "#A04040"}),
    ("look.PNG", {}),
]


def lut_options(arguments):
    """The tool's options for write_lut's keyword arguments."""
    look = dict(arguments)
    options = []
    for name in ("size", "level", "domain"):
        if name in look:
            value = look.pop(name)
            if isinstance(value, tuple):
                value = ",".join(map(str, value))
            options += ["--" + name, value]
    return options + tool_options(**look)


@pytest.mark.parametrize("name, arguments", WRITTEN, ids=repr)
def test_write_lut_writes_the_tools_file(tmp_path, name, arguments):
    ours, theirs = tmp_path / ("python-" + name), tmp_path / ("tool-" + name)
    assert duskara.write_lut(str(ours), **arguments) is None
    run_tool("lut", theirs, *lut_options(arguments))
    assert timeless(ours.read_bytes()) == timeless(theirs.read_bytes())


def timeless(data):
    """A file's bytes without the time a TIFF file says it was written at,
    which differs between any two runs."""
    return re.sub(rb"\d{4}:\d\d:\d\d \d\d:\d\d:\d\d", b"YYYY:MM:DD HH:MM:SS", data)


def cube_entries(path):
    lines = path.read_text().splitlines()
    size = int(next(line for line in lines if line.startswith("LUT_3D_SIZE")).split()[1])
    rows = [line for line in lines if line[:1].isdigit() or line[:1] == "-"]
    values = np.array([[np.float32(v) for v in row.split()] for row in rows], np.float32)
    return values.reshape(size, size, size, 3)


@pytest.mark.parametrize("arguments", [
    {"size": 2},
    {"size": 7, "tones": "pentone", "blend": 33},
    {"size": 5, "domain": (-1, 3), "highlights": (2.5, 1, 0.25)},
], ids=repr)
def test_lut_is_the_cubes_entries(tmp_path, arguments):
    run_tool("lut", tmp_path / "tool.cube", *lut_options(arguments))
    lattice = duskara.lut(**arguments)
    assert lattice.dtype == np.float32 and lattice.shape == (arguments["size"],) * 3 + (3,)
    assert np.array_equal(lattice.view(np.uint32),
                          cube_entries(tmp_path / "tool.cube").view(np.uint32))


def test_lut_is_indexed_blue_green_red():
    lattice = duskara.lut(3, blend=100)  # every point its own value
    side = np.array([0, 0.5, 1], np.float32)
    blue, green, red = np.meshgrid(side, side, side, indexing="ij")
    assert np.array_equal(lattice, np.stack([red, green, blue], axis=-1))


# write_lut's arguments the tool takes as the same options, refused alike.
REFUSED = [
    ("look.txt", {}),
    ("look.cube", {"size": 1}),
    ("look.cube", {"size": 130}),
    ("look.cube", {"level": 4}),
    ("look.png", {"level": 17}),
    ("look.png", {"size": 9}),
    ("look.png", {"domain": "0,2"}),
    ("look.cube", {"domain": "4,0"}),
    ("look.cube", {"domain": "0,x"}),
    ("look.cube", {"tones": "sepia"}),
    ("look.cube", {"preset": "sepai"}),
    ("missing/look.cube", {}),
]


@pytest.mark.parametrize("name, arguments", REFUSED, ids=repr)
def test_refusals_say_what_the_tool_says(tmp_path, name, arguments):
    with pytest.raises(ValueError) as raised:
        duskara.write_lut(str(tmp_path / name), **arguments)
    tool = run_tool("lut", tmp_path / name, *lut_options(arguments), check=False)
    assert tool.returncode != 0
    errors = [line for line in tool.stderr.splitlines() if line.startswith("duskara: error: ")]
    assert errors == ["duskara: error: " + str(raised.value)]
    assert list(tmp_path.rglob("*.*")) == []


@pytest.mark.parametrize("arguments, error", [
    ({"size": 1}, ValueError),
    ({"size": 2.0}, TypeError),
    ({"size": 4, "domain": (0,)}, TypeError),
    ({"size": 4, "domain": (1, 1)}, ValueError),
    ({"size": 4, "highlights": (3e38, 3e38, 3e38), "domain": (0, 3e38)}, ValueError),
], ids=repr)
def test_lut_refusals(arguments, error):
    with pytest.raises(error):
        duskara.lut(**arguments)
