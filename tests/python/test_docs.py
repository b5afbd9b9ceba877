"""The examples of docs/python.md run as written, in order, in a scratch
folder holding the demo's out/sample.png: the Python blocks in python3 with
the module, the shell blocks with the build's duskara first on PATH. A
block marked as not run by the docs test is left out."""

import os
import pathlib
import re
import subprocess
import sys

DOCS = pathlib.Path(os.environ["DUSKARA_DOCS"])
NOT_RUN = "*Not run by the docs test:"


def blocks(text):
    """(language, code) of each fenced python or sh block, in order."""
    found = []
    for match in re.finditer(r"^```(\w*)\n(.*?)^```$", text, re.MULTILINE | re.DOTALL):
        before = text[: match.start()].rstrip().splitlines()
        if before and before[-1].startswith(NOT_RUN):
            continue
        if match.group(1) in ("python", "sh"):
            found.append((match.group(1), match.group(2)))
    return found


def test_the_examples_run(tmp_path):
    (tmp_path / "out").mkdir()
    subprocess.run([os.environ["DUSKARA_SAMPLE"], "out/sample.png"], cwd=tmp_path, check=True)
    environment = dict(os.environ)
    environment["PATH"] = (os.path.dirname(os.environ["DUSKARA_CLI"]) + os.pathsep +
                           environment["PATH"])
    examples = blocks((DOCS / "python.md").read_text())
    assert [language for language, _ in examples].count("python") >= 5
    for language, code in examples:
        command = [sys.executable, "-c", code] if language == "python" else ["bash", "-ec", code]
        result = subprocess.run(command, cwd=tmp_path, env=environment, capture_output=True,
                                text=True)
        assert result.returncode == 0, f"{code}\n{result.stdout}{result.stderr}"
    for made in ("sample-sepia.png", "sample-duotone.png", "sample-region.png", "sepia.cube",
                 "linear.cube", "sepia-hald.png"):
        assert (tmp_path / "out" / made).stat().st_size > 0
