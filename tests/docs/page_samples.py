# SPDX-License-Identifier: MIT
"""Runs the code samples of one Markdown page against the simulated unit.

Every fenced block that names a language carries a mark on the line before
it (or, where that line must stay as it is, on the line after the block), so
that no sample is left unchecked by oversight:

    <!-- sample: run -->                  run it (sh, python, c) or parse it (toml)
    <!-- sample: run (needs pandas) -->   the same, skipped where pandas is missing
    <!-- sample: not run: REASON -->      not meant to run here, and why
    <!-- example: FILE -->                a verbatim part of FILE (examples/CMakeLists.txt)

A page's samples run in order in one scratch folder, which holds at the
start recordings of the simulated unit as the pages name them (demo.csv,
run.csv, run.npy, run.bin, run.h5, with their sidecars), `korvex` on PATH and
`build/` standing for the build folder, so that `build/tools/korvex` works.
A C sample without a `main` is the body of one; its `#` lines stay above.

    page_samples.py PAGE --scratch DIR
Environment: KORVEX_TOOL, KORVEX_SIM_LIBRARY, KORVEX_BUILD_DIR, KORVEX_INCLUDE_DIR,
KORVEX_DOCS_CC and PYTHONPATH (the package's folder).
"""

import argparse
import importlib.util
import os
import re
import shutil
import subprocess
import sys
import time
import tomllib
from pathlib import Path

FENCE = re.compile(r"^```(\S*)\s*$")
MARK = re.compile(r"^<!-- (sample|example): (.*) -->$")
NEEDS = re.compile(r"^run \(needs ([\w, ]+)\)$")
RUNNABLE = {"sh", "python", "c", "toml"}
TIMEOUT_S = 120

# The recordings the samples read, as the tool writes them.
RECORDING = ["--sim", "acquire", "--channels", "4:3,5:1,6:2,7:3", "--rate", "10000",
             "--samples", "1000", "--pretrigger", "200", "--quiet"]
RECORDINGS = ["demo.csv", "run.csv", "run.npy", "run.bin", "run.h5"]


class Sample:
    def __init__(self, line, language, mark, text):
        self.line, self.language, self.mark, self.text = line, language, mark, text


def samples(page):
    """Every fenced block of the page with its mark; errors for blocks that
    need one and have none, or have one that does not read."""
    found, errors = [], []
    lines = page.read_text(encoding="utf-8").splitlines()
    i = 0
    while i < len(lines):
        opening = FENCE.match(lines[i])
        if not opening:
            i += 1
            continue
        start, language = i, opening.group(1)
        i += 1
        while i < len(lines) and lines[i].strip() != "```":
            i += 1
        if i == len(lines):
            errors.append(f"{page.name}:{start + 1}: a block that is not closed")
            break
        text = "\n".join(lines[start + 1:i]) + "\n"
        i += 1
        mark = MARK.match(lines[start - 1]) if start > 0 else None
        if mark is None and i < len(lines) and MARK.match(lines[i]) and not (
                i + 1 < len(lines) and FENCE.match(lines[i + 1])):
            mark = MARK.match(lines[i])
        if mark is None:
            if language:
                errors.append(f"{page.name}:{start + 1}: a ```{language} block without a "
                              f"<!-- sample: ... --> mark")
            continue
        kind, value = mark.groups()
        if kind == "example":
            found.append(Sample(start + 1, language, "example", text))
        elif value.startswith("not run: ") and value[len("not run: "):].strip():
            found.append(Sample(start + 1, language, "not run", text))
        elif value == "run" or NEEDS.match(value):
            if language in RUNNABLE:
                found.append(Sample(start + 1, language, value, text))
            else:
                errors.append(f"{page.name}:{start + 1}: a ```{language} block cannot be run")
        else:
            errors.append(f"{page.name}:{start + 1}: a mark that does not read: {lines[start - 1]}")
    return found, errors


def missing_modules(mark):
    needs = NEEDS.match(mark)
    if not needs:
        return []
    names = [name.strip() for name in needs.group(1).split(",")]
    return [name for name in names if importlib.util.find_spec(name) is None]


