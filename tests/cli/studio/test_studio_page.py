"""The studio's page in a real browser, against the real tool: every
preview read back from the page equals `duskara render` of the same scaled
image, bit for bit."""

import os
import re

import pytest
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import Select

import studio_support as support

MODES = ["duotone", "tritone", "pentone", "solid"]


def controls_of(driver):
    return dict(driver.execute_script("return window.studio.controls;"))


def size_of(driver):
    return dict(driver.execute_script("return window.studio.previewSize;"))


# A linear input is shown display-encoded, as a render into sRGB.
SHOWN_AS = {3: ["--output-space", "sRGB"]}


def assert_preview_is_render(driver, studio, scratch, image, env):
    """The page's whole preview equals the tool's render of the scaled
    image with the page's controls."""
    support.wait_drawn(driver, 0)
    width, height, pixels = support.preview_pixels(driver)
    source = support.scaled_image(studio, scratch, image, size_of(driver))
    expected = support.rendered_pixels(scratch, source, controls_of(driver),
                                       SHOWN_AS.get(image, []), env=env)
    assert (width, height) == expected[:2]
    assert pixels == expected[2], "the preview differs from duskara render"
    return width, height


def click(driver, element_id):
    element = driver.find_element(By.ID, element_id)
    driver.execute_script("arguments[0].scrollIntoView({block: 'center'});", element)
    element.click()


def set_hex(driver, option, value):
    field = driver.find_element(By.ID, "hex-" + option)
    field.clear()
    field.send_keys(value)


def test_page_loads_without_console_errors(driver):
    # The first preview was drawn when the page loaded; nothing went wrong.
    errors = [entry for entry in driver.get_log("browser") if entry["level"] == "SEVERE"]
    assert errors == []
    assert driver.find_element(By.ID, "status").text == ""


def test_tone_modes_grey_out_colours_as_the_effect_does(driver, env):
    tones = Select(driver.find_element(By.ID, "tones"))
    for mode in MODES:
        tones.select_by_value(mode)
        support.wait_for(lambda: driver.execute_script(
            "return document.body.dataset.enabling;") == mode, "the enabling of " + mode)
        # What the tool reports of the effect in its stand-in host.
        report = support.run(support.DUSKARA, "controls", "--tones", mode, env=env).stdout
        expected = {name.lower(): state == "greyed out"
                    for name, state in re.findall(r"^\s+(\w+)\s+(greyed out|enabled)", report, re.M)}
        shown = {option: driver.find_element(By.ID, "row-" + option).get_attribute("data-greyed")
                 == "true" for option in expected}
        assert shown == expected, mode
        for option, greyed in expected.items():
            assert driver.find_element(By.ID, "hex-" + option).is_enabled() != greyed
        assert len(driver.find_elements(By.CSS_SELECTOR, "#stops .stop")) == sum(
            not greyed for greyed in expected.values())


@pytest.mark.parametrize("image", [0, 1, 2, 3], ids=["8-bit", "16-bit", "float", "linear"])
def test_blend_and_colour_change_the_preview_to_exact_pixels(driver, studio, scratch, env, image):
    before = support.drawn(driver)
    driver.find_elements(By.CSS_SELECTOR, "#images button")[image].click()
    Select(driver.find_element(By.ID, "tones")).select_by_value("pentone")
    before = support.wait_drawn(driver, before)
    first = support.preview_pixels(driver)
    # The blend dragged to a new value, and a colour picked: each image
    # its own, so that every one changes the preview.
    blend = ["37.3", "12.9", "64.2", "5.5"][image]
    colour = ["#20A0C0", "#C04010", "#50FF80", "#FFC000"][image]
    driver.execute_script("""
      const blend = document.getElementById('blend');
      for (const value of ['10', '20.5', arguments[0]]) {
        blend.value = value;
        blend.dispatchEvent(new Event('input', {bubbles: true}));
      }""", blend)
    set_hex(driver, "midtones", colour)
    support.wait_drawn(driver, before)
    assert controls_of(driver)["blend"] == blend
    assert controls_of(driver)["midtones"] == colour
    width, height = assert_preview_is_render(driver, studio, scratch, image, env)
    assert width < 1152 and height < 768, "the preview was not scaled to the window"
    assert support.preview_pixels(driver) != first
    shot = os.environ.get("DUSKARA_STUDIO_SCREENSHOT")
    if shot and image == 0:
        # The picture of the docs, the split line moved in a little.
        driver.execute_script("document.getElementById('split').focus();")
        ActionChains(driver).key_down(Keys.SHIFT).send_keys(Keys.ARROW_RIGHT * 3).key_up(
            Keys.SHIFT).perform()
        driver.execute_script("document.activeElement.blur();")
        driver.save_screenshot(shot)
        driver.execute_script("document.getElementById('split').focus();")
        ActionChains(driver).send_keys(Keys.HOME).perform()


