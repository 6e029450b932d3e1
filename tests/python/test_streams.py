"""Items as file objects and into buffers, archives from file objects, pack and add from iterables."""

import io
import os
import pathlib
from collections.abc import Callable, Iterator
from typing import Any

import pytest

import datlib
from conftest import write_archive

TEXT = b"".join(b"line %d of the item\n" % i for i in range(300)) + b"no newline at the end"
NOISE = os.urandom(5000)


@pytest.fixture
def packed(tmp_path):
    index = tmp_path / "items.idx"
    datlib.pack(index, {"docs\\text.txt": TEXT, "bin\\noise": NOISE, "empty": b""}, single=True)
    return index


# Each step runs on the item file and on io.BytesIO of the same bytes, which must agree.
STEPS: list[tuple[Any, ...]] = [("read", 5), ("tell",), ("read1", 3), ("seek", -4, io.SEEK_END), ("read",), ("read", 1),
         ("seek", 10), ("readline",), ("readline", 4), ("seek", 3, io.SEEK_CUR),
         ("readinto", 9), ("readlines",), ("seek", 10**6), ("read",), ("tell",),
         ("readinto", 2), ("seek", 0), ("read", -1), ("seek", 0), ("read", None)]


@pytest.mark.parametrize("name", ["docs\\text.txt", "bin\\noise", "empty"])
def test_an_item_file_reads_as_bytes_io_does(packed, name):
    with datlib.Archive(packed) as archive, archive.open(name) as item:
        oracle = io.BytesIO(archive.read(name))
        assert isinstance(item, io.BufferedIOBase) and item.name == name
        assert item.readable() and item.seekable() and not item.writable()
        for step in STEPS:
            results = []
            files: list[io.BufferedIOBase] = [item, oracle]
            for f in files:
                if step[0] == "readinto":
                    buffer = bytearray(step[1])
                    results.append((f.readinto(buffer), bytes(buffer)))
                else:
                    results.append(getattr(f, step[0])(*step[1:]))
            assert results[0] == results[1], step
        with pytest.raises(io.UnsupportedOperation):
            item.write(b"x")
        with pytest.raises(ValueError, match="negative seek"):
            item.seek(-1)


def test_an_item_file_outlives_its_archive_and_closes_as_io_does(packed):
    with datlib.Archive(packed) as archive:
        item = archive.open("DOCS/TEXT.TXT")
    assert archive.closed
    text = io.TextIOWrapper(item, encoding="ascii")  # the io stack takes it as a buffer
    assert text.readline() == "line 0 of the item\n"
    assert text.read() == TEXT.decode()[len("line 0 of the item\n"):]
    text.close()
    assert item.closed
    calls: list[Callable[[], object]] = [item.read, item.tell, lambda: item.seek(0),
                                         lambda: item.readinto(bytearray(1)), item.readline]
    for call in calls:
        with pytest.raises(ValueError, match="I/O operation on closed file"):
            call()


def test_open_decodes_at_once(tmp_path):
    index = tmp_path / "bad.idx"
    write_archive(index, [("a", "PKZP", b"\x00\x06" + bytes(40), 500)], data=tmp_path / "bad.dat")
    with datlib.Archive(index) as archive:
        with pytest.raises(datlib.ArchiveError) as raised:
            archive.open("a")
        assert raised.value.kind == "corrupt"
        with pytest.raises(KeyError):
            archive.open("missing")


def test_read_into_fills_the_start_of_a_buffer(packed):
    with datlib.Archive(packed) as archive:
        exact = bytearray(len(TEXT))
        assert archive.read_into("docs\\text.txt", exact) == len(TEXT) and exact == TEXT
        larger = bytearray(b"-" * (len(NOISE) + 10))
        assert archive.read_into(archive["bin\\noise"], memoryview(larger)) == len(NOISE)
        assert larger == NOISE + b"-" * 10
        assert archive.read_into("empty", bytearray()) == 0


