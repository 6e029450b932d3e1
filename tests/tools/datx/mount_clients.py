"""datx mount, read by programs that know nothing of archives.

Each test mounts a real archive on a folder of its own and reads it with
ls, find, cp, diff, sha256sum, ImageMagick's identify, Python's wave and
getfattr, comparing what they see with what `datx extract` writes. Run by
ctest as root (DATX names the binary); where /dev/fuse or fusermount3 is
missing every test says so and skips.
"""
import atexit
import contextlib
import errno
import hashlib
import json
import os
import random
import shutil
import signal
import struct
import subprocess
import tempfile
import time
import wave

import pytest

DATX = os.environ.get("DATX", "datx")
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
# A copy: a mount holds its archive's data file under the shared lock, which would refuse the
# C exports that other tests run on the demo archive at the same time.
_DEMO_DIR = tempfile.mkdtemp(prefix="datx-mount-demo-")
atexit.register(shutil.rmtree, _DEMO_DIR, True)
for _name in ("demo.idx", "demo.dat"):
    shutil.copy2(os.path.join(ROOT, "demo", _name), _DEMO_DIR)
DEMO = os.path.join(_DEMO_DIR, "demo.idx")
CORPUS = os.path.join(ROOT, "bench", "corpus")

pytestmark = [
    pytest.mark.skipif(not os.path.exists("/dev/fuse"), reason="no /dev/fuse: FUSE cannot mount here"),
    pytest.mark.skipif(os.path.exists("/dev/fuse") and not os.access("/dev/fuse", os.R_OK | os.W_OK),
                       reason="/dev/fuse is there but this user may not open it"),
    pytest.mark.skipif(shutil.which("fusermount3") is None, reason="no fusermount3 (Debian fuse3)"),
]


def datx(*args, check=True, **kw):
    return subprocess.run([DATX, *args], capture_output=True, text=True, check=check, **kw)


def wait_for(predicate, what, seconds=60):
    deadline = time.monotonic() + seconds
    while not predicate():
        if time.monotonic() > deadline:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(0.02)


def daemon_of(point):
    """The pid of the datx process serving 'point' (found by its command line), or None."""
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                argv = f.read().split(b"\0")
        except OSError:
            continue
        if b"mount" in argv and point.encode() in argv:
            return int(pid)
    return None


class Mount:
    """A mount served by `datx mount --foreground` in a child, its standard error kept."""

    def __init__(self, tmp, index, *options):
        self.point = tempfile.mkdtemp(prefix="mnt-", dir=tmp)
        self.err = open(os.path.join(tmp, os.path.basename(self.point) + ".err"), "w+")
        self.proc = subprocess.Popen([DATX, "mount", index, self.point, "--foreground", *options],
                                     stderr=self.err)
        wait_for(lambda: os.path.ismount(self.point) or self.proc.poll() is not None, "the mount")
        assert self.proc.poll() is None, "datx mount ended: " + self.stderr()

    def stderr(self):
        self.err.flush()
        self.err.seek(0)
        return self.err.read()

    def close(self):
        subprocess.run(["fusermount3", "-u", self.point], capture_output=True)
        try:
            assert self.proc.wait(timeout=60) == 0, self.stderr()
        finally:
            if self.proc.poll() is None:
                self.proc.kill()
                self.proc.wait()
            self.err.close()
        assert not os.path.ismount(self.point)
        os.rmdir(self.point)


@contextlib.contextmanager
def mounted(tmp, index, *options):
    m = Mount(str(tmp), index, *options)
    try:
        yield m
    finally:
        m.close()


def extracted(tmp, index, *options):
    out = os.path.join(str(tmp), "extract-" + "-".join(o.strip("-") for o in options))
    r = datx("extract", index, "-C", out, *options, check=False)
    assert r.returncode in (0, 1), r.stderr
    return out


def hashes(top):
    """relative path -> (sha256, size from stat) of every file under 'top', by os.walk."""
    out = {}
    for folder, _, files in os.walk(top):
        for name in files:
            path = os.path.join(folder, name)
            with open(path, "rb") as f:
                data = f.read()
            assert os.stat(path).st_size == len(data), path
            out[os.path.relpath(path, top)] = (hashlib.sha256(data).hexdigest(), len(data))
    return out


# The mount's memory beside its cache: the program and libraries, and per entry the library's
# index and entries and the tree (README.md: "datx mount").
BASE_RESIDENT = 16 << 20
BYTES_PER_ENTRY = 400


