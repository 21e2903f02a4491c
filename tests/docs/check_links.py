#!/usr/bin/env python3
"""check_links.py SOURCE-DIR

Every link between the project's Markdown pages leads somewhere: the file
or folder it names exists, and the heading its #fragment names is one of
that page's own (as the forge makes a heading's anchor). Links out of the
project (http:, https:, mailto:) are not followed. Prints each broken link
as "page:line: target: why" and fails if there is one.
"""
import os
import re
import sys

# Folders that are not the project's sources (those git ignores): build
# trees, the package's build, version control.
SKIPPED_DIRS = re.compile(r"^(\..*|build.*|obj-.*)$")
SKIPPED_PATHS = {"out"} | {os.path.join("debian", d) for d in ("gl-vo", "gl-vo-dbgsym", ".debhelper")}

FENCE = re.compile(r"^\s*(```|~~~)")
HEADING = re.compile(r"^(#{1,6})\s+(.*?)\s*#*\s*$")
CODE_SPAN = re.compile(r"(`+)(.+?)\1")
LINK = re.compile(r"!?\[(?:[^\]\\]|\\.)*\]\(\s*<?([^)\s>]+)>?(?:\s+\"[^\"]*\")?\s*\)")
EXTERNAL = re.compile(r"^[a-zA-Z][a-zA-Z0-9+.-]*:")


def pages(root):
    """The Markdown pages under `root`, as paths relative to it."""
    for folder, dirs, files in os.walk(root):
        rel = os.path.relpath(folder, root)
        dirs[:] = sorted(d for d in dirs if not SKIPPED_DIRS.match(d)
                         and os.path.normpath(os.path.join(rel, d)) not in SKIPPED_PATHS)
        for name in sorted(files):
            if name.endswith(".md"):
                yield os.path.normpath(os.path.join(rel, name))


def prose_lines(text):
    """(line number, line) of the text outside code blocks and code spans."""
    fenced = False
    previous_blank = True
    indented = False
    for number, line in enumerate(text.split("\n"), 1):
        if FENCE.match(line):
            fenced = not fenced
            continue
        if fenced:
            continue
        blank = not line.strip()
        # An indented code block starts after a blank line and goes on while
        # its lines stay indented (or blank).
        if line.startswith(("    ", "\t")) and (previous_blank or indented):
            indented = True
        elif not blank:
            indented = False
        previous_blank = blank
        if indented:
            continue
        yield number, CODE_SPAN.sub("", line)


def anchor(heading):
    """The anchor the forge gives a heading: lower case, its punctuation
    dropped but for hyphens and underscores, each space a hyphen."""
    text = CODE_SPAN.sub(lambda m: m.group(2), heading)
    text = re.sub(r"!?\[([^\]]*)\]\([^)]*\)", r"\1", text)
    text = text.strip().lower()
    text = re.sub(r"[^\w\- ]", "", text)
    return text.replace(" ", "-")


def anchors(text):
    """Every anchor of a page's headings; a repeated one gets -1, -2, ..."""
    seen = {}
    result = set()
    fenced = False
    for line in text.split("\n"):
        if FENCE.match(line):
            fenced = not fenced
            continue
        match = None if fenced else HEADING.match(line)
        if not match:
            continue
        base = anchor(match.group(2))
        count = seen.get(base, 0)
        seen[base] = count + 1
        result.add(base if count == 0 else f"{base}-{count}")
    return result


def broken_links(root):
    """(page, line, target, why) for each link that leads nowhere."""
    cache = {}

    def page_anchors(path):
        if path not in cache:
            with open(path, encoding="utf-8") as f:
                cache[path] = anchors(f.read())
        return cache[path]

    for page in pages(root):
        path = os.path.join(root, page)
        with open(path, encoding="utf-8") as f:
            text = f.read()
        for number, line in prose_lines(text):
            for match in LINK.finditer(line):
                target = match.group(1)
                if EXTERNAL.match(target):
                    continue
                name, _, fragment = target.partition("#")
                dest = os.path.normpath(os.path.join(os.path.dirname(path), name)) if name else path
                if not os.path.exists(dest):
                    yield page, number, target, "no such file"
                    continue
                if fragment and dest.endswith(".md") and fragment not in page_anchors(dest):
                    yield page, number, target, "no such heading"


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else "."
    bad = list(broken_links(root))
    for page, number, target, why in bad:
        print(f"{page}:{number}: {target}: {why}")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
