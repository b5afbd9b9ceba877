"""presets() and render(preset=...) choose from the library the tool
chooses from: the built-in presets, then the user's file, whose faults
come as warnings with the tool's words."""

import json
import re
import warnings

import numpy as np
import pytest

import duskara
from conftest import bits, read_image, run_tool, write_image

USER_PRESETS = {"presets": {
    "mine": {"tones": "pentone", "highlights": "#FFF0C0", "brights": "#E0A060",
             "midtones": "#A04040", "darktones": "#402050", "shadows": "#100010", "blend": 25},
    "Sepia": {"tones": "duotone", "shadows": "#201000", "blend": 12.5},
    "bad": {"tones": "tritone", "blend": 150},
    "worse": {"tones": "undertone"},
}}


@pytest.fixture
def user_file(config_home):
    path = config_home / "duskara" / "presets.json"
    path.parent.mkdir()
    path.write_text(json.dumps(USER_PRESETS))
    return path


def tool_warnings(stderr):
    return [line.removeprefix("duskara: warning: ") for line in stderr.splitlines()
            if line.startswith("duskara: warning: ")]


def presets_warned():
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        presets = duskara.presets()
    return presets, [str(warning.message) for warning in caught]


def test_presets_are_the_tools_list(user_file):
    tool = run_tool("presets")
    rows = [re.split(r"\s{2,}", line.strip()) for line in tool.stdout.splitlines()]
    header, rows = rows[0], [row for row in rows[1:] if len(row) == len(rows[0])]
    assert header == ["name", "tones", "highlights", "brights", "midtones", "darktones",
                      "shadows", "blend", "from"]

    presets, warned = presets_warned()
    assert warned == tool_warnings(tool.stderr) and len(warned) == 2
    assert list(presets) == [row[0] for row in rows]
    for row in rows:
        values = presets[row[0]]
        blend = f"{values['blend']:.6f}".rstrip("0").rstrip(".") + "%"
        origin = values["origin"]
        if values["replaced"]:
            origin += ", in place of " + " and ".join(values["replaced"])
        assert [values["tones"], values["highlights"], values["brights"], values["midtones"],
                values["darktones"], values["shadows"], blend, origin] == row[1:], row
    # The user's preset of a built-in's name took its place.
    assert presets["Sepia"]["origin"] == str(user_file)
    assert presets["Sepia"]["replaced"] == ["built-in"]
    assert "sepia" not in presets


def test_a_damaged_file_warns_and_its_good_presets_render(tmp_path, user_file):
    image = np.random.default_rng(7).integers(0, 65535, (4, 9, 4), np.uint16, endpoint=True)
    write_image(tmp_path / "in.tif", image)
    for look in ({"preset": "mine"}, {"preset": "SEPIA", "tones": "tritone", "blend": 50}):
        options = [item for name, value in look.items() for item in ("--" + name, value)]
        tool = run_tool("render", tmp_path / "in.tif", tmp_path / "out.tif", *options)
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            result = duskara.render(image, **look)
        assert [str(warning.message) for warning in caught] == tool_warnings(tool.stderr)
        assert np.array_equal(bits(result), bits(read_image(tmp_path / "out.tif", np.uint16)))


@pytest.mark.parametrize("name", ["bad", "worse"])
def test_a_preset_the_file_has_wrong_is_refused(tmp_path, user_file, name):
    image = np.zeros((1, 2, 3), np.uint8)
    write_image(tmp_path / "in.tif", image)
    tool = run_tool("render", tmp_path / "in.tif", tmp_path / "out.tif", "--preset", name,
                    check=False)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        with pytest.raises(ValueError) as raised:
            duskara.render(image, preset=name)
    errors = [line for line in tool.stderr.splitlines() if line.startswith("duskara: error: ")]
    assert errors == ["duskara: error: " + str(raised.value)]
    # Its fault is the error, not a warning as well; the other one warns.
    assert [str(warning.message) for warning in caught] == tool_warnings(tool.stderr)
    assert len(caught) == 1


def test_warnings_can_be_errors(user_file):
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(UserWarning, match="bad"):
            duskara.presets()
        with pytest.raises(UserWarning):
            duskara.render(np.zeros((1, 1, 3), np.uint8), preset="mine")


def test_without_a_user_file_the_built_in_presets():
    presets, warned = presets_warned()
    assert warned == []
    assert {values["origin"] for values in presets.values()} == {"built-in"}
    assert "sepia" in presets