def resident_bytes(pid):
    with open(f"/proc/{pid}/status") as f:
        return next(int(line.split()[1]) for line in f if line.startswith("VmRSS:")) * 1024


def write_index(idx, dat, items):
    """A two-file archive of (name bytes, codec, content) in the order given."""
    entries, data, offset = [], [], 0
    for name, codec, content in items:
        entries.append(name.ljust(64, b"\0") + codec +
                       struct.pack("<iII", offset, len(content), len(content)))
        data.append(content)
        offset += len(content)
    with open(idx, "wb") as f:
        f.write(struct.pack("<i16si4sI", 32, b"", len(items), b"", 0) + b"".join(entries))
    with open(dat, "wb") as f:
        f.write(b"".join(data))


@pytest.fixture(scope="module")
def corpus(tmp_path_factory):
    """The benchmark corpus packed: "PKZP" and "0000" items, BMPs, and speech as "ADPC"."""
    top = tmp_path_factory.mktemp("corpus")
    idx = str(top / "corpus.idx")
    files = [os.path.join(CORPUS, n) for n in
             ("text.txt", "elf.bin", "sprites8.bmp", "photo24.bmp", "speech.wav", "small")]
    datx("pack", idx, *files, "--codec", "adpcm")
    return idx


@pytest.mark.parametrize("which,options", [("demo", ()), ("demo", ("--raw",)), ("corpus", ())])
def test_the_tree_is_what_extract_writes(tmp_path, corpus, which, options):
    index = DEMO if which == "demo" else corpus
    want = extracted(tmp_path, index, *options)
    with mounted(tmp_path, index, *options) as m:
        copy = str(tmp_path / "copy")
        subprocess.run(["cp", "-r", m.point, copy], check=True)
        listings = [subprocess.run(["ls", "-R", "."], cwd=top, capture_output=True, text=True,
                                   check=True).stdout for top in (m.point, want)]
        walked = hashes(m.point)
        archive_time = os.stat(index).st_mtime_ns
        for folder, dirs, files in os.walk(m.point):
            for name in [folder] + [os.path.join(folder, n) for n in dirs + files]:
                st = os.stat(name)
                assert st.st_mtime_ns == archive_time, name
                assert st.st_mode & 0o222 == 0, name
    diff = subprocess.run(["diff", "-r", copy, want], capture_output=True, text=True)
    assert diff.returncode == 0, diff.stdout + diff.stderr
    assert listings[0] == listings[1]
    assert walked == hashes(want)
    assert len(walked) == len(json.loads(datx("list", index, "--json").stdout)["entries"])


def test_images_and_sound_open_in_their_programs(tmp_path, corpus):
    with mounted(tmp_path, corpus, "--rate", "11025") as m:
        files = [os.path.join(f, n) for f, _, names in os.walk(m.point) for n in names]
        bmps = [p for p in files if p.endswith(".bmp")]
        wavs = [p for p in files if p.endswith(".wav")]
        assert len(bmps) == 2 and len(wavs) == 1
        for p in bmps:
            r = subprocess.run(["identify", p], capture_output=True, text=True)
            assert r.returncode == 0 and " BMP" in r.stdout, r.stdout + r.stderr
        with wave.open(wavs[0]) as w:
            assert (w.getnchannels(), w.getsampwidth(), w.getframerate()) == (1, 2, 11025)
            assert w.getnframes() == 500000 == len(w.readframes(w.getnframes())) // 2
        assert subprocess.run(["identify", os.path.join(m.point, "SPRITES8.BMP")],
                              capture_output=True).returncode == 0


def test_names_open_in_any_case_and_list_as_stored(tmp_path):
    with mounted(tmp_path, DEMO) as m:
        assert sorted(os.listdir(os.path.join(m.point, "ART"))) == ["photo24.bmp", "sprites8.bmp"]
        with open(os.path.join(m.point, "art", "sprites8.bmp"), "rb") as f:
            stored = f.read()
        for spelling in ("ART/SPRITES8.BMP", "Art/Sprites8.Bmp", "art/sprites8.BMP"):
            r = subprocess.run(["cat", os.path.join(m.point, spelling)], capture_output=True)
            assert r.returncode == 0 and r.stdout == stored, spelling
        for missing in ("art/sprites9.bmp", "nothing/here", "art/sprites8.bmp/x"):
            assert not os.path.exists(os.path.join(m.point, missing))


