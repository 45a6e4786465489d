# SPDX-License-Identifier: MIT
"""scripts/spdx-check on a scratch repository: what it reports, and that
--fix adds the identifier in each kind's syntax without breaking a file."""

import os
import stat
import subprocess
import sys
from pathlib import Path

import pytest

SCRIPT = Path(__file__).resolve().parents[2] / "scripts" / "spdx-check"

# name: (contents before, contents after --fix; None: left as it is)
FILES = {
    "core/unit.cpp": ("int x;\n", "// SPDX-License-Identifier: MIT\nint x;\n"),
    "include/api.h": ("/* api */\r\nint f(void);\r\n",
                      "/* SPDX-License-Identifier: MIT */\r\n/* api */\r\nint f(void);\r\n"),
    "CMakeLists.txt": ("project(x)\n", "# SPDX-License-Identifier: MIT\nproject(x)\n"),
    "scripts/run": ("#!/usr/bin/env bash\necho hi\n",
                    "#!/usr/bin/env bash\n# SPDX-License-Identifier: MIT\necho hi\n"),
    "scripts/bare": ("#!/bin/sh", "#!/bin/sh\n# SPDX-License-Identifier: MIT\n"),
    "tool.py": ("#!/usr/bin/env python3\n# -*- coding: utf-8 -*-\n\"\"\"Doc.\"\"\"\n",
                "#!/usr/bin/env python3\n# -*- coding: utf-8 -*-\n"
                "# SPDX-License-Identifier: MIT\n\"\"\"Doc.\"\"\"\n"),
    "empty.py": ("", "# SPDX-License-Identifier: MIT\n"),
    "done.c": ("/* SPDX-License-Identifier: MIT */\nint y;\n", None),
    "other.c": ("// SPDX-License-Identifier: GPL-2.0-only\nint z;\n", None),
    "mention.py": ('"""Mentions SPDX-License-Identifier: MIT in its text."""\n',
                   '# SPDX-License-Identifier: MIT\n'
                   '"""Mentions SPDX-License-Identifier: MIT in its text."""\n'),
    "ranges/cases.toml": ("format = 1\n", None),
    "README.md": ("# x\n", None),
    "build/generated.cpp": ("int g;\n", None),
}
EXECUTABLE = {"scripts/run", "scripts/bare"}


def run(root, *arguments):
    return subprocess.run([sys.executable, str(SCRIPT), "--root", str(root), *arguments],
                          capture_output=True, text=True, timeout=60)


@pytest.fixture
def repository(tmp_path):
    subprocess.run(["git", "init", "-q", str(tmp_path)], check=True)
    (tmp_path / ".gitignore").write_text("build/\n")
    for name, (before, _) in FILES.items():
        path = tmp_path / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(before.encode())
        if name in EXECUTABLE:
            path.chmod(0o755)
    # Tracked and untracked files count alike.
    subprocess.run(["git", "-C", str(tmp_path), "add", "core", "include", "CMakeLists.txt"],
                   check=True)
    os.symlink("core/unit.cpp", tmp_path / "link.cpp")
    return tmp_path


def test_check_names_every_file_lacking_the_identifier(repository):
    result = run(repository)
    assert result.returncode == 1
    reported = {line.split(": ")[1] for line in result.stderr.splitlines()}
    lacking = {name for name, (_, after) in FILES.items() if after is not None}
    assert reported == lacking | {"other.c"}
    assert "other.c: names another licence (GPL-2.0-only)" in result.stderr


def test_fix_adds_it_in_each_kind_of_file_once(repository):
    result = run(repository, "--fix")
    assert result.returncode == 1, result.stderr   # other.c stays reported
    assert result.stderr.strip().endswith("other.c: names another licence (GPL-2.0-only), left alone")
    for name, (before, after) in FILES.items():
        assert (repository / name).read_bytes().decode() == (after if after is not None else before), name
    for name in EXECUTABLE:
        assert (repository / name).stat().st_mode & stat.S_IXUSR, name
    assert (repository / "link.cpp").is_symlink()

    again = run(repository, "--fix")
    assert "added" not in again.stdout
    for name, (before, after) in FILES.items():
        assert (repository / name).read_bytes().decode() == (after if after is not None else before), name
