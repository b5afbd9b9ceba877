"""The module renders the very pixels `duskara render` gives the same
values stored in a file: a table of looks, each over a table of images of
every dtype, RGB and RGBA and odd widths, each image in several memory
layouts. One tool run renders all images of a look, as a batch."""

import numpy as np
import pytest

import duskara
from conftest import bits, read_image, run_tool, tool_options, write_image

# Colours above 1 at 8 and 16 bits are held at 1, as the tool holds them;
# test_arguments holds the warning.
pytestmark = pytest.mark.filterwarnings("ignore:.*the channels of r,g,b are floats")

LOOKS = [
    {},
    {"tones": "duotone"},
    {"tones": "pentone", "blend": 25},
    {"tones": "solid", "midtones": "#3A7FC0"},
    {"tones": 4},  # the separator renders as tritone
    {"tones": "PENTONE", "highlights": "#fff0c0", "brights": (1.25, 0.75, -0.125),
     "midtones": (0.5, 0.25, 0.75), "darktones": (0.1, 0.3333, 0.9), "shadows": "#100010",
     "blend": 37.5},
    {"tones": "duotone", "highlights": (0.99999994, 1.5, 0.00390625), "shadows": (0, 0, 0.5)},
    {"blend": 100},  # a copy, 16-bit values through the effect's range and back
    {"tones": "pentone", "blend": 0.0015},  # the slider's smallest step
    {"tones": "pentone", "blend": 99.9985},
    {"preset": "sepia"},
    {"preset": "sepia", "tones": "pentone", "shadows": (0.1, 0.2, 0.3), "blend": 10},
]

# dtype, height, width, channels: odd widths, below and above a row of the
# rows' vector lanes, and one image of several parts.
IMAGES = [(dtype, height, width, channels)
          for dtype in (np.uint8, np.uint16, np.float32)
          for height, width in ((5, 7), (3, 37), (1, 1))
          for channels in (3, 4)]
IMAGES += [(np.uint8, 181, 223, 4), (np.uint16, 97, 401, 3), (np.float32, 97, 401, 4)]


def pixels_of(dtype, height, width, channels, seed):
    rng = np.random.default_rng(seed)
    shape = (height, width, channels)
    if dtype == np.float32:
        # Below 0 and above 1 as well as within, and the ends exactly.
        values = rng.uniform(-0.25, 1.5, shape).astype(np.float32)
        values.flat[:4] = [0.0, 1.0, 0.5, -0.0][: values.size]
        return values
    return rng.integers(0, np.iinfo(dtype).max, shape, dtype=dtype, endpoint=True)


def layouts(pixels):
    """The same values in other memory layouts, each as (name, array,
    channel order); the module reads and writes each as it lies."""
    height, width, channels = pixels.shape
    rows_apart = np.zeros((height, width + 3, channels), pixels.dtype)
    rows_apart[:, :width] = pixels
    flipped = pixels[::-1, ::-1].copy()
    transposed = pixels.transpose(1, 0, 2).copy()
    reversed_channels = pixels[..., ::-1].copy()
    blue_first = [2, 1, 0, 3][:channels]
    yield "contiguous", pixels, "rgba"
    yield "rows apart", rows_apart[:, :width], "rgba"
    yield "flipped", flipped[::-1, ::-1], "rgba"
    yield "transposed", transposed.transpose(1, 0, 2), "rgba"
    yield "channels reversed", reversed_channels[..., ::-1], "rgb"
    yield "blue first", pixels[..., blue_first].copy(), "bgra" if channels == 4 else "bgr"
    if channels == 3:
        wide = np.zeros((height, width, 4), pixels.dtype)
        wide[..., :3] = pixels
        yield "three of four channels", wide[..., :3], "rgb"


@pytest.mark.parametrize("look", LOOKS, ids=[repr(look) for look in LOOKS])
def test_module_renders_what_the_tool_renders(tmp_path, look):
    inputs = []
    for number, (dtype, height, width, channels) in enumerate(IMAGES):
        pixels = pixels_of(dtype, height, width, channels, seed=number)
        path = tmp_path / f"image{number}.tif"
        write_image(path, pixels)
        inputs.append((path, pixels))
    rendered = tmp_path / "rendered"
    run_tool("render", *[path for path, _ in inputs], "--output-dir", rendered,
             *tool_options(**look))

    for path, pixels in inputs:
        expected = read_image(rendered / path.name, pixels.dtype)
        case = f"{path.name}: {pixels.dtype}, {pixels.shape}"
        for name, image, order in layouts(pixels):
            before = image.copy()
            result = duskara.render(image, channels=order, **look)
            if order.startswith("bgr"):
                result = result[..., [2, 1, 0, 3][: pixels.shape[2]]]
            assert result.dtype == pixels.dtype and result.shape == pixels.shape
            assert np.array_equal(bits(result), bits(expected)), f"{case}, {name}"
            assert np.array_equal(bits(image), bits(before)), f"{case}, {name}: input changed"

        # Into an array given, and in place.
        out = np.empty_like(pixels)
        assert duskara.render(pixels, out=out, **look) is out
        assert np.array_equal(bits(out), bits(expected)), f"{case}, out"
        in_place = pixels.copy()
        duskara.render(in_place, out=in_place, **look)
        assert np.array_equal(bits(in_place), bits(expected)), f"{case}, in place"
        view = pixels[::-1].copy()[::-1]
        duskara.render(view, out=view, **look)
        assert np.array_equal(bits(view), bits(expected)), f"{case}, flipped in place"
