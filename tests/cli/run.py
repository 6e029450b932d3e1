#!/usr/bin/env python3
"""run.py - runs datx command-line cases and compares their transcripts.

Each case is tests/cli/cases/NAME.sh, a bash script that sources lib.sh and
runs commands through its `t` function, which writes a transcript: the
command, its standard output, its standard error (lines marked "! ") and a
non-zero exit status. The transcript must equal NAME.out beside the script.
Each case runs in a fresh empty folder with `datx` on PATH.

  run.py --datx build/release/tools/datx/datx tests/cli/cases/list.sh
  run.py --datx ... --update CASES...   rewrites the .out files
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))


def run_case(case, datx, update):
    expected_path = os.path.splitext(case)[0] + ".out"
    with tempfile.TemporaryDirectory(prefix="datx-cli-") as work:
        bindir = os.path.join(work, ".bin")
        os.mkdir(bindir)
        wrapper = os.path.join(bindir, "datx")
        with open(wrapper, "w") as f:
            # DATX_RUNNER lets the Windows build run under wine.
            f.write('#!/bin/sh\nexec ${DATX_RUNNER:-} "%s" "$@"\n' % os.path.abspath(datx))
        os.chmod(wrapper, 0o755)
        run = os.path.join(work, "run")
        os.mkdir(run)
        env = dict(os.environ)
        env["PATH"] = bindir + os.pathsep + env["PATH"]
        env["CLI_LIB"] = os.path.join(HERE, "lib")
        env["LC_ALL"] = "C.UTF-8"
        proc = subprocess.run(["bash", os.path.abspath(case)], cwd=run, env=env,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=600)
        got = proc.stdout.decode("utf-8", "backslashreplace").replace("\r\n", "\n")
        if proc.returncode != 0:
            got += "[case script exit %d]\n%s" % (proc.returncode,
                                                 proc.stderr.decode("utf-8", "backslashreplace"))
    if update:
        with open(expected_path, "w") as f:
            f.write(got)
        return True
    try:
        with open(expected_path) as f:
            want = f.read()
    except FileNotFoundError:
        want = None
    if got == want:
        return True
    sys.stdout.write("FAIL %s\n" % case)
    if want is None:
        sys.stdout.write("no %s; transcript:\n%s" % (expected_path, got))
    else:
        import difflib
        sys.stdout.writelines(difflib.unified_diff(
            want.splitlines(True), got.splitlines(True), "expected", "got"))
    return False


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--datx", required=True)
    ap.add_argument("--update", action="store_true")
    ap.add_argument("cases", nargs="+")
    a = ap.parse_args()
    ok = all([run_case(c, a.datx, a.update) for c in a.cases])
    print("cli cases passed" if ok else "cli cases FAILED")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
