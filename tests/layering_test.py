#!/usr/bin/env python3
"""layering.py over a small tree: each kind of fault is reported, and a clean tree passes."""

import tempfile
import unittest
from pathlib import Path

import layering

CLEAN = {
    "include/datlib.h": "",
    "src/platform/file.h": "",
    "src/codecs/adpcm.h": '#include "datlib.h"\n',
    "src/codecs/adpcm.cpp": '#include "adpcm.h"\n#include "datlib.h"\n#include <vector>\n',
    "src/format/archive.h": '#include "platform/file.h"\n',
    "src/api/reader.cpp": '#include "format/archive.h"\n#include "codecs/adpcm.h"\n',
    "tools/datx/main.cpp": '#include "os.h"\n#include "datlib.h"\n',
    "tools/datx/os.h": "",
    "tests/format/archive_test.cpp": '#include "api/reader.cpp"\n',
}


def run(extra):
    with tempfile.TemporaryDirectory() as tmp:
        for name, text in {**CLEAN, **extra}.items():
            (Path(tmp) / name).parent.mkdir(parents=True, exist_ok=True)
            (Path(tmp) / name).write_text(text)
        return layering.check(Path(tmp))


class Layering(unittest.TestCase):
    def test_clean_tree_passes(self):
        self.assertEqual([], run({}))

    def test_faults(self):
        cases = [
            # an include upwards, and one between two layers of the same height
            ("src/format/lookup.cpp", '#include "api/reader.cpp"\n', "the format layer"),
            ("src/codecs/dcl.cpp", ' #  include "format/archive.h"\n', "the codecs layer"),
            # the codecs stand on the caller's buffers alone, below every other layer
            ("src/codecs/lzss.cpp", '#include "platform/file.h"\n', "no other layer"),
            ("src/api/other.cpp", '#include "abi/items.h"\n', "the api layer"),
            # a front end on an internal header, by a path or by a bracket
            ("tools/datx/cmd.cpp", '#include "platform/file.h"\n', "internal header"),
            ("python/module.cpp", "#include <format/archive.h>\n", "internal header"),
            # a folder outside the table
            ("src/misc/x.cpp", "", "in no layer"),
        ]
        for path, text, words in cases:
            with self.subTest(path=path):
                extra = {path: text, "src/abi/items.h": ""}
                problems = run(extra)
                self.assertEqual(1, len(problems), problems)
                self.assertIn(path, problems[0])
                self.assertIn(words, problems[0])


if __name__ == "__main__":
    unittest.main()
