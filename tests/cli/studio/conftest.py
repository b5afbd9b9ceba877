import os
import sys

import pytest

sys.path.insert(0, os.path.dirname(__file__))

import studio_support as support  # noqa: E402


@pytest.fixture(scope="session")
def scratch():
    with support.Scratch() as path:
        yield path


@pytest.fixture(scope="session")
def env(scratch):
    """A user of their own: the user's presets file lies in the scratch."""
    environment = dict(os.environ)
    environment["XDG_CONFIG_HOME"] = os.path.join(scratch, "config")
    environment.pop("OCIO", None)
    return environment


@pytest.fixture(scope="session")
def images(scratch):
    folder = os.path.join(scratch, "images")
    os.makedirs(folder)
    sample = os.path.join(folder, "sample.png")
    support.run(os.environ["DUSKARA_SAMPLE"], sample)
    return support.make_images(folder, sample)


@pytest.fixture(scope="session")
def studio(scratch, env, images):
    output = os.path.join(scratch, "renders")
    running = support.Studio([*images, "--output-dir", output], env=env)
    yield running
    assert running.stop() == 0


@pytest.fixture(scope="session")
def driver(scratch, studio):
    downloads = os.path.join(scratch, "downloads")
    os.makedirs(downloads)
    browser = support.browser(os.path.join(scratch, "profile"), downloads)
    browser.downloads = downloads
    browser.get(studio.url)
    support.wait_drawn(browser, 0)
    yield browser
    browser.quit()