@pytest.mark.parametrize("label,buffer,error,match", [
    ("bytes", b"x" * 6000, TypeError, "writable bytes-like object, not bytes"),
    ("not a buffer", [0] * 6000, TypeError, "not list"),
    ("too small", bytearray(4999), ValueError, "the item is 5000 bytes, the buffer holds 4999"),
    ("in pieces", memoryview(bytearray(12000))[::2], ValueError, "contiguous"),
])
def test_read_into_refusals(packed, label, buffer, error, match):
    with datlib.Archive(packed) as archive:
        with pytest.raises(error, match=match):
            archive.read_into("bin\\noise", buffer)


def test_archive_from_file_objects(packed):
    with datlib.Archive(packed) as by_path:
        expected = {e.name: by_path.read(e) for e in by_path}
    with open(packed, "rb") as f:
        f.seek(7)
        with datlib.Archive(f) as opened:
            assert f.tell() == 7  # the whole file was read, and its place kept
            assert opened.index_path == opened.data_path == str(packed) and opened.single_file
            assert {e.name: opened.read(e) for e in opened} == expected
    memory = io.BytesIO(packed.read_bytes())
    with datlib.Archive(memory) as opened:
        assert repr(memory) in repr(opened)
        assert {e.name: opened.read(e) for e in opened} == expected


def test_an_archive_from_a_file_object_names_it_and_cannot_change(tmp_path, packed):
    bad = tmp_path / "bad.idx"
    write_archive(bad, [("a", "PKZP", b"\x00\x06" + bytes(40), 500)])
    memory = io.BytesIO(bad.read_bytes())
    with datlib.Archive(memory) as opened, pytest.raises(datlib.ArchiveError) as raised:
        opened.read("a")
    assert str(raised.value).startswith(repr(memory) + ": a: ")

    before = packed.read_bytes()
    with open(packed, "rb") as f, datlib.Archive(f) as opened:
        for change in (lambda: opened.add({"new": b"x"}), lambda: opened.remove("empty"),
                       lambda: opened.rename("empty", "full")):
            with pytest.raises(ValueError, match="held in memory"):
                change()
    assert packed.read_bytes() == before


class Unseekable(io.RawIOBase):
    def readable(self):
        return True

    def readinto(self, buffer):
        return 0


@pytest.mark.parametrize("label,make,error,match", [
    ("text mode", lambda p: open(p, encoding="latin-1"), TypeError, "'rb'"),
    ("not seekable", lambda p: Unseekable(), ValueError, "not seekable"),
    ("a data path beside it", lambda p: (open(p, "rb"), p), ValueError, "data_path"),
    ("a two-file index", lambda p: open(p.parent / "two.idx", "rb"), FileNotFoundError,
     "nothing follows the index's table"),
])
def test_file_object_refusals(packed, label, make, error, match):
    datlib.pack(packed.parent / "two.idx", {"a": b"x"})
    made = make(packed)
    source, data_path = made if isinstance(made, tuple) else (made, None)
    with source, pytest.raises(error, match=match):
        datlib.Archive(source, data_path)


def test_pack_and_add_take_iterables_of_every_source(tmp_path):
    (tmp_path / "a.txt").write_bytes(TEXT)
    (tmp_path / "n.bin").write_bytes(NOISE)
    datlib.pack(tmp_path / "dict.idx", {"a": TEXT, "b": NOISE, "c": TEXT[:100], "d": b"",
                                        "e": NOISE[:70]})
    with open(tmp_path / "n.bin", "rb") as opened:
        def pairs():
            yield "a", str(tmp_path / "a.txt")
            yield "b", opened
            yield b"c", io.BytesIO(TEXT[:100])
            yield "d", pathlib.Path(tmp_path / "empty")
            yield "e", memoryview(NOISE)[:70]
        (tmp_path / "empty").write_bytes(b"")
        datlib.pack(tmp_path / "gen.idx", pairs(), jobs=3)
    for suffix in (".idx", ".dat"):
        assert (tmp_path / ("gen" + suffix)).read_bytes() == \
            (tmp_path / ("dict" + suffix)).read_bytes()

    with datlib.Archive(tmp_path / "gen.idx") as archive:
        archive.add(iter([("f", io.BytesIO(b"more")), ("g", io.BytesIO(b"and more"))]))
        archive.add([("a", b"new")], replace=True)
        assert [archive.read(n) for n in "abfg"] == [b"new", NOISE, b"more", b"and more"]