def test_attributes_name_codec_size_and_offset(tmp_path):
    entries = json.loads(datx("list", DEMO, "--json").stdout)["entries"]
    with mounted(tmp_path, DEMO) as m:
        r = subprocess.run(["getfattr", "-R", "-d", "-m", "-", "--absolute-names", m.point],
                           capture_output=True, text=True, check=True)
    seen = {}
    for block in r.stdout.strip().split("\n\n"):
        lines = block.splitlines()
        path = os.path.relpath(lines[0].removeprefix("# file: "), m.point)
        seen[path] = dict(line.split("=", 1) for line in lines[1:])
    want = {}
    for e in entries:
        path = e["name"].replace("\\", "/")
        path += ".wav" if e["codec"] == "ADPC" and not path.endswith(".wav") else ""
        want[path] = {"user.datlib.codec": '"%s"' % e["codec"],
                      "user.datlib.offset": '"%d"' % e["offset"],
                      "user.datlib.packed_size": '"%d"' % e["packedSize"]}
    assert seen == want  # folders have none


def test_every_change_fails_read_only(tmp_path):
    with mounted(tmp_path, DEMO) as m:
        f = os.path.join(m.point, "docs", "about.txt")
        before = open(f, "rb").read()
        changes = {
            "write": lambda: open(f, "r+b"),
            "append": lambda: open(f, "ab"),
            "create": lambda: open(os.path.join(m.point, "new.txt"), "wb"),
            "truncate": lambda: os.truncate(f, 0),
            "chmod": lambda: os.chmod(f, 0o666),
            "rename": lambda: os.rename(f, f + ".old"),
            "unlink": lambda: os.unlink(f),
            "mkdir": lambda: os.mkdir(os.path.join(m.point, "new")),
            "rmdir": lambda: os.rmdir(os.path.join(m.point, "bin")),
            "symlink": lambda: os.symlink("x", os.path.join(m.point, "link")),
            "setxattr": lambda: os.setxattr(f, "user.datlib.codec", b"0000"),
        }
        for what, change in changes.items():
            with pytest.raises(OSError) as e:
                change()
            assert e.value.errno == errno.EROFS, what
        assert open(f, "rb").read() == before


def test_unsafe_names_left_out_and_clashes_won_by_the_first(tmp_path):
    idx, dat = str(tmp_path / "evil.idx"), str(tmp_path / "evil.dat")
    write_index(idx, dat, [
        (b"good\\file.txt", b"0000", b"good"),
        (b"..\\escape.txt", b"0000", b"x"),
        (b"deep\\..\\..\\escape.txt", b"0000", b"x"),
        (b"C:\\drive.txt", b"0000", b"x"),
        (b"CON", b"0000", b"x"),
        (b"ctl\x07bell", b"0000", b"x"),
        (b"Clash\\A.txt", b"0000", b"first"),
        (b"clash\\a.txt", b"0000", b"second"),
        (b"x", b"0000", b"file x"),
        (b"x\\y", b"0000", b"under x"),
    ])
    want = extracted(tmp_path, idx)
    with mounted(tmp_path, idx) as m:
        copy = str(tmp_path / "copy")
        subprocess.run(["cp", "-r", m.point, copy], check=True)
        assert open(os.path.join(m.point, "CLASH", "a.txt"), "rb").read() == b"first"
        assert sorted(os.listdir(m.point)) == ["Clash", "good", "x"]
        err = m.stderr()
    diff = subprocess.run(["diff", "-r", copy, want], capture_output=True, text=True)
    assert diff.returncode == 0, diff.stdout + diff.stderr
    refused = [line for line in err.splitlines() if "extract refuses" in line]
    assert len(refused) == 1, err
    for name in ("..\\escape.txt", "deep\\..\\..\\escape.txt", "C:\\drive.txt", "CON",
                 "ctl\\x07bell"):
        assert name in refused[0], name
    assert "clash\\a.txt: left out" in err and "Clash\\A.txt" in err, err
    assert "x\\y: left out" in err, err


def corrupt_archive(tmp_path):
    """a.txt's "PKZP" stream damaged, b.txt and c.bin whole."""
    src = tmp_path / "src"
    src.mkdir()
    (src / "a.txt").write_text(" ".join(str(i) for i in range(3000)))
    (src / "b.txt").write_text("hello world " * 300)
    (src / "c.bin").write_bytes(bytes(range(256)) * 4)
    idx = str(tmp_path / "bad.idx")
    datx("pack", idx, str(src / "a.txt"), str(src / "b.txt"), str(src / "c.bin"), "--codec", "pkzp")
    entry = next(e for e in json.loads(datx("list", idx, "--json").stdout)["entries"]
                 if e["name"] == "a.txt")
    with open(str(tmp_path / "bad.dat"), "r+b") as f:
        f.seek(entry["offset"] + 40)
        f.write(b"\xff" * 64)
    return idx, src


