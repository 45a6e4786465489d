# SPDX-License-Identifier: MIT
"""The library lookup on Windows, with the platform faked: the file names it
looks for (korvex.dll, korvex_sim.dll), the folders (beside the installed
package, a cross-build's bin/, PATH) and what it reports when nothing loads.
A "library" here is any existing file: the loading itself is the system's."""

import os
import sys

import pytest

import korvex
from korvex import library as lookup


@pytest.fixture
def windows(monkeypatch, tmp_path):
    """A faked Windows with no library anywhere; returns the folder that
    stands for the installed package."""
    monkeypatch.setattr(sys, "platform", "win32")
    for variable in lookup.ENVIRONMENT.values():
        monkeypatch.delenv(variable, raising=False)
    package = tmp_path / "site" / "korvex"
    package.mkdir(parents=True)
    monkeypatch.setattr(lookup, "PACKAGE_DIR", package)
    monkeypatch.setattr(lookup, "source_root", lambda: None)
    monkeypatch.setenv("PATH", "")

    def try_load(target, simulated):
        if isinstance(target, str):
            return None, "did not load (not on the system's search path)"
        if not target.is_file():
            return None, "did not load (no such file)"
        return lookup.Library(None, str(target), simulated), None

    monkeypatch.setattr(lookup, "_try_load", try_load)
    return package


def dlls(folder):
    folder.mkdir(parents=True, exist_ok=True)
    for name in ("korvex.dll", "korvex_sim.dll"):
        (folder / name).write_bytes(b"MZ")
    return folder


@pytest.mark.parametrize("simulated, name", [(False, "korvex.dll"), (True, "korvex_sim.dll")])
def test_wheel_finds_the_dll_beside_the_package(windows, simulated, name):
    dlls(windows)
    assert lookup.find(simulated).path == str(windows / name)


@pytest.mark.parametrize("simulated, name", [(False, "korvex.dll"), (True, "korvex_sim.dll")])
def test_checkout_finds_the_cross_builds_dll(windows, monkeypatch, tmp_path, simulated, name):
    root = tmp_path / "checkout"
    build = root / "build-win"
    build.mkdir(parents=True)
    (build / "CMakeCache.txt").write_text("KORVEX_SANITIZE:STRING=\n")
    dlls(build / "bin")
    monkeypatch.setattr(lookup, "source_root", lambda: root)
    assert lookup.find(simulated).path == str(build / "bin" / name)


def test_dll_on_path_is_found_in_its_folder(windows, monkeypatch, tmp_path):
    empty = tmp_path / "empty"
    empty.mkdir()
    folder = dlls(tmp_path / "program")
    monkeypatch.setenv("PATH", os.pathsep.join([str(empty), str(folder)]))
    assert lookup.find(True).path == str(folder / "korvex_sim.dll")


def test_nothing_found_names_the_dlls_looked_for(windows):
    with pytest.raises(korvex.LibraryNotFoundError) as caught:
        lookup.find(True)
    text = str(caught.value)
    assert f"{windows / 'korvex_sim.dll'}*: no such file" in text
    assert "system library path (korvex_sim.dll)" in text
    assert "system library path (libkorvex_sim.dll)" in text
    assert ".so" not in text
