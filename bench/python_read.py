"""Reading every item of the corpus archive through the Python module, beside a C++ loop.

    /usr/bin/python3 bench/python_read.py BUILD [--repetitions 7]

BUILD is a build directory with the module (BUILD/python) and bench_read_all. The
script writes the corpus archive (every file of bench/corpus: text, executable and
BMP items as "PKZP" where that is smaller, the speech as "ADPC", the rest stored)
into a temporary directory, then times one pass over every item in one run:
bench_read_all's two C++ loops (Google Benchmark) and the same loop in Python,
`for e in archive: archive.read(e)`, taking turns; each figure is the median of
its turns. It prints them and the module's time as a ratio of each C++ loop's.
"""

import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time
import wave
from pathlib import Path

HERE = Path(__file__).resolve().parent


def corpus_items(corpus):
    """(name, codec, stored, unpacked size) for every corpus file, names relative with '\\'."""
    import datlib
    items = []
    for path in sorted(p for p in corpus.rglob("*") if p.is_file()):
        if path.name in ("SHA256SUMS", "make-corpus.sh"):
            continue
        name = "\\".join(path.relative_to(corpus).parts)
        data = path.read_bytes()
        if path.suffix == ".wav":
            with wave.open(str(path)) as wav:
                pcm = wav.readframes(wav.getnframes())
            items.append((name, "ADPC", datlib.adpcm.encode(memoryview(pcm).cast("h")),
                          len(pcm) // 4 * 4))
            continue
        stream = min((datlib.dcl.compress(data, mode) for mode in ("binary", "ascii")), key=len)
        if len(data) > 0 and len(stream) < len(data):
            items.append((name, "PKZP", stream, len(data)))
        else:
            items.append((name, "0000", data, len(data)))
    return items


def python_pass_ms(archive, entries):
    """One timing of the Python loop: as many passes as fill half a second."""
    start = time.perf_counter()
    for entry in entries:
        archive.read(entry)
    passes = max(1, int(0.5 / max(time.perf_counter() - start, 1e-6)))
    start = time.perf_counter()
    for _ in range(passes):
        for entry in entries:
            archive.read(entry)
    return (time.perf_counter() - start) / passes * 1000


def cpp_pass_ms(binary, index):
    """One timing of each C++ loop (Google Benchmark picks the passes)."""
    out = subprocess.run([str(binary), "--benchmark_format=json"],
                         env=os.environ | {"DATLIB_BENCH_ARCHIVE": str(index)}, check=True,
                         capture_output=True, text=True).stdout
    rows = json.loads(out)["benchmarks"]
    assert all(row["time_unit"] == "ms" for row in rows)
    return {row["name"]: row["real_time"] for row in rows}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build", type=Path)
    parser.add_argument("--repetitions", type=int, default=7)
    args = parser.parse_args()
    sys.path.insert(0, str(args.build / "python"))
    sys.path.insert(0, str(HERE.parent / "tests" / "python"))
    from conftest import write_archive  # the tests' own archive writer

    import datlib
    with tempfile.TemporaryDirectory() as tmp:
        index = Path(tmp) / "corpus.idx"
        write_archive(index, corpus_items(HERE / "corpus"), data=Path(tmp) / "corpus.dat")
        # The loops take turns, so that a change in the machine's load falls on both.
        cpp, python = {}, []
        with datlib.Archive(index) as archive:
            entries = list(archive)
            for _ in range(args.repetitions):
                for name, ms in cpp_pass_ms(args.build / "bench" / "bench_read_all", index).items():
                    cpp.setdefault(name, []).append(ms)
                python.append(python_pass_ms(archive, entries))
    module = statistics.median(python)
    print(f"corpus archive: {len(entries)} items, {sum(e.size for e in entries) / 1e6:.1f} MB "
          f"as read; medians of {args.repetitions} turns")
    print(f"{'loop':<28}{'ms per pass':>12}{'module / loop':>15}")
    for name, times in cpp.items():
        ms = statistics.median(times)
        print(f"{'C++ ' + name:<28}{ms:>12.2f}{module / ms:>15.3f}")
    print(f"{'Python archive.read':<28}{module:>12.2f}")


if __name__ == "__main__":
    main()
