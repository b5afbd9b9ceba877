"""cmake --install puts the module where Debian's python3 finds it: the
site folder of the prefix, lib/python3/dist-packages for /usr (the Debian
package's) and lib/python3.X/dist-packages for any other prefix."""

import os
import subprocess
import sys

import pytest

VERSION = f"{sys.version_info.major}.{sys.version_info.minor}"


@pytest.mark.parametrize("prefix, site, destdir", [
    ("/usr", "lib/python3/dist-packages", True),
    ("local", f"lib/python{VERSION}/dist-packages", False),
])
def test_installed_into_the_prefixs_site_folder(tmp_path, prefix, site, destdir):
    environment = {key: value for key, value in os.environ.items() if key != "PYTHONPATH"}
    if destdir:
        environment["DESTDIR"] = str(tmp_path)
        folder = tmp_path / prefix.lstrip("/") / site
    else:
        prefix = str(tmp_path / prefix)
        folder = tmp_path / "local" / site
    subprocess.run([os.environ["DUSKARA_CMAKE"], "--install", os.environ["DUSKARA_BUILD_DIR"],
                    "--component", "python", "--prefix", prefix], env=environment, check=True,
                   capture_output=True)
    installed = list(folder.glob("duskara*.so"))
    assert len(installed) == 1, list(tmp_path.rglob("*"))
    environment["PYTHONPATH"] = str(folder)
    found = subprocess.run([sys.executable, "-c", "import duskara; print(duskara.__file__)"],
                           env=environment, capture_output=True, text=True, check=True)
    assert found.stdout.strip() == str(installed[0])
