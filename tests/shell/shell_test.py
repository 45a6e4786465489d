# SPDX-License-Identifier: MIT
"""The tool's man pages and bash completion, installed with `cmake --install`
into a scratch prefix: a page for the tool and for each command that holds
every option of its --help, and a completion that offers every command, each
command's options, the values of an option with a fixed set, and unit IDs as
`korvex list` answers them.

Run: python3 shell_test.py --build DIR --korvex PATH --bash PATH --cmake PATH
         --man-pages TRUE|FALSE [unittest arguments]
"""

import argparse
import gzip
import re
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

OPTIONS = None


def help_text(*command):
    result = subprocess.run([OPTIONS.korvex, *command, "--help"], capture_output=True, text=True,
                            timeout=30, check=True)
    return result.stdout


def commands():
    """The commands as --help lists them."""
    section = help_text().split("Subcommands:\n", 1)[1].split("\n\n", 1)[0]
    return [line.split()[0] for line in section.splitlines() if line.startswith("  ")]


def long_options(*command):
    """The long names of the options a command's --help lists (its first
    column: "-u,--unit N", "--interval-us,--interval US")."""
    names = set()
    for line in help_text(*command).splitlines():
        if re.match(r"  -", line):
            names.update(re.findall(r"(?:^|,)(--[a-z][a-z0-9-]*)", line.split()[0]))
    return sorted(names)


class InstalledTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.TemporaryDirectory()
        cls.prefix = Path(cls.scratch.name)
        subprocess.run([OPTIONS.cmake, "--install", OPTIONS.build, "--component", "tools",
                        "--prefix", str(cls.prefix)], check=True, capture_output=True, timeout=60)
        cls.commands = commands()
        cls.completion = cls.prefix / "share" / "bash-completion" / "completions" / "korvex"

    @classmethod
    def tearDownClass(cls):
        cls.scratch.cleanup()

    def complete(self, *words):
        """What the completion offers for the command line `words`, the last
        word being the one completed."""
        script = ('source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _korvex; '
                  'printf "%s\\n" "${COMPREPLY[@]}"')
        result = subprocess.run([OPTIONS.bash, "-c", script, "bash", str(self.completion),
                                 OPTIONS.korvex, *words], capture_output=True, text=True,
                                timeout=60)
        self.assertEqual(result.returncode, 0, result.stderr)
        return [word for word in result.stdout.splitlines() if word]

    def test_completion_offers_every_command_and_its_options(self):
        self.assertGreater(len(self.commands), 5)
        self.assertEqual(self.complete(""), self.commands)
        self.assertEqual(self.complete("ac"), ["acquire"])
        for command in self.commands:
            with self.subTest(command=command):
                offered = self.complete("--sim", command, "--")
                for option in long_options(command) + ["--sim", "--library", "--quiet"]:
                    self.assertIn(option, offered)

    def test_completion_offers_an_options_values(self):
        units = subprocess.run([OPTIONS.korvex, "--sim", "list"], capture_output=True, text=True,
                               timeout=60, check=True).stdout.split()
        self.assertTrue(units)
        cases = [
            (["acquire", "--format", ""], {"csv", "bin", "npy"}),
            (["acquire", "--format", "=", "n"], {"npy"}),
            (["acquire", "--trigger", "ri"], {"rising"}),
            (["--sim", "info", "--unit", ""], set(units)),
            (["--sim", "info", "-u", ""], set(units)),
            (["--ranges", "table.toml", "li"], {"list"}),  # the value is no command
        ]
        for words, expected in cases:
            with self.subTest(words=words):
                self.assertLessEqual(expected, set(self.complete(*words)))

    def test_a_man_page_per_command_holds_its_options(self):
        if OPTIONS.man_pages != "TRUE":
            self.skipTest("this build made no man pages (no help2man)")
        folder = self.prefix / "share" / "man" / "man1"
        for name, command in [("korvex", [])] + [(f"korvex-{c}", [c]) for c in self.commands]:
            with self.subTest(page=name):
                page = gzip.decompress((folder / f"{name}.1.gz").read_bytes()).decode()
                self.assertIn(f'.TH {name.upper()} "1"', page)
                for option in long_options(*command):
                    self.assertTrue(option.replace("-", "\\-") in page, option)


def main():
    global OPTIONS
    parser = argparse.ArgumentParser()
    for option in ("--build", "--korvex", "--bash", "--cmake", "--man-pages"):
        parser.add_argument(option, required=True)
    OPTIONS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], *rest])


if __name__ == "__main__":
    main()
