#!/usr/bin/env python3
"""progress_tty.py DATX - the progress line shows on a terminal's standard error only.

datx draws it once work has run for a second; DATX_PROGRESS_DELAY_MS=0 lets a
few small items stand for long work. Standard error is a pseudo-terminal, or a
pipe; each case says whether the line may appear.
"""
import os
import pty
import subprocess
import sys
import tempfile

LINE = b"datx: extract: "
WIPE = b"\r\x1b[K"


def run(datx, args, cwd, delay, terminal):
    """Runs datx; returns its standard output and standard error (bytes)."""
    env = dict(os.environ)
    env.pop("DATX_PROGRESS_DELAY_MS", None)
    if delay is not None:
        env["DATX_PROGRESS_DELAY_MS"] = str(delay)
    if not terminal:
        p = subprocess.run([datx] + args, cwd=cwd, env=env, capture_output=True, timeout=120)
        assert p.returncode == 0, p.stderr
        return p.stdout, p.stderr
    master, slave = pty.openpty()
    p = subprocess.Popen([datx] + args, cwd=cwd, env=env, stdout=subprocess.PIPE,
                         stderr=slave)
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
    out = p.stdout.read()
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
    print("progress line: shown on a terminal after the delay, never otherwise")


if __name__ == "__main__":
    main()
