#!/usr/bin/env python3
"""man_pages.py DATX MANDIR: the pages that the build made hold what --help prints.

One page per command of 'datx --help' and datx.1, no other; each renders without a warning
from groff, and every option and argument of the command's --help is in its page, with its
description."""
import os
import pathlib
import re
import subprocess
import sys
import unittest

DATX = pathlib.Path(sys.argv.pop(1)).resolve()
MAN = pathlib.Path(sys.argv.pop(1)).resolve()


def helptext(*args):
    return subprocess.run([str(DATX), *args, "--help"], capture_output=True, text=True,
                          check=True).stdout


def section(help_text, title):
    """The lines of one part of --help ("Options:", "Positionals:", "Subcommands:")."""
    m = re.search(rf"^{title}:\n((?:  .*\n)+)", help_text, re.M)
    return m.group(1).splitlines() if m else []


def render(page):
    # Lines too long to wrap, no hyphenation: the text reads as --help's.
    done = subprocess.run(["groff", "-man", "-ww", "-Tascii", "-P-cbou", "-rLL=2000n", "-rHY=0",
                           str(page)],
                          capture_output=True, text=True, env=dict(os.environ, LC_ALL="C"))
    return done.returncode, done.stderr, " ".join(done.stdout.split())


def item_headings(page):
    """The heads of the page's .TP items (options, arguments, commands) as plain text."""
    lines = page.read_text().splitlines()
    heads = [lines[i + 1] for i, l in enumerate(lines[:-1]) if l == ".TP"]
    plain = [re.sub(r"\\f[BIR]", "", h).replace("\\-", "-").replace("\\e", "\\") for h in heads]
    return [re.sub(r"^\.B[RI]? ", "", h) for h in plain]


class Pages(unittest.TestCase):
    def test_a_page_per_command(self):
        commands = [l.split()[0] for l in section(helptext(), "Subcommands")]
        self.assertIn("extract", commands)
        pages = sorted(p.name for p in MAN.glob("*.1"))
        self.assertEqual(pages, sorted(["datx.1"] + [f"datx-{c}.1" for c in commands]))
        status, errors, text = render(MAN / "datx.1")
        self.assertEqual((status, errors), (0, ""))
        for c in commands:
            self.assertIn(f"datx-{c}(1)", text)

    def test_every_option_in_its_page(self):
        for command in [l.split()[0] for l in section(helptext(), "Subcommands")] + [None]:
            with self.subTest(command=command):
                args = [command] if command else []
                page = MAN / (f"datx-{command}.1" if command else "datx.1")
                status, errors, text = render(page)
                self.assertEqual((status, errors), (0, ""), page)
                h = helptext(*args)
                heads = " ".join(item_headings(page)).replace(",", " ").split()
                for line in section(h, "Options") + section(h, "Positionals"):
                    if line.startswith("   "):
                        continue  # a description on a line of its own
                    names = re.match(r"\s+(\S+)", line).group(1)
                    for name in names.split(","):
                        self.assertIn(name, heads, f"{page.name} has no item for {name}")
                # the descriptions, which --help may put on a line of their own
                for m in re.finditer(r"(?:^  \S.*?  +|^ {20,})([A-Z].+)$", h, re.M):
                    if "Excludes:" not in m.group(1):
                        self.assertIn(m.group(1).split(" [default")[0], text)
                if command:
                    self.assertIn("EXIT STATUS", text)
                    self.assertIn("THE DATA FILE", text)
                    self.assertIn(f"datx {command} ", text.split("EXAMPLES", 1)[1])


if __name__ == "__main__":
    unittest.main()
