# SPDX-License-Identifier: MIT
"""The Windows tool (korvex.exe under Wine, with korvex_sim.dll beside it)
against a Linux build's tool, the same simulated runs on both: list, info,
dio, sample and acquire to CSV, NPY and BIN (to a file and through a pipe)
give the same output, the start time aside; a reader that closes the pipe
ends a run quietly with 0, as on Linux; what the build leaves out is
refused with what is missing. The zip holds the tool, both DLLs, the
licence and a README; the Windows wheel carries both DLLs.

Run: python3 windows_tool_test.py --wine WINE_RUN --korvex-exe korvex.exe
         --host-korvex LINUX_KORVEX --zip ZIP --dll korvex.dll --dll korvex_sim.dll
         [unittest arguments]
"""

import argparse
import json
import subprocess
import sys
import tempfile
import unittest
import zipfile
from pathlib import Path

import numpy as np

OPTIONS = None
REPOSITORY = Path(__file__).resolve().parents[2]
# The counting signal makes every scan's values known in advance, so the two
# tools' data can be compared word for word.
SIM = ["--sim", "--sim-counter"]
ACQUIRE = [*SIM, "acquire", "-c", "4:3,5:1", "--rate", "2000", "--samples", "300"]
# Keys whose values differ from one run to the next on any system.
RUN_KEYS = {"start_time_utc"}


def windows(*args, cwd):
    return subprocess.run([OPTIONS.wine, OPTIONS.korvex_exe, *args], cwd=cwd,
                          capture_output=True, timeout=120)


def linux(*args, cwd):
    return subprocess.run([OPTIONS.host_korvex, *args], cwd=cwd, capture_output=True,
                          timeout=120)


def csv_parts(path):
    """The metadata (ordered key: value pairs), the header and the rows."""
    meta, rows = [], []
    for line in Path(path).read_text(encoding="utf-8").splitlines():
        if line.startswith("# "):
            key, value = line[2:].split(": ", 1)
            meta.append((key, json.loads(value)))
        else:
            rows.append(line.split(","))
    return meta, rows[0], rows[1:]


def without_run_keys(meta):
    return [(key, value) for key, value in meta if key not in RUN_KEYS]


class ToolTest(unittest.TestCase):
    def setUp(self):
        if not OPTIONS.host_korvex:
            self.skipTest("no Linux korvex to compare with (KORVEX_HOST_KORVEX)")
        scratch = tempfile.TemporaryDirectory()
        self.addCleanup(scratch.cleanup)
        self.folder = Path(scratch.name)

    def both(self, *args, output=None):
        """Runs both tools in the scratch folder, each succeeding; with
        `output` ("run.csv"), each writes its own file, windows-run.csv and
        linux-run.csv. The Windows tool's text output has CRLF line ends, as
        a Windows program's text has."""
        ran = []
        for tool, run in (("windows", windows), ("linux", linux)):
            where = [] if output is None else ["--output", f"{tool}-{output}"]
            ran.append(run(*args, *where, cwd=self.folder))
            self.assertEqual(ran[-1].returncode, 0, ran[-1].stderr.decode(errors="replace"))
        return ran

    def test_commands_print_the_same(self):
        for args in (["list"], ["info"], ["dio", "--write", "2", "--read"],
                     ["sample", "--channel", "3", "--range", "0", "--count", "3"]):
            with self.subTest(args=args):
                on_windows, on_linux = self.both(*SIM, *args)
                self.assertEqual(on_windows.stdout.replace(b"\r\n", b"\n"), on_linux.stdout)
                self.assertTrue(on_linux.stdout)

    def test_acquire_writes_the_same_csv(self):
        self.both(*ACQUIRE, output="run.csv")
        meta_w, header_w, rows_w = csv_parts(self.folder / "windows-run.csv")
        meta_l, header_l, rows_l = csv_parts(self.folder / "linux-run.csv")
        self.assertEqual(header_w, header_l)
        self.assertEqual(len(rows_w), 300)
        self.assertEqual(rows_w, rows_l)
        self.assertEqual([key for key, _ in meta_w], [key for key, _ in meta_l])
        self.assertEqual(without_run_keys(meta_w), without_run_keys(meta_l))
        self.assertNotIn(b"\r", (self.folder / "windows-run.csv").read_bytes())

    def test_acquire_writes_the_same_npy_and_bin(self):
        for name in ("run.npy", "run.bin"):
            with self.subTest(file=name):
                self.both(*ACQUIRE, output=name)
                on_windows = (self.folder / f"windows-{name}").read_bytes()
                self.assertEqual(on_windows, (self.folder / f"linux-{name}").read_bytes())
                meta = [json.loads((self.folder / f"{tool}-{name}.json").read_text())
                        for tool in ("windows", "linux")]
                self.assertEqual(*[{k: v for k, v in m.items() if k not in RUN_KEYS}
                                   for m in meta])
        shape = np.load(self.folder / "windows-run.npy").shape
        self.assertEqual(shape, (300, 2))

    def test_binary_data_passes_a_pipe_unchanged(self):
        # Codes as int16 hold the byte 0x0a; a text-mode stdout would add a
        # CR before each.
        on_windows, on_linux = self.both(*ACQUIRE, "--codes", "--format", "bin", "--output", "-")
        self.assertIn(b"\n", on_linux.stdout)
        self.assertEqual(on_windows.stdout, on_linux.stdout)

    def test_a_reader_that_closes_the_pipe_ends_the_run_quietly(self):
        long_run = [*ACQUIRE[:-1], "200000", "--format", "bin", "--output", "-"]
        process = subprocess.Popen([OPTIONS.wine, OPTIONS.korvex_exe, *long_run],
                                   cwd=self.folder, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE)
        try:
            self.assertEqual(len(process.stdout.read(4096)), 4096)
            process.stdout.close()
            stderr = process.stderr.read().decode(errors="replace")
            self.assertEqual(process.wait(timeout=120), 0, stderr)
        finally:
            if process.poll() is None:
                process.kill()
                process.wait()
        self.assertNotIn("error", stderr)

    def test_what_the_build_leaves_out_says_what_is_missing(self):
        cases = [
            (["publish"], "ZeroMQ"),
            (["record", "--connect", "tcp://127.0.0.1:1"], "ZeroMQ"),
            (["scope"], "scope"),
            (["acquire", "-c", "4:3", "--format", "h5", "--output", "x.h5"], "HDF5"),
        ]
        for args, missing in cases:
            with self.subTest(args=args):
                result = windows(*SIM, *args, cwd=self.folder)
                self.assertEqual(result.returncode, 2)
                self.assertIn(missing, result.stderr.decode(errors="replace"))


