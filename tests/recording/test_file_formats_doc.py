# SPDX-License-Identifier: MIT
"""docs/file-formats.md's tables of metadata keys against
tools/recording/recording_keys.json: every key once, in its order, with its
type, finality and meaning; the stream's own keys in the second table."""

import json
import re
from pathlib import Path

REPOSITORY = Path(__file__).resolve().parents[2]
KEYS = json.loads((REPOSITORY / "tools" / "recording" / "recording_keys.json")
                  .read_text(encoding="utf-8"))["keys"]
DOC = REPOSITORY / "docs" / "file-formats.md"


def key_tables():
    """The rows of each table under "## Metadata keys" whose first column is
    Key, as lists of cells (the header and its rule left out)."""
    text = DOC.read_text(encoding="utf-8")
    section = re.search(r"^## Metadata keys\n(.*?)(?=^## |\Z)", text, re.MULTILINE | re.DOTALL)
    assert section, f"{DOC}: no '## Metadata keys' section"
    tables, rows = [], None
    for line in section.group(1).splitlines() + [""]:
        if line.startswith("|"):
            cells = [cell.strip() for cell in line.strip().strip("|").split("|")]
            if rows is None:
                rows = [cells]
            else:
                rows.append(cells)
        elif rows is not None:
            if rows[0][0] == "Key":
                tables.append(rows[2:])
            rows = None
    return tables


def documented(key):
    """A key's row as the table writes it: Key | Type | Final | Meaning."""
    kind = key["type"]
    if "length" in key:
        kind = kind.replace("[]", f"[{key['length']}]")
    if key["null"]:
        kind += " or null"
    return [f"`{key['name']}`", kind, "yes" if key["final"] else "", key["meaning"]]


def test_tables_list_every_key_with_its_type_finality_and_meaning():
    tables = key_tables()
    header_rows = [key for key in KEYS if not key["stream_only"]]
    stream_rows = [key for key in KEYS if key["stream_only"]]
    assert len(tables) == 2, "a table of every recording's keys and one of a recorded stream's"
    for table, keys in zip(tables, (header_rows, stream_rows)):
        assert [row[0] for row in table] == [f"`{key['name']}`" for key in keys]
        for row, key in zip(table, keys):
            assert row == documented(key), f"{key['name']}: {row} in the document"

