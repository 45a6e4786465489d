# SPDX-License-Identifier: MIT
"""Installing the package offline and finding the library."""

import os
import shutil
import subprocess
import sys
import zipfile
from pathlib import Path

import pytest

import korvex

REPOSITORY = Path(__file__).resolve().parents[2]
PACKAGE_SOURCE = REPOSITORY / "bindings" / "python"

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


def run_python(code, path, cwd, library_path=None):
    environment = {key: value for key, value in os.environ.items()
                   if key not in ("KORVEX_SIM_LIBRARY", "KORVEX_LIBRARY", "LD_LIBRARY_PATH")}
    environment["PYTHONPATH"] = str(path)
    if library_path is not None:
        environment["LD_LIBRARY_PATH"] = str(library_path)
    return subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                          env=environment, cwd=cwd, timeout=120)


def system_library_path(folder, library=None):
    """A folder that, first on the library path, is the system's library path
    as far as libkorvex_sim goes, whatever this machine has installed (the
    project's .deb puts libkorvex_sim.so on it): the loader takes the first
    file of a name that it finds. With no library, files that do not load."""
    folder.mkdir()
    for name in ("libkorvex_sim.so", "libkorvex_sim.so.0"):
        if library is None:
            (folder / name).write_bytes(b"not a library")
        else:
            shutil.copy(library, folder / name)
    return folder


def built_library():
    library = os.environ.get("KORVEX_SIM_LIBRARY")
    if not library:
        pytest.skip("KORVEX_SIM_LIBRARY (the built libkorvex_sim) not given")
    return Path(library)


def test_wheel_carries_the_libraries_and_installs_offline(tmp_path):
    simulated = built_library()
    wheel_dir = tmp_path / "dist"
    build = subprocess.run(
        [sys.executable, str(PACKAGE_SOURCE / "build_wheel.py"), "--library", str(simulated),
         "--range-table", str(REPOSITORY / "ranges" / "simulated.toml"), "--out", str(wheel_dir)],
        capture_output=True, text=True, timeout=300)
    assert build.returncode == 0, build.stdout + build.stderr
    wheel = Path(build.stdout.strip())
    version = (REPOSITORY / "VERSION").read_text().strip()
    assert wheel.name.startswith(f"korvex-{version}-py3-none-")
    assert not wheel.name.endswith("-any.whl")
    with zipfile.ZipFile(wheel) as archive:
        names = set(archive.namelist())
        metadata = archive.read(f"korvex-{version}.dist-info/METADATA").decode()
    assert {f"korvex/{simulated.name}", "korvex/data/simulated.toml", "korvex/VERSION",
            "korvex/recording_keys.json", "korvex/py.typed"} <= names
    assert f"korvex-{version}.dist-info/LICENSE" in names
    assert "License: MIT" in metadata

    site = tmp_path / "site"
    install = subprocess.run(
        [sys.executable, "-m", "pip", "install", "--quiet", "--no-index", "--no-deps",
         "--target", str(site), str(wheel)],
        capture_output=True, text=True, timeout=300)
    assert install.returncode == 0, install.stdout + install.stderr
    result = run_python(OPEN_SIMULATED + "print(korvex.__version__)\n", site, tmp_path)
    assert result.returncode == 0, result.stderr
    package_file, library_path, installed_version = result.stdout.split()
    assert Path(package_file).parent == site / "korvex"
    assert Path(library_path) == site / "korvex" / simulated.name
    assert installed_version == version


def test_checkout_loads_the_build_folders_library_not_stray_copies(tmp_path):
    # A checkout whose build folder holds the library where CMake puts it,
    # and newer copies elsewhere: a test's scratch folder inside the build
    # folder and one left next to the package.
    root = tmp_path / "checkout"
    (root / "include").mkdir(parents=True)
    (root / "include" / "korvex.h").write_text("")
    copy_package(root / "bindings" / "python")
    build = root / "build"
    (build / "platform" / "sim").mkdir(parents=True)
    (build / "CMakeCache.txt").write_text("KORVEX_SANITIZE:STRING=\n")
    shutil.copy(built_library(), build / "platform" / "sim" / "libkorvex_sim.so.0")
    for stray in (build / "tests" / "python" / "pytest-x" / "site" / "korvex",
                  root / "bindings" / "python" / "korvex"):
        stray.mkdir(parents=True, exist_ok=True)
        shutil.copy(built_library(), stray / "libkorvex_sim.so")

    result = run_python(OPEN_SIMULATED, root / "bindings" / "python", tmp_path)
    assert result.returncode == 0, result.stderr
    assert Path(result.stdout.split()[1]) == build / "platform" / "sim" / "libkorvex_sim.so.0"


def test_missing_library_says_where_it_looked(tmp_path):
    source = copy_package(tmp_path / "source")
    result = run_python(OPEN_SIMULATED, source, tmp_path,
                        library_path=system_library_path(tmp_path / "system"))
    assert result.returncode != 0
    assert "LibraryNotFoundError: libkorvex_sim not found; looked at:" in result.stderr
    assert "$KORVEX_SIM_LIBRARY: not set" in result.stderr
    assert f"{source / 'korvex' / 'libkorvex_sim.so'}*: no such file" in result.stderr
    assert "system library path (libkorvex_sim.so): did not load" in result.stderr


def test_package_without_libraries_takes_the_system_library_path(tmp_path):
    source = copy_package(tmp_path / "source")
    system = system_library_path(tmp_path / "system", built_library())
    loaded_file = ('print(next(line.split()[-1] for line in open("/proc/self/maps")'
                   ' if "libkorvex_sim" in line))\n')
    result = run_python(OPEN_SIMULATED + loaded_file, source, tmp_path, library_path=system)
    assert result.returncode == 0, result.stderr
    package_file, library_name, loaded = result.stdout.split()
    assert Path(package_file).parent == source / "korvex"
    assert library_name == "libkorvex_sim.so"
    assert Path(loaded) == system / "libkorvex_sim.so"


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


def test_package_and_library_carry_the_one_version():
    version = (REPOSITORY / "VERSION").read_text().strip()
    library = korvex.load_library(simulated=True)
    assert korvex.__version__ == version
    assert library.dll.Korvex_Version().decode() == version