class PackageTest(unittest.TestCase):
    def test_zip_holds_the_tool_the_dlls_the_licence_and_a_readme(self):
        with zipfile.ZipFile(OPTIONS.zip) as archive:
            names = {Path(name).name: name for name in archive.namelist()
                     if not name.endswith("/")}
            self.assertLessEqual({"korvex.exe", "korvex.dll", "korvex_sim.dll", "LICENSE.txt",
                                  "README.txt"}, set(names))
            # One folder, as the tool loads the DLLs beside it.
            self.assertEqual(len({Path(name).parent for name in names.values()}), 1)
            self.assertIn(b"MIT License", archive.read(names["LICENSE.txt"]))
            readme = archive.read(names["README.txt"]).decode()
            self.assertIn("korvex --sim list", readme)
            self.assertIn("\r\n", readme)

    def test_windows_wheel_carries_both_dlls(self):
        with tempfile.TemporaryDirectory() as out:
            libraries = [arg for dll in OPTIONS.dll for arg in ("--library", dll)]
            build = subprocess.run(
                [sys.executable, str(REPOSITORY / "bindings" / "python" / "build_wheel.py"),
                 *libraries, "--platform", "win_amd64",
                 "--range-table", str(REPOSITORY / "ranges" / "simulated.toml"),
                 "--out", out], capture_output=True, text=True, timeout=300)
            self.assertEqual(build.returncode, 0, build.stdout + build.stderr)
            wheel = Path(build.stdout.strip())
            self.assertTrue(wheel.name.endswith("-py3-none-win_amd64.whl"), wheel.name)
            with zipfile.ZipFile(wheel) as archive:
                names = set(archive.namelist())
        self.assertLessEqual({"korvex/korvex.dll", "korvex/korvex_sim.dll",
                              "korvex/data/simulated.toml"}, names)
        self.assertFalse([name for name in names if ".so" in name])


def main():
    global OPTIONS
    parser = argparse.ArgumentParser()
    parser.add_argument("--wine", required=True)
    parser.add_argument("--korvex-exe", required=True)
    parser.add_argument("--host-korvex", default="")
    parser.add_argument("--zip", required=True)
    parser.add_argument("--dll", action="append", required=True)
    OPTIONS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], *rest])


if __name__ == "__main__":
    main()