class Tracked(bytearray):
    """Counts the contents alive at once."""
    live = peak = 0

    def __init__(self, size):
        super().__init__(size)
        Tracked.live += 1
        Tracked.peak = max(Tracked.peak, Tracked.live)

    def __del__(self):
        Tracked.live -= 1


@pytest.mark.parametrize("writer", ["pack", "add"])
def test_a_generator_is_held_only_while_encoded(tmp_path, writer):
    count, size = 100, 1 << 20
    Tracked.live = Tracked.peak = 0
    items: Iterator[tuple[str, bytearray]] = ((f"item{i}", Tracked(size)) for i in range(count))
    if writer == "pack":
        datlib.pack(tmp_path / "g.idx", items, codec="store")
    else:
        datlib.pack(tmp_path / "g.idx", {"first": b"1"})
        with datlib.Archive(tmp_path / "g.idx") as archive:
            archive.add(items, codec="store")
    assert Tracked.live == 0
    # What pack() promises to hold: 64 MiB of contents, and the item that goes past it.
    assert 0 < Tracked.peak * size <= (64 << 20) + size
    with datlib.Archive(tmp_path / "g.idx") as archive:
        assert len(archive) == count + (writer == "add")


def failing_pairs():
    yield "a", b"1"
    raise RuntimeError("the source went away")


@pytest.mark.parametrize("label,make,error,match", [
    ("not iterable", lambda: 5, TypeError, "iterable of \\(name, contents\\) pairs, not int"),
    ("a str", lambda: "ab", TypeError, "not str"),
    ("no pair", lambda: [("a", b"1"), "b"], TypeError, "a \\(name, contents\\) pair, not 'b'"),
    ("a text file object", lambda: [("a", io.StringIO("text"))], TypeError,
     "gives bytes, not str"),
    ("the iterator's own error", failing_pairs, RuntimeError, "went away"),
    # Past the first chunk of items, still against every name before it.
    ("a name given twice", lambda: ((n, b"x") for n in [f"n{i}" for i in range(2000)] + ["N7"]),
     ValueError, 'given twice \\(as "n7" and "N7"\\)'),
])
@pytest.mark.parametrize("writer", ["pack", "add"])
def test_iterable_refusals_write_nothing(tmp_path, label, make, error, match, writer):
    index = tmp_path / "r.idx"
    files = make()
    if writer == "pack":
        with pytest.raises(error, match=match):
            datlib.pack(index, files)
        assert not list(tmp_path.iterdir())
        return
    datlib.pack(index, {"old": b"kept"})
    before = sorted((p.name, p.read_bytes()) for p in tmp_path.iterdir())
    with datlib.Archive(index) as archive:
        with pytest.raises(error, match=match):
            archive.add(files)
        assert [e.name for e in archive] == ["old"]
    assert sorted((p.name, p.read_bytes()) for p in tmp_path.iterdir()) == before


def test_add_refuses_a_mapping_name_already_there_before_reading_anything(tmp_path):
    class Watched(io.BytesIO):
        def read(self, size=-1):
            raise AssertionError("read before the names were checked")

    datlib.pack(tmp_path / "m.idx", {"old": b"kept"})
    with datlib.Archive(tmp_path / "m.idx") as archive:
        with pytest.raises(datlib.ArchiveError, match="OLD: already in the archive"):
            archive.add({"new": Watched(), "OLD": b"x"})
        assert [archive.read(e) for e in archive] == [b"kept"]
