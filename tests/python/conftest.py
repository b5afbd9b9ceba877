"""What the Python module's tests share: the tool, files written and read
with OpenImageIO's Python binding, and a user configuration of the test's
own, so that nobody's presets file takes part."""

import os
import subprocess

import numpy as np
import OpenImageIO as oiio
import pytest

TOOL = os.environ["DUSKARA_CLI"]

FILE_TYPES = {np.dtype(np.uint8): oiio.UINT8, np.dtype(np.uint16): oiio.UINT16,
              np.dtype(np.float32): oiio.FLOAT}


@pytest.fixture(autouse=True)
def config_home(tmp_path, monkeypatch):
    """An empty configuration folder, for the module and the tool alike."""
    home = tmp_path / "config"
    home.mkdir()
    monkeypatch.setenv("XDG_CONFIG_HOME", str(home))
    return home


def write_image(path, pixels):
    """The array's values as a TIFF file of its type and channels."""
    height, width, channels = pixels.shape
    out = oiio.ImageOutput.create(str(path))
    assert out is not None, oiio.geterror()
    header = oiio.ImageSpec(width, height, channels, FILE_TYPES[pixels.dtype])
    assert out.open(str(path), header), out.geterror()
    assert out.write_image(np.ascontiguousarray(pixels)), out.geterror()
    out.close()


def read_image(path, dtype):
    """A file's values as stored, as an array of `dtype`, shape (height,
    width, channels): alpha not associated on the way, as the tool reads."""
    config = oiio.ImageSpec()
    config.attribute("oiio:UnassociatedAlpha", 1)
    image = oiio.ImageInput.open(str(path), config)
    assert image is not None, oiio.geterror()
    pixels = image.read_image(format=FILE_TYPES[np.dtype(dtype)])
    image.close()
    return pixels


def run_tool(*arguments, check=True):
    """The tool's run: its exit code and stderr."""
    result = subprocess.run([TOOL, *map(str, arguments)], capture_output=True, text=True)
    if check:
        assert result.returncode == 0, result.stderr
    return result


def tool_options(**look):
    """The tool's control options for the module's keyword arguments."""
    options = []
    for name, value in look.items():
        if isinstance(value, tuple):
            value = ",".join(repr(float(channel)) for channel in value)
        options += ["--" + name, str(value)]
    return options


def bits(pixels):
    """Values compared bit for bit: floats by their bit patterns."""
    return pixels.view(np.uint32) if pixels.dtype == np.float32 else pixels