def test_an_item_that_does_not_decode_fails_alone(tmp_path):
    idx, src = corrupt_archive(tmp_path)
    with mounted(tmp_path, idx) as m:
        for _ in range(2):  # the failure is kept, and said once
            with pytest.raises(OSError) as e:
                open(os.path.join(m.point, "a.txt"), "rb").read()
            assert e.value.errno == errno.EIO
        assert os.stat(os.path.join(m.point, "a.txt")).st_size == len((src / "a.txt").read_bytes())
        for name in ("b.txt", "c.bin"):
            assert open(os.path.join(m.point, name), "rb").read() == (src / name).read_bytes()
        err = m.stderr()
    assert err.count("a.txt: corrupt PKZP stream") == 1, err


def test_sixteen_readers_at_once(tmp_path, corpus):
    want = hashes(extracted(tmp_path, corpus))
    with mounted(tmp_path, corpus, "--cache-size", "4M") as m:
        names = sorted(want)
        readers = []
        for seed in range(16):
            order = names[:]
            random.Random(seed).shuffle(order)
            readers.append(subprocess.Popen(["sha256sum", *order], cwd=m.point,
                                            stdout=subprocess.PIPE, text=True))
        outputs = [r.communicate()[0] for r in readers]
        assert all(r.returncode == 0 for r in readers)
    for out in outputs:
        got = dict(reversed(line.split("  ", 1)) for line in out.splitlines())
        assert got == {n: h for n, (h, _) in want.items()}


def test_background_mount_holds_the_archive_until_sigterm(tmp_path):
    idx, src = corrupt_archive(tmp_path)
    point = tempfile.mkdtemp(prefix="mnt-", dir=str(tmp_path))
    log = str(tmp_path / "mount.log")
    r = datx("mount", idx, point, "--log", log, check=False)
    try:
        assert r.returncode == 0, r.stderr
        assert os.path.ismount(point)  # at once, as a script's next line needs it
        pid = daemon_of(point)
        assert pid is not None
        assert open(os.path.join(point, "b.txt"), "rb").read() == (src / "b.txt").read_bytes()
        with pytest.raises(OSError) as e:
            open(os.path.join(point, "a.txt"), "rb").read()
        assert e.value.errno == errno.EIO
        # The archive is held as a reader holds it: a writer is refused.
        (tmp_path / "new.txt").write_text("new")
        add = datx("add", idx, str(tmp_path / "new.txt"), check=False)
        assert add.returncode == 1 and "bad.dat" in add.stderr, add.stderr
        os.kill(pid, signal.SIGTERM)
        wait_for(lambda: daemon_of(point) is None, "the mount's process to end")
        assert not os.path.ismount(point)
    finally:
        if os.path.ismount(point):
            subprocess.run(["fusermount3", "-u", point])
    with open(log) as f:
        assert "a.txt: corrupt PKZP stream" in f.read()
    assert datx("add", idx, str(tmp_path / "new.txt"), check=False).returncode == 0


def test_two_hundred_thousand_entries(tmp_path):
    # Written here rather than packed from 200,000 files, which takes minutes under the
    # sanitizers; the names differ only in digits, so sorted() is the library's order too,
    # and verify checks it.
    items, paths = [], []
    for d in range(200):
        for i in range(1000):
            items.append((b"dir%03d\\f%04d.txt" % (d, i), b"0000", b"%d.%d" % (d, i)))
            paths.append(f"dir{d:03d}/f{i:04d}.txt")
    idx = str(tmp_path / "big.idx")
    write_index(idx, str(tmp_path / "big.dat"), items)
    datx("verify", idx)
    with mounted(tmp_path, idx) as m:
        found = subprocess.run(["find", m.point, "-type", "f"], capture_output=True, text=True,
                               check=True).stdout.splitlines()
        assert sorted(os.path.relpath(p, m.point) for p in found) == sorted(paths)
        for d, i in ((0, 0), (123, 456), (199, 999)):
            path = os.path.join(m.point, f"DIR{d:03d}", f"F{i:04d}.TXT")
            assert open(path, "rb").read() == b"%d.%d" % (d, i)
        if not os.environ.get("DATX_SANITIZED"):  # the sanitizers' own memory would count
            rss = resident_bytes(m.proc.pid)
            assert rss < BASE_RESIDENT + BYTES_PER_ENTRY * len(paths), rss
