#!/usr/bin/env python3
"""progress_tty.py DATX - the progress line shows on a terminal's standard error only.

datx draws it once work has run for a second; DATX_PROGRESS_DELAY_MS=0 lets a
few small items stand for long work. Standard error is a pseudo-terminal, or a
pipe; each case says whether the line may appear. A message, or a line of
output on the same terminal, starts on a line of its own: the progress line is
wiped before it.
"""
import os
import pty
import re
import subprocess
import sys
import tempfile

LINE = b"datx: extract: "
WIPE = b"\r\x1b[K"


def run(datx, args, cwd, delay, terminal, output_too=False):
    """Runs datx; returns its standard output and standard error (bytes).

    With output_too, standard output goes to the terminal as well, and what the
    terminal got is returned as standard error."""
    env = dict(os.environ)
    env.pop("DATX_PROGRESS_DELAY_MS", None)
    if delay is not None:
        env["DATX_PROGRESS_DELAY_MS"] = str(delay)
    if not terminal:
        p = subprocess.run([datx] + args, cwd=cwd, env=env, capture_output=True, timeout=120)
        assert p.returncode == 0, p.stderr
        return p.stdout, p.stderr
    master, slave = pty.openpty()
    p = subprocess.Popen([datx] + args, cwd=cwd, env=env,
                         stdout=slave if output_too else subprocess.PIPE, stderr=slave)
    os.close(slave)
    err = b""
    while True:
        try:
            chunk = os.read(master, 4096)
        except OSError:  # EIO: the program has closed its side
            break
        if not chunk:
            break
        err += chunk
    os.close(master)
    out = b"" if output_too else p.stdout.read()
    assert p.wait(timeout=120) == 0, err
    return out, err


def main():
    datx = os.path.abspath(sys.argv[1])
    with tempfile.TemporaryDirectory(prefix="datx-progress-") as work:
        os.mkdir(os.path.join(work, "src"))
        for i in range(5):
            with open(os.path.join(work, "src", "item%d.txt" % i), "w") as f:
                f.write("words %d " % i * 50)
        run(datx, ["pack", "game.idx", "src", "--jobs", "1"], work, None, False)
        cases = [  # delay (ms; None: datx's own second), terminal, line expected
            (0, True, True),
            (0, False, False),
            (None, True, False),
        ]
        for n, (delay, terminal, shown) in enumerate(cases):
            out, err = run(datx, ["extract", "game.idx", "-C", "out%d" % n, "--jobs", "1"],
                           work, delay, terminal)
            label = "delay %s, %s" % (delay, "terminal" if terminal else "pipe")
            assert b"extracted 5 of 5 items" in out, (label, out)
            if shown:
                assert LINE + b"1/5 items (20%)" in err, (label, err)
                assert err.endswith(WIPE), (label, err)  # wiped when the work ends
            else:
                assert err == b"", (label, err)

        # Each line that is not the progress line must start where a wipe left the cursor.
        def starts_clean(text, wanted, count, label):
            found = [m for m in re.finditer(wanted, text)]
            assert len(found) == count, (label, text)
            for m in found:
                before = text[text.rfind(b"\n", 0, m.start()) + 1:m.start()]
                assert before in (b"", b"\r") or before.endswith(WIPE), (label, text)

        _, err = run(datx, ["extract", "game.idx", "-C", "out0", "--jobs", "2"], work, 0, True)
        starts_clean(err, rb"datx: extract: item\d", 5, "messages")
        _, tty = run(datx, ["extract", "game.idx", "-C", "out9", "-v"], work, 0, True, True)
        starts_clean(tty, rb"item\d\.txt|extracted 5 of 5", 6, "extract's output")
        _, tty = run(datx, ["verify", "game.idx"], work, 0, True, True)
        starts_clean(tty, rb"game\.idx: 5 entries", 1, "verify's output")
    print("progress line: shown on a terminal after the delay, never otherwise, wiped before "
          "messages")


if __name__ == "__main__":
    main()
