"""Installing the package offline and finding the library."""

import os
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

import korvex

PACKAGE_SOURCE = Path(__file__).resolve().parents[2] / "bindings" / "python"

OPEN_SIMULATED = """
import korvex
with korvex.open(0, simulated=True) as unit:
    unit.pio_write(2)
print(korvex.__file__)
print(unit.library.path)
"""


def copy_package(destination):
    shutil.copytree(PACKAGE_SOURCE, destination,
                    ignore=shutil.ignore_patterns("build", "*.egg-info", "__pycache__",
                                                  "*.so*", "*.dll"))
    return destination


def run_python(code, path, cwd):
    environment = {key: value for key, value in os.environ.items()
                   if key not in ("KORVEX_SIM_LIBRARY", "KORVEX_LIBRARY", "LD_LIBRARY_PATH")}
    environment["PYTHONPATH"] = str(path)
    return subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                          env=environment, cwd=cwd, timeout=120)


def built_library():
    library = os.environ.get("KORVEX_SIM_LIBRARY")
    if not library:
        pytest.skip("KORVEX_SIM_LIBRARY (the built libkorvex_sim) not given")
    return Path(library)


def test_pip_installs_offline_with_the_library_beside_the_package(tmp_path):
    source = copy_package(tmp_path / "source")
    shutil.copy(built_library(), source / "korvex" / "libkorvex_sim.so")
    site = tmp_path / "site"
    install = subprocess.run(
        [sys.executable, "-m", "pip", "install", "--quiet", "--no-build-isolation", "--no-index",
         "--no-deps", "--target", str(site), str(source)],
        capture_output=True, text=True, timeout=300)
    assert install.returncode == 0, install.stdout + install.stderr

    result = run_python(OPEN_SIMULATED, site, tmp_path)
    assert result.returncode == 0, result.stderr
    package_file, library_path = result.stdout.split()
    assert Path(package_file).parent == site / "korvex"
    assert Path(library_path).parent == site / "korvex"


def test_missing_library_says_where_it_looked(tmp_path):
    source = copy_package(tmp_path / "source")
    result = run_python(OPEN_SIMULATED, source, tmp_path)
    assert result.returncode != 0
    assert "LibraryNotFoundError: libkorvex_sim not found; looked at:" in result.stderr
    assert "$KORVEX_SIM_LIBRARY: not set" in result.stderr
    assert f"{source / 'korvex' / 'libkorvex_sim.so'}*: no such file" in result.stderr
    assert "system library path (libkorvex_sim.so): did not load" in result.stderr


@pytest.mark.parametrize("contents", [None, b"not a library"], ids=["missing", "not-loadable"])
def test_named_library_that_does_not_load_is_an_error(tmp_path, contents):
    path = tmp_path / "libkorvex_sim.so"
    if contents is not None:
        path.write_bytes(contents)
    with pytest.raises(korvex.LibraryNotFoundError) as caught:
        korvex.load_library(simulated=True, library=path)
    assert f"library='{path}': did not load" in str(caught.value)


def test_library_without_an_export_is_refused():
    # The C library loads, but has none of the exports.
    libc = "libc.so.6" if sys.platform.startswith("linux") else None
    if libc is None:
        pytest.skip("needs a library known to lack the exports")
    with pytest.raises(korvex.LibraryNotFoundError, match="an export is missing"):
        korvex.load_library(simulated=True, library=libc)