def test_saved_preset_is_listed_and_renders_the_same(driver, studio, scratch, env):
    before = support.drawn(driver)
    driver.find_elements(By.CSS_SELECTOR, "#images button")[0].click()
    Select(driver.find_element(By.ID, "tones")).select_by_value("tritone")
    set_hex(driver, "highlights", "#F0E0B0")
    support.wait_drawn(driver, before)
    name = driver.find_element(By.ID, "preset-name")
    message = driver.find_element(By.ID, "preset-message")
    # A name the presets refuse, its refusal on the page.
    name.send_keys("9lives")
    click(driver, "save-preset")
    support.wait_for(lambda: "refused" in message.get_attribute("class"), "the refusal")
    assert "9lives" in message.text
    name.clear()
    name.send_keys("studio-look")
    click(driver, "save-preset")
    support.wait_for(lambda: message.text.startswith("saved preset studio-look"), "the save")
    listed = support.run(support.DUSKARA, "presets", env=env).stdout
    assert re.search(r"^studio-look\s+tritone\s+#F0E0B0", listed, re.M), listed
    options = [o.get_attribute("value") for o in
               driver.find_elements(By.CSS_SELECTOR, "#presets option")]
    assert "studio-look" in options
    support.wait_drawn(driver, 0)
    width, height, pixels = support.preview_pixels(driver)
    source = support.scaled_image(studio, scratch, 0, size_of(driver))
    by_name = support.rendered_pixels(scratch, source, {}, ["--preset", "studio-look"], env=env)
    assert by_name == (width, height, pixels)


# (format, the field's amount, duskara lut's option, the download's name)
EXPORTS = [("cube", "17", "--size", "look.cube"), ("hald", "4", "--level", "look.png")]


@pytest.mark.parametrize("export", EXPORTS, ids=[e[0] for e in EXPORTS])
def test_exported_lut_is_byte_identical_to_duskara_lut(driver, scratch, env, export):
    lut_format, amount_text, option, name = export
    Select(driver.find_element(By.ID, "tones")).select_by_value("duotone")
    set_hex(driver, "shadows", "#102040")
    Select(driver.find_element(By.ID, "lut-format")).select_by_value(lut_format)
    amount = driver.find_element(By.ID, "lut-amount")
    amount.clear()
    amount.send_keys(amount_text)
    click(driver, "export")
    downloaded = os.path.join(driver.downloads, name)
    support.wait_for(lambda: os.path.exists(downloaded), "the download")
    options = []
    for control, value in controls_of(driver).items():
        options += [f"--{control}", value]
    expected = os.path.join(scratch, "expected-" + name)
    support.run(support.DUSKARA, "lut", expected, option, amount_text, *options, env=env)
    with open(downloaded, "rb") as got, open(expected, "rb") as want:
        assert got.read() == want.read()
    # Out of range, refused with the reason on the page.
    amount.clear()
    amount.send_keys("500")
    click(driver, "export")
    message = driver.find_element(By.ID, "export-message")
    support.wait_for(lambda: "refused" in message.get_attribute("class"), "the refusal")
    assert ("size 500" if lut_format == "cube" else "level 500") in message.text
    os.remove(downloaded)


