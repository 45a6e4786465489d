# SPDX-License-Identifier: MIT
"""Builds the korvex wheel: this package with the shared libraries and the
simulated unit's range table inside, offline (pip wheel --no-build-isolation
with the interpreter's own setuptools).

    python3 build_wheel.py --library libkorvex.so.0 --library libkorvex_sim.so.0 \\
        --range-table ranges/simulated.toml --out dist/

The package is staged in a scratch folder (links resolved, so that VERSION
and recording_keys.json are copies; nothing written to the source tree); the
libraries go to korvex/ under their given file names and the table to
korvex/data/. The wheel is tagged for this platform (py3-none-<platform>), as
it carries native code, or for --platform (win_amd64 for a Windows wheel of
cross-built DLLs). Prints the wheel's path.
"""

import argparse
import shutil
import subprocess
import sys
import sysconfig
import tempfile
from pathlib import Path

SOURCE = Path(__file__).resolve().parent


def stage(folder, libraries, range_table, platform):
    package = folder / "package"
    shutil.copytree(SOURCE, package, symlinks=False,
                    ignore=shutil.ignore_patterns("build", "*.egg-info", "__pycache__",
                                                  "*.so", "*.so.*", "*.dll", "*.dylib",
                                                  Path(__file__).name))
    for library in libraries:
        shutil.copy(library, package / "korvex" / Path(library).name)
    data = package / "korvex" / "data"
    data.mkdir()
    shutil.copy(range_table, data / "simulated.toml")
    (package / "setup.cfg").write_text(f"[bdist_wheel]\nplat_name = {platform}\n")
    return package


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--library", action="append", required=True, type=Path)
    parser.add_argument("--range-table", required=True, type=Path)
    parser.add_argument("--out", required=True, type=Path)
    this_platform = sysconfig.get_platform().replace("-", "_").replace(".", "_")
    parser.add_argument("--platform", default=this_platform,
                        help="the wheel's platform tag (default: this one's)")
    options = parser.parse_args()
    options.out.mkdir(parents=True, exist_ok=True)
    with tempfile.TemporaryDirectory() as scratch:
        package = stage(Path(scratch), options.library, options.range_table, options.platform)
        subprocess.run([sys.executable, "-m", "pip", "wheel", "--quiet", "--no-build-isolation",
                        "--no-index", "--no-deps", "--wheel-dir", str(options.out), str(package)],
                       check=True)
    print(max(options.out.glob("korvex-*.whl"), key=lambda p: p.stat().st_mtime))


if __name__ == "__main__":
    main()
