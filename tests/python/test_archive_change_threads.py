"""Changes against other threads and Ctrl-C: reads go on, close() holds, nothing half done.

An item read from a named pipe holds a change at a known point: the writer's
worker waits in it until the test writes and closes the pipe.
"""

import errno
import os
import signal
import subprocess
import sys
import textwrap
import threading
import time

import pytest

import datlib

OLD = {"old.txt": b"the old archive " * 20, "other.bin": bytes(range(200))}


@pytest.fixture
def archive_path(tmp_path):
    index = tmp_path / "game.idx"
    datlib.pack(index, OLD)
    return index


def files_of(folder):
    return {p.name: p.read_bytes() for p in folder.iterdir()}


class Pipe:
    """A named pipe that a change reads as an item's file."""

    def __init__(self, path):
        self.path = path
        os.mkfifo(path)
        self.fd = -1

    def wait_for_reader(self, timeout=30):
        """Returns once the change has opened the pipe, and holds it there."""
        deadline = time.monotonic() + timeout
        while True:
            try:
                self.fd = os.open(self.path, os.O_WRONLY | os.O_NONBLOCK)
                return
            except OSError as error:
                if error.errno != errno.ENXIO or time.monotonic() > deadline:
                    raise
                time.sleep(0.01)

    def finish(self, data=b""):
        """Lets the change read 'data' and go on."""
        os.set_blocking(self.fd, True)
        os.write(self.fd, data)
        os.close(self.fd)
        self.fd = -1


class Change(threading.Thread):
    """Runs one change of an archive on its own thread; what it raised is kept."""

    def __init__(self, run):
        super().__init__(daemon=True)
        self.run_change, self.error = run, None
        self.start()

    def run(self):
        try:
            self.run_change()
        except Exception as error:  # handed to the test
            self.error = error

    def result(self):
        self.join(60)
        assert not self.is_alive(), "the change did not end"
        return self.error


def test_reads_go_on_while_add_runs(archive_path):
    pipe = Pipe(archive_path.parent / "piped")
    with datlib.Archive(archive_path) as archive:
        change = Change(lambda: archive.add({"piped.txt": str(pipe.path), "more.txt": b"more"}))
        pipe.wait_for_reader()
        assert archive.read("old.txt") == OLD["old.txt"]
        assert len(archive) == len(OLD) and not archive.closed
        pipe.finish(b"through the pipe")
        assert change.result() is None
        assert archive.read("piped.txt") == b"through the pipe"
        assert len(archive) == len(OLD) + 2


def test_close_during_add_writes_nothing_and_stays_closed(archive_path):
    before = files_of(archive_path.parent)
    pipe = Pipe(archive_path.parent / "piped")
    archive = datlib.Archive(archive_path)
    change = Change(lambda: archive.add({"piped.txt": str(pipe.path)}))
    pipe.wait_for_reader()
    archive.close()
    pipe.finish(b"never written")
    error = change.result()
    assert isinstance(error, ValueError) and "nothing written" in str(error)
    assert str(archive_path) in str(error)
    assert archive.closed
    with pytest.raises(ValueError, match="closed"):
        archive.read("old.txt")
    os.unlink(pipe.path)
    assert files_of(archive_path.parent) == before


def test_changes_from_two_threads_both_commit(archive_path):
    pipe = Pipe(archive_path.parent / "piped")
    with datlib.Archive(archive_path) as archive:
        first = Change(lambda: archive.add({"first.txt": str(pipe.path)}))
        pipe.wait_for_reader()
        second = Change(lambda: archive.add({"second.txt": b"second"}))
        time.sleep(0.1)  # the second change waits for the first; a commit now would lose it
        pipe.finish(b"first")
        assert first.result() is None and second.result() is None
        assert {e.name for e in archive} == set(OLD) | {"first.txt", "second.txt"}
        assert archive.read("first.txt") == b"first"


# The child packs tens of MB behind an item from the pipe, so that the signal comes while it
# encodes; whatever it would have written is far from done when the pipe ends.
CHILD = textwrap.dedent("""
    import sys
    import numpy
    import datlib
    mode, index, pipe = sys.argv[1:]
    noise = numpy.random.default_rng(5).integers(0, 16, 40_000_000, dtype=numpy.uint8)
    files = {"piped": pipe}
    files.update((f"part{i}", noise[i::8].tobytes()) for i in range(8))
    if mode == "pack":
        datlib.pack(index, files, jobs=1)
    else:
        with datlib.Archive(index) as archive:
            archive.add(files, jobs=1)
    print("committed")
""")


@pytest.mark.parametrize("mode", ["pack", "add"])
def test_ctrl_c_before_the_commit_keeps_the_old_archive(archive_path, mode):
    folder = archive_path.parent
    before = files_of(folder)
    pipe = Pipe(folder / "piped")
    child = subprocess.Popen([sys.executable, "-c", CHILD, mode, str(archive_path), str(pipe.path)],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                             env={**os.environ, "PYTHONPATH": os.pathsep.join(sys.path)})
    try:
        pipe.wait_for_reader(timeout=60)
        child.send_signal(signal.SIGINT)
        pipe.finish(b"piped")
        out, err = child.communicate(timeout=120)
    finally:
        child.kill()
    assert "KeyboardInterrupt" in err and "committed" not in out, err
    assert f"{archive_path}: stopped before the commit" in err
    os.unlink(pipe.path)
    assert files_of(folder) == before


@pytest.mark.skipif(not hasattr(os, "mkfifo"), reason="no FIFOs here")
def test_a_second_writer_fails_before_any_work_or_waits(archive_path, tmp_path):
    pipe = Pipe(tmp_path / "slow.fifo")
    first = datlib.Archive(archive_path)
    adding = Change(lambda: first.add({"slow.txt": pipe.path}))
    pipe.wait_for_reader()  # the first change holds the archive's writer lock now
    before = time.monotonic()
    with datlib.Archive(archive_path) as second:
        with pytest.raises(datlib.ArchiveError, match="another writer is changing it"):
            second.add({"never.txt": b"x"})
        with pytest.raises(ValueError, match="wait"):
            second.add({"never.txt": b"x"}, wait=float("nan"))
    with pytest.raises(datlib.ArchiveError, match="another writer is changing it"):
        datlib.pack(archive_path, {"never.txt": b"x"}, wait=0.1)
    assert time.monotonic() - before < 5, "refused at once, not at the commit"
    # pack holds no archive open while it waits, so the first change can commit meanwhile.
    waiting = Change(lambda: datlib.pack(archive_path, {"patient.txt": b"waited"},
                                         wait=float("inf")))
    time.sleep(0.2)
    assert waiting.is_alive(), "it waits for the first change"
    with datlib.Archive(archive_path) as archive:
        assert "slow.txt" not in archive
    pipe.finish(b"slowly")
    assert adding.result() is None
    first.close()
    assert waiting.result() is None
    with datlib.Archive(archive_path) as archive:
        assert {e.name: archive.read(e) for e in archive} == {"patient.txt": b"waited"}
