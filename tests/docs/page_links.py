# SPDX-License-Identifier: MIT
"""Checks the relative links of Markdown pages: every file named exists, and
every #anchor is a heading of the page it points into (GitHub's anchors: the
heading in lower case, punctuation dropped, spaces as hyphens).

    page_links.py PAGE...
"""

import re
import sys
from pathlib import Path

LINK = re.compile(r"\]\(([^)\s]+)(?:\s+\"[^\"]*\")?\)")
CODE_SPAN = re.compile(r"`+[^`]*`+")
HEADING = re.compile(r"^(#{1,6})\s+(.*?)\s*#*\s*$")


def prose(path):
    """The page's lines outside fenced blocks, with their numbers."""
    inside = False
    for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
        if line.startswith("```"):
            inside = not inside
            continue
        if not inside:
            yield number, line


def anchor(heading):
    text = CODE_SPAN.sub(lambda span: span.group(0).strip("`"), heading)
    text = re.sub(r"\[([^\]]*)\]\([^)]*\)", r"\1", text).strip().lower()
    text = re.sub(r"[^\w\- ]", "", text)
    return text.replace(" ", "-")


def anchors(path):
    seen, result = {}, set()
    for _, line in prose(path):
        heading = HEADING.match(line)
        if heading:
            base = anchor(heading.group(2))
            count = seen.get(base, 0)
            seen[base] = count + 1
            result.add(base if count == 0 else f"{base}-{count}")
    return result


def problems(page):
    for number, line in prose(page):
        for target in LINK.findall(CODE_SPAN.sub("", line)):
            if re.match(r"^[a-z][a-z0-9+.-]*:", target):
                continue  # a URL
            file_part, _, fragment = target.partition("#")
            destination = (page.parent / file_part).resolve() if file_part else page.resolve()
            where = f"{page}:{number}: {target}"
            if not destination.exists():
                yield f"{where}: no such file"
            elif fragment and destination.suffix == ".md" and fragment not in anchors(destination):
                yield f"{where}: no heading #{fragment} in {destination.name}"


def main(pages):
    found = [problem for page in pages for problem in problems(Path(page))]
    for problem in found:
        print(problem)
    print(f"{len(pages)} pages, {len(found)} broken links")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