def prepare(scratch, with_recordings):
    if scratch.exists():
        shutil.rmtree(scratch)
    (scratch / "bin").mkdir(parents=True)
    (scratch / "config").mkdir()
    tool = Path(os.environ["KORVEX_TOOL"])
    (scratch / "bin" / "korvex").symlink_to(tool)
    (scratch / "build").symlink_to(Path(os.environ["KORVEX_BUILD_DIR"]))
    environment = dict(os.environ)
    environment.pop("KORVEX_CONFIG", None)
    environment["XDG_CONFIG_HOME"] = str(scratch / "config")
    environment["PATH"] = f"{scratch / 'bin'}{os.pathsep}{environment.get('PATH', '')}"
    environment.setdefault("MPLBACKEND", "Agg")
    for name in RECORDINGS if with_recordings else []:
        subprocess.run([str(tool), *RECORDING, "-o", name], cwd=scratch, env=environment,
                       check=True, timeout=TIMEOUT_S, capture_output=True)
    return environment


def c_program(text):
    if re.search(r"\bmain\s*\(", text):
        return text
    lines = text.splitlines()
    head = [line for line in lines if line.startswith("#")]
    body = [line for line in lines if not line.startswith("#")]
    return "\n".join(head + ["int main(void) {"] + body + ["    return 0;", "}", ""])


def command(sample, folder, number):
    """The command that runs a sample, after writing its files."""
    if sample.language == "sh":
        script = folder / f"sample_{number}.sh"
        script.write_text(sample.text)
        return ["bash", "-e", "-o", "pipefail", str(script)]
    if sample.language == "python":
        script = folder / f"sample_{number}.py"
        script.write_text(sample.text, encoding="utf-8")
        return [sys.executable, str(script)]
    source = folder / f"sample_{number}.c"
    program = folder / f"sample_{number}"
    source.write_text(c_program(sample.text))
    library = Path(os.environ["KORVEX_SIM_LIBRARY"])
    build = subprocess.run(
        [os.environ["KORVEX_DOCS_CC"], "-std=c99", "-Wall", "-Wextra", "-Werror",
         "-I", os.environ["KORVEX_INCLUDE_DIR"], str(source), "-o", str(program),
         str(library), f"-Wl,-rpath,{library.parent}"],
        capture_output=True, text=True, timeout=TIMEOUT_S)
    if build.returncode != 0:
        raise RuntimeError(f"does not compile:\n{build.stdout}{build.stderr}")
    return [str(program)]


def run(sample, folder, environment, number):
    if sample.language == "toml":
        tomllib.loads(sample.text)
        return
    result = subprocess.run(command(sample, folder, number), cwd=folder, env=environment,
                            capture_output=True, text=True, timeout=TIMEOUT_S)
    if result.returncode != 0:
        raise RuntimeError(f"exit status {result.returncode}:\n{result.stdout}{result.stderr}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("page", type=Path)
    parser.add_argument("--scratch", type=Path, required=True)
    arguments = parser.parse_args()
    found, errors = samples(arguments.page)
    for error in errors:
        print(error)
    runnable = [s for s in found if s.mark.startswith("run")]
    environment = None
    if runnable:
        environment = prepare(arguments.scratch,
                              any(s.language in ("sh", "python") for s in runnable))
    failed = bool(errors)
    for number, sample in enumerate(runnable):
        where = f"{arguments.page.name}:{sample.line} ({sample.language})"
        missing = missing_modules(sample.mark)
        if missing:
            print(f"{where}: skipped, needs {', '.join(missing)}")
            continue
        began = time.monotonic()
        try:
            run(sample, arguments.scratch, environment, number)
        except (RuntimeError, subprocess.TimeoutExpired, tomllib.TOMLDecodeError) as error:
            print(f"{where}: failed: {error}\n--- the sample:\n{sample.text}---")
            failed = True
            continue
        print(f"{where}: ok, {time.monotonic() - began:.1f} s")
    others = len(found) - len(runnable)
    print(f"{arguments.page.name}: {len(runnable)} run, {others} marked not run or checked elsewhere")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
