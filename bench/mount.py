#!/usr/bin/env python3
"""bench/mount.py DATX [--reps N] - datx mount against extract and tmpfs, as ratios.

Run as root (FUSE mounts) with /dev/shm as tmpfs. Three measurements, each side by
side with its peer in the same run, the repetitions interleaved, medians reported:

  read-all   every file of the benchmark corpus read once through a fresh mount
             (8 cat processes at once, each given every eighth file of the listing)
             against `datx extract` of the corpus into /dev/shm
  cached     a second read of one item already read through the mount (open, read
             all, close, many times) against the same bytes in a file on /dev/shm; with
             the default cache, which holds the whole corpus, and with --cache-size 4M
  find       `find MOUNT -type f | wc -l` on a fresh mount of 200,000 entries against
             the same tree on /dev/shm; then the mount's resident memory per entry
             beside an empty cache (from /proc/PID/status after the find)
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
CORPUS = os.path.join(HERE, "corpus")


def run(*argv, **kw):
    return subprocess.run(argv, check=True, capture_output=True, **kw)


class Mount:
    def __init__(self, datx, index, point, *options):
        self.point = point
        self.proc = subprocess.Popen([datx, "mount", index, point, "--foreground", *options])
        while not os.path.ismount(point):
            if self.proc.poll() is not None:
                sys.exit("datx mount ended")
            time.sleep(0.005)

    def rss_kib(self):
        with open(f"/proc/{self.proc.pid}/status") as f:
            return next(int(line.split()[1]) for line in f if line.startswith("VmRSS:"))

    def close(self):
        run("fusermount3", "-u", self.point)
        self.proc.wait()


def timed(fn):
    start = time.perf_counter()
    fn()
    return time.perf_counter() - start


def read_all(datx, work, reps):
    index = os.path.join(work, "corpus.idx")
    files = [os.path.join(CORPUS, n) for n in
             ("text.txt", "elf.bin", "sprites8.bmp", "photo24.bmp", "speech.wav", "small")]
    run(datx, "pack", index, *files, "--codec", "adpcm")
    point = os.path.join(work, "mnt")
    os.makedirs(point, exist_ok=True)
    listed = os.path.join(work, "listed")
    run(datx, "extract", index, "-C", listed)
    names = sorted(os.path.relpath(os.path.join(f, n), listed)
                   for f, _, files in os.walk(listed) for n in files)
    mount_t, extract_t = [], []
    for _ in range(reps):
        out = os.path.join(work, "out")
        shutil.rmtree(out, ignore_errors=True)
        extract_t.append(timed(lambda: run(datx, "extract", index, "-C", out)))
        m = Mount(datx, index, point)

        def cat_all():
            # Eight cat processes at once, each with every eighth file of the listing.
            names = sorted(os.path.relpath(os.path.join(f, n), point)
                           for f, _, files in os.walk(point) for n in files)
            cats = [subprocess.Popen(["cat", *names[k::8]], cwd=point, stdout=subprocess.DEVNULL)
                    for k in range(8)]
            if any(c.wait() != 0 for c in cats):
                sys.exit("cat failed")

        mount_t.append(timed(cat_all))
        m.close()
    return index, statistics.median(mount_t), statistics.median(extract_t)


def cached(datx, work, index, reps, *options, name="text.txt", loops=200):
    point = os.path.join(work, "mnt")
    plain = os.path.join("/dev/shm", f"datx-bench-{os.getpid()}.bin")
    m = Mount(datx, index, point, *options)
    try:
        through = os.path.join(point, name)
        with open(through, "rb") as f:
            data = f.read()  # decoded once, into the cache and the kernel's pages
        with open(plain, "wb") as f:
            f.write(data)

        def reads(path):
            def go():
                for _ in range(loops):
                    with open(path, "rb", buffering=0) as f:
                        while f.read(1 << 20):
                            pass
            return go

        mount_t, plain_t = [], []
        for _ in range(reps):
            mount_t.append(timed(reads(through)))
            plain_t.append(timed(reads(plain)))
    finally:
        m.close()
        os.unlink(plain)
    return len(data), statistics.median(mount_t) / loops, statistics.median(plain_t) / loops


def find_many(datx, work, reps, entries=200_000):
    top = tempfile.mkdtemp(prefix="datx-bench-tree-", dir="/dev/shm")
    try:
        for d in range(entries // 1000):
            folder = os.path.join(top, f"dir{d:03d}")
            os.mkdir(folder)
            for i in range(1000):
                with open(os.path.join(folder, f"f{i:04d}.txt"), "wb") as f:
                    f.write(b"%d.%d" % (d, i))
        index = os.path.join(work, "big.idx")
        run(datx, "pack", index, top, "--codec", "store")
        empty = os.path.join(work, "empty")
        os.mkdir(empty)
        with open(os.path.join(empty, "one.txt"), "wb") as f:
            f.write(b"1")
        small = os.path.join(work, "one.idx")
        run(datx, "pack", small, empty, "--codec", "store")
        point = os.path.join(work, "mnt")

        def count(path):
            return lambda: run("sh", "-c", 'find "$1" -type f | wc -l', "sh", path)

        mount_t, plain_t, warm_t, rss = [], [], [], []
        for _ in range(reps):
            m = Mount(datx, index, point)
            mount_t.append(timed(count(point)))
            warm_t.append(timed(count(point)))
            rss.append(m.rss_kib())
            m.close()
            plain_t.append(timed(count(top)))
        m = Mount(datx, small, point)
        run("find", point)
        base = m.rss_kib()
        m.close()
    finally:
        shutil.rmtree(top)
    per_entry = (statistics.median(rss) - base) * 1024 / entries
    return (statistics.median(mount_t), statistics.median(warm_t), statistics.median(plain_t),
            per_entry, statistics.median(rss), base)


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("datx")
    p.add_argument("--reps", type=int, default=5)
    a = p.parse_args()
    datx = os.path.abspath(a.datx)
    work = tempfile.mkdtemp(prefix="datx-bench-mount-", dir="/dev/shm")
    try:
        index, mount_t, extract_t = read_all(datx, work, a.reps)
        print(f"read-all: mount {mount_t * 1e3:.1f} ms, extract to /dev/shm "
              f"{extract_t * 1e3:.1f} ms: {mount_t / extract_t:.2f}x")
        # The corpus fits the default cache, so the kernel opens files alone; with a cache
        # smaller than the corpus each open asks the mount (and holds the item while open).
        for label, options in (("", ()), (", --cache-size 4M", ("--cache-size", "4M"))):
            size, mount_t, plain_t = cached(datx, work, index, a.reps, *options)
            print(f"cached{label}: {size} bytes, mount {mount_t * 1e6:.1f} us, /dev/shm file "
                  f"{plain_t * 1e6:.1f} us: {mount_t / plain_t:.2f}x")
        cold, warm, plain, per_entry, rss, base = find_many(datx, work, a.reps)
        print(f"find: 200,000 entries, mount {cold * 1e3:.0f} ms (again {warm * 1e3:.0f} ms), "
              f"/dev/shm {plain * 1e3:.0f} ms: {cold / plain:.2f}x (again {warm / plain:.2f}x)")
        print(f"memory: {rss} KiB resident after find, {base} KiB for one entry: "
              f"{per_entry:.0f} bytes per entry")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
