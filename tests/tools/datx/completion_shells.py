#!/usr/bin/env python3
"""completion_shells.py DATX: the scripts of 'datx completion bash|zsh|fish' in their shells.

bash's function is driven through COMP_WORDS/COMP_CWORD as bash would call it; zsh gets a Tab
typed into an interactive shell (zsh_buffer.zsh), fish answers 'complete -C'. The archive's
names hold a '\\', a space and capitals, and its path a space, so quoting must round-trip.
"""
import os
import pathlib
import subprocess
import sys
import tempfile
import unittest

DATX = pathlib.Path(sys.argv.pop(1)).resolve()
HERE = pathlib.Path(__file__).resolve().parent


class Shells(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.dir = pathlib.Path(cls.tmp.name)
        src = cls.dir / "src"
        for name in ["art/boom.txt", "art/bang.txt", "my dir/a file.txt", "Readme.txt"]:
            (src / name).parent.mkdir(parents=True, exist_ok=True)
            (src / name).write_text(name)
        cls.env = dict(os.environ, PATH=f"{DATX.parent}{os.pathsep}{os.environ['PATH']}",
                       HOME=str(cls.dir))
        cls.run_in(["datx", "pack", "g a.idx", "src"])
        for shell, file in [("bash", "datx.bash"), ("zsh", "_datx"), ("fish", "datx.fish")]:
            (cls.dir / "zsh").mkdir(exist_ok=True)
            path = cls.dir / ("zsh" if shell == "zsh" else "") / file
            path.write_text(cls.run_in(["datx", "completion", shell]))

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    @classmethod
    def run_in(cls, argv):
        done = subprocess.run(argv, cwd=cls.dir, env=cls.env, capture_output=True, text=True,
                              timeout=60)
        assert done.returncode == 0, f"{argv}: exit {done.returncode}: {done.stderr}"
        return done.stdout

    def bash(self, *words):
        """COMPREPLY for the words (the last at the cursor), and what went to stderr."""
        script = ('source datx.bash; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _datx; '
                  'printf "%s\\0" "${COMPREPLY[@]}"')
        done = subprocess.run(["bash", "--norc", "-c", script, "bash", *words], cwd=self.dir,
                              env=self.env, capture_output=True, text=True, timeout=60)
        self.assertEqual(done.returncode, 0, done.stderr)
        return sorted(w for w in done.stdout.split("\0") if w), done.stderr

    def test_bash(self):
        cases = [  # words (bash's split: "--sort=" is three), what COMPREPLY holds
            (["datx", "c"], ["cat", "completion"]),
            (["datx", "extract", "g a.idx", "--j"], ["--jobs"]),
            (["datx", "list", "g a.idx", "--sort", "=", "s"], ["size"]),
            (["datx", "list", "g a.idx", "--sort", ""], ["index", "name", "offset", "ratio", "size"]),
            (["datx", "completion", "f"], ["fish"]),
            (["datx", "cat", "g"], ["g a.dat", "g a.idx"]),  # files for ARCHIVE
            # item names, from the archive on the line, however it is quoted
            (["datx", "cat", "g\\ a.idx", "art\\"], ["art\\bang.txt", "art\\boom.txt"]),
            (["datx", "cat", "'g a.idx'", "ART/bo"], ["art\\boom.txt"]),
            (["datx", "info", '"g a.idx"', "'my"], ["my dir\\a file.txt"]),
            (["datx", "rm", "~/g\\ a.idx", "re"], ["Readme.txt"]),
            (["datx", "extract", "g\\ a.idx", "-C", "out", "-f", "art\\\\bo"], ["art\\boom.txt"]),
            (["datx", "info", "g\\ a.idx", "Readme.txt", ""], []),  # info takes one name
            (["datx", "cat", "g\\ a.idx", "Readme.txt", "art/b"],  # cat takes several
             ["art\\bang.txt", "art\\boom.txt"]),
            (["datx", "cat", "missing.idx", "a"], []),
            # each value's name says what it completes to
            (["datx", "extract", "g\\ a.idx", "-C", "s"], ["src"]),  # DIR
            (["datx", "rename", "g\\ a.idx", "Readme.txt", "Re"], ["Readme.txt"]),  # NEW is a NAME
            (["datx", "extract", "g\\ a.idx", "--jobs", ""], []),  # N
        ]
        for words, expected in cases:
            with self.subTest(words=words):
                got, err = self.bash(*words)
                self.assertEqual(got, expected)
                self.assertEqual(err, "")

    def test_syntax(self):
        for argv in (["zsh", "-n", "zsh/_datx"], ["fish", "-n", "datx.fish"], ["bash", "-n", "datx.bash"]):
            with self.subTest(shell=argv[0]):
                self.run_in(argv)

    def test_zsh_tab(self):
        cases = [  # typed, the line after a Tab (zsh quotes what it inserts)
            ("datx cat g\\ a.idx re", "datx cat g\\ a.idx Readme.txt "),
            ("datx cat 'g a.idx' my", "datx cat 'g a.idx' my\\ dir\\\\a\\ file.txt "),
            ("datx cat 'g a.idx' 'art\\bo", "datx cat 'g a.idx' 'art\\boom.txt' "),
            ("datx list g\\ a.idx --sort=si", "datx list g\\ a.idx --sort=size "),
            ("datx ver", "datx verify "),
        ]
        for typed, expected in cases:
            with self.subTest(typed=typed):
                line = self.run_in(["zsh", "-f", str(HERE / "zsh_buffer.zsh"), str(self.dir / "zsh"), typed])
                self.assertEqual(line.rstrip("\n"), expected)

    def test_fish(self):
        cases = [  # the line given to complete -C, the candidates without descriptions
            ("datx cat g\\ a.idx art\\\\b", ["art\\bang.txt", "art\\boom.txt"]),
            ("datx cat 'g a.idx' \"my", ["my dir\\a file.txt"]),
            ("datx ca", ["cat"]),
            ("datx list g\\ a.idx --sort=o", ["--sort=offset"]),
            ("datx cat missing.idx a", []),
        ]
        for line, expected in cases:
            with self.subTest(line=line):
                out = self.run_in(["fish", "--no-config", "-c",
                                   "source datx.fish; complete -C $argv[1]", line])
                self.assertEqual(sorted(l.split("\t")[0] for l in out.splitlines() if l), expected)


if __name__ == "__main__":
    unittest.main()
