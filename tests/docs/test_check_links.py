#!/usr/bin/env python3
"""The link check itself, on a small tree of pages made for it: each link
below is either good or broken for the reason given, as a reader following
it on the forge would find."""
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_links  # noqa: E402

# The target page: its headings' anchors, worked out by hand from the
# forge's rule (lower case, punctuation dropped but for - and _, spaces to
# hyphens, a repeated heading numbered from -1).
TARGET = """# Behaviour, under faults

## Bounds on a start and a quit

## `SwapBuffers()` and hidden windows

## X11 or Wayland?

## Notes

## Notes
"""

# (link as written in docs/page.md, why it is broken, or None when it is good)
CASES = [
    ("target.md", None),
    ("target.md#behaviour-under-faults", None),
    ("target.md#bounds-on-a-start-and-a-quit", None),
    ("target.md#swapbuffers-and-hidden-windows", None),
    ("target.md#x11-or-wayland", None),
    ("target.md#notes", None),
    ("target.md#notes-1", None),
    ("target.md#notes-2", "no such heading"),
    ("target.md#bounds-on-a-start-or-a-quit", "no such heading"),
    ("#own-heading", None),
    ("#no-heading-here", "no such heading"),
    ("../README.md", None),
    ("../src", None),
    ("../src/main.cpp", None),
    ("../src/gone.cpp", "no such file"),
    ("missing.md", "no such file"),
    ("missing.md#own-heading", "no such file"),
    ("../README.md#anything", "no such heading"),
    ("https://example.org/nowhere.md", None),
    ("mailto:nobody@example.org", None),
]


class LinkCheck(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.root = self.dir.name

    def tearDown(self):
        self.dir.cleanup()

    def write(self, path, text):
        full = os.path.join(self.root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w", encoding="utf-8") as f:
            f.write(text)

    def test_each_link_as_a_reader_finds_it(self):
        self.write("README.md", "# Top\n")
        self.write("src/main.cpp", "")
        self.write("docs/target.md", TARGET)
        lines = ["# Own heading", ""]
        expected = []
        for target, why in CASES:
            lines.append(f"See [this]({target}) here.")
            if why:
                expected.append(("docs/page.md", len(lines), target, why))
        self.write("docs/page.md", "\n".join(lines) + "\n")
        self.assertEqual(sorted(check_links.broken_links(self.root)), sorted(expected))

    def test_links_in_code_are_not_links(self):
        self.write("docs/page.md", "\n".join([
            "# Page",
            "",
            "A span: `[x](missing-in-span.md)` is code.",
            "",
            "```",
            "[x](missing-in-fence.md)",
            "```",
            "",
            "    [x](missing-in-indented-block.md)",
            "",
            "An image: ![picture](missing.png)",
            "- a list item",
            "    [x](missing-in-list-continuation.md)",
        ]) + "\n")
        self.assertEqual(sorted(check_links.broken_links(self.root)), [
            ("docs/page.md", 11, "missing.png", "no such file"),
            ("docs/page.md", 13, "missing-in-list-continuation.md", "no such file"),
        ])

    def test_build_trees_are_not_the_project_s_pages(self):
        for folder in ("build", "build-run", "obj-x86_64-linux-gnu", ".git", "out", "debian/gl-vo",
                       "debian/gl-vo-dbgsym", "debian/.debhelper"):
            self.write(f"{folder}/page.md", "[x](missing.md)\n")
        self.write("debian/README.md", "[x](missing.md)\n")
        self.assertEqual(list(check_links.broken_links(self.root)),
                         [("debian/README.md", 1, "missing.md", "no such file")])


if __name__ == "__main__":
    unittest.main()
