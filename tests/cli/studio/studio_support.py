"""The studio as its tests and its benchmark use it: the real duskara
program serving on the loopback address, the real headless Chromium driven
through chromedriver, and the tool's own commands for what a preview must
equal."""

import base64
import http.client
import json
import os
import shutil
import subprocess
import tempfile
import time

DUSKARA = os.environ.get("DUSKARA", "duskara")
CHROMEDRIVER = os.environ.get("CHROMEDRIVER", "/usr/bin/chromedriver")
CHROMIUM = os.environ.get("CHROMIUM", "/usr/bin/chromium")


def run(*args, env=None, check=True):
    """Runs a program, giving what it printed; fails with its errors."""
    done = subprocess.run(list(args), capture_output=True, text=True, env=env)
    if check and done.returncode != 0:
        raise AssertionError(f"{' '.join(args)} failed ({done.returncode}): {done.stderr}")
    return done


class Studio:
    """`duskara studio ARGS...` running until stopped with Ctrl-C."""

    def __init__(self, args, env=None, cwd=None):
        self.process = subprocess.Popen(
            [DUSKARA, "studio", *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
            text=True, env=env, cwd=cwd)
        line = self.process.stdout.readline()
        if not line.startswith("duskara studio: http://"):
            self.process.kill()
            raise AssertionError("the studio did not start: " + line + self.process.stderr.read())
        self.url = line.split(": ", 1)[1].strip()
        self.token = self.url.split("token=", 1)[1]
        self.port = int(self.url.split(":")[2].split("/")[0])
        self.host = f"127.0.0.1:{self.port}"

    def request(self, method, path, body=None, headers=None, cookie=True, raw=None):
        """One request on a fresh connection: (status, headers, body bytes)."""
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=60)
        sent = {"Host": self.host}
        if cookie:
            sent["Cookie"] = f"duskara-studio={self.token}"
        if body is not None:
            sent["Content-Type"] = "application/json"
            raw = json.dumps(body).encode()
        if headers:
            sent.update(headers)
        connection.request(method, path, body=raw, headers=sent)
        response = connection.getresponse()
        answer = (response.status, dict(response.getheaders()), response.read())
        connection.close()
        return answer

    def post(self, path, body):
        status, headers, data = self.request("POST", path, body)
        if status != 200:
            raise AssertionError(f"POST {path}: {status} {data[:200]!r}")
        return headers, data

    def alive(self):
        status, _, _ = self.request("GET", "/api/state")
        return self.process.poll() is None and status == 200

    def stop(self):
        """Ctrl-C, as a user stops it; gives its exit code."""
        self.process.send_signal(2)
        try:
            return self.process.wait(timeout=20)
        finally:
            if self.process.poll() is None:
                self.process.kill()
            self.process.stdout.close()
            self.process.stderr.close()


def make_images(folder, sample):
    """The demo's colour chart, enlarged so that previews scale it down, at
    8 bits, 16 bits and float (the three kernels a preview renders with),
    and in half floats in a linear space."""
    big = os.path.join(folder, "chart.png")
    run("oiiotool", "--iconfig", "oiio:UnassociatedAlpha", "1", sample, "--resize", "1152x768",
        "-d", "uint8", "-o", big)
    wide = os.path.join(folder, "chart16.tif")
    run("oiiotool", "--iconfig", "oiio:UnassociatedAlpha", "1", big, "-d", "uint16", "-o", wide)
    floating = os.path.join(folder, "chartf.tif")
    run("oiiotool", "--iconfig", "oiio:UnassociatedAlpha", "1", big, "-d", "float", "-o", floating)
    # Values in a linear space (as OpenImageIO reports every OpenEXR file),
    # which a preview shows display-encoded.
    linear = os.path.join(folder, "chartlin.exr")
    run("oiiotool", "--iconfig", "oiio:UnassociatedAlpha", "1", big, "-d", "half",
        "--attrib", "oiio:ColorSpace", "Linear", "-o", linear)
    return [big, wide, floating, linear]


def browser(profile, downloads, width=1100, height=760):
    """Headless Chromium through chromedriver, with a fresh profile."""
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service

    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    for flag in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update",
                 "--disable-sync", "--disable-dev-shm-usage", "--force-device-scale-factor=1",
                 f"--user-data-dir={profile}", f"--window-size={width},{height}"):
        options.add_argument(flag)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    options.add_experimental_option("prefs", {
        "download.default_directory": downloads,
        "download.prompt_for_download": False,
    })
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    return webdriver.Chrome(service=Service(CHROMEDRIVER), options=options)


def wait_for(condition, what, timeout=30):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.02)
    raise AssertionError("timed out waiting for " + what)


def wait_drawn(driver, after):
    """Waits for the page to draw a preview past number `after` whose
    controls are the page's current ones; gives the drawn count."""
    script = ("const s = window.studio; return s && s.drawn > arguments[0] &&"
              " document.body.dataset.state === 'drawn' &&"
              " JSON.stringify(s.lastDrawnControls) === JSON.stringify(s.controls) ? s.drawn : 0;")
    return wait_for(lambda: driver.execute_script(script, after), "a preview")


def drawn(driver):
    return driver.execute_script("return window.studio ? window.studio.drawn : 0;")


def preview_pixels(driver, canvas="after"):
    """The whole preview read back from the page: (width, height, RGB)."""
    script = """
      const canvas = document.getElementById(arguments[0]);
      const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
      let text = '';
      for (let i = 0; i < data.length; i += 0x8000)
        text += String.fromCharCode.apply(null, data.subarray(i, i + 0x8000));
      return [canvas.width, canvas.height, btoa(text)];"""
    width, height, text = driver.execute_script(script, canvas)
    rgba = base64.b64decode(text)
    rgb = bytearray()
    for i in range(0, len(rgba), 4):
        rgb += rgba[i:i + 3]
    return width, height, bytes(rgb)


def read_ppm(path):
    with open(path, "rb") as file:
        data = file.read()
    fields = []
    position = 0
    while len(fields) < 4:
        while data[position:position + 1].isspace():
            position += 1
        start = position
        while not data[position:position + 1].isspace():
            position += 1
        fields.append(data[start:position])
    assert fields[0] == b"P6" and fields[3] == b"255", fields
    return int(fields[1]), int(fields[2]), data[position + 1:]


def rendered_pixels(folder, source, controls, extra=(), env=None):
    """`duskara render` of `source` with the controls, stored at 8 bits:
    (width, height, RGB)."""
    output = os.path.join(folder, "render.tif")
    options = []
    for option, value in controls.items():
        options += [f"--{option}", value]
    run(DUSKARA, "render", source, output, "--data-type", "uint8", *options, *extra, env=env)
    ppm = os.path.join(folder, "render.ppm")
    run("oiiotool", "--iconfig", "oiio:UnassociatedAlpha", "1", output, "--ch", "R,G,B", "-o", ppm)
    return read_ppm(ppm)


def scaled_image(studio, folder, image, size):
    """The scaled image the studio renders a preview of `image` from."""
    headers, data = studio.post("/api/scaled", {"image": image, **size})
    name = headers["Content-Disposition"].split('filename="')[1].rstrip('"')
    path = os.path.join(folder, name)
    with open(path, "wb") as file:
        file.write(data)
    return path


class Scratch:
    """A folder removed afterwards."""

    def __enter__(self):
        self.path = tempfile.mkdtemp(prefix="duskara-studio-test-")
        return self.path

    def __exit__(self, *exc):
        shutil.rmtree(self.path, ignore_errors=True)