def test_render_writes_the_full_image_into_the_output_folder(driver, scratch, env, images):
    driver.find_elements(By.CSS_SELECTOR, "#images button")[0].click()
    click(driver, "render-one")
    message = driver.find_element(By.ID, "render-message")
    support.wait_for(lambda: message.text == "rendered 1 of 1", "the render")
    written = os.path.join(scratch, "renders", "chart.png")
    expected = os.path.join(scratch, "expected.png")
    options = []
    for option, value in controls_of(driver).items():
        options += [f"--{option}", value]
    support.run(support.DUSKARA, "render", images[0], expected, *options, env=env)
    ppm = [os.path.join(scratch, name) for name in ("written.ppm", "expected.ppm")]
    support.run("oiiotool", "--iconfig", "oiio:UnassociatedAlpha", "1", written, "--ch", "R,G,B", "-o", ppm[0])
    support.run("oiiotool", "--iconfig", "oiio:UnassociatedAlpha", "1", expected, "--ch", "R,G,B", "-o", ppm[1])
    assert support.read_ppm(ppm[0]) == support.read_ppm(ppm[1])
    # The command line the page shows renders the same.
    line = driver.find_element(By.ID, "render-line").get_attribute("value")
    assert line.startswith("duskara render " + images[0])


def test_the_page_works_with_the_keyboard_alone(driver, studio, scratch, env):
    driver.find_element(By.TAG_NAME, "h1").click()

    def press(key):
        # Keys as a keyboard gives them to whatever has the focus.
        ActionChains(driver).send_keys(key).perform()

    def tab_to(element_id):
        seen = []
        for _ in range(60):
            active = driver.switch_to.active_element
            seen.append(active.get_attribute("id") or active.tag_name)
            if seen[-1] == element_id:
                return
            press(Keys.TAB)
        raise AssertionError("Tab never reached #" + element_id + ": " + " ".join(seen))

    tab_to("tones")
    before = support.drawn(driver)
    mode = controls_of(driver)["tones"]
    press(Keys.ARROW_DOWN)
    support.wait_drawn(driver, before)
    assert controls_of(driver)["tones"] != mode
    tab_to("blend")
    before = support.drawn(driver)
    blend = float(controls_of(driver)["blend"])
    for _ in range(5):
        press(Keys.ARROW_RIGHT)
    support.wait_drawn(driver, before)
    assert float(controls_of(driver)["blend"]) == pytest.approx(min(100, blend + 0.5))
    assert_preview_is_render(driver, studio, scratch, driver.execute_script(
        "return window.studio.image;"), env)
    # The split line moves with the arrows, and B shows the image before.
    tab_to("split")
    press(Keys.ARROW_RIGHT)
    assert driver.find_element(By.ID, "split").get_attribute("aria-valuenow") == "2"
    press("b")
    assert driver.find_element(By.ID, "split").get_attribute("aria-valuenow") == "100"
    press("b")
    assert driver.find_element(By.ID, "split").get_attribute("aria-valuenow") == "0"


def test_render_all_writes_every_image_as_a_batch_render_does(driver, scratch, env, images):
    Select(driver.find_element(By.ID, "tones")).select_by_value("tritone")
    click(driver, "render-all")
    message = driver.find_element(By.ID, "render-message")
    done = f"rendered {len(images)} of {len(images)}"
    support.wait_for(lambda: message.text == done, "the renders", timeout=120)
    assert driver.find_element(By.ID, "render-progress").get_attribute("value") == str(len(images))
    options = []
    for option, value in controls_of(driver).items():
        options += [f"--{option}", value]
    expected = os.path.join(scratch, "expected-all")
    support.run(support.DUSKARA, "render", *images, "--output-dir", expected, *options, env=env)
    for image in images:
        name = os.path.basename(image)
        # Every channel of every pixel, at the file's own type.
        support.run("idiff", "-fail", "0", "-warn", "0", os.path.join(scratch, "renders", name),
                    os.path.join(expected, name))
