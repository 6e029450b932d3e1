"""What the module takes for paths, names and options, and what it says when it refuses them."""
# The calls below pass wrong types on purpose.
# mypy: disable-error-code="arg-type"

import os
import pathlib
import shutil

import pytest

import datlib
from conftest import write_archive


@pytest.fixture
def archive(demo_index, tmp_path):
    """The demo archive, copied: a refusal that failed would change it."""
    for suffix in (".idx", ".dat"):
        shutil.copy(demo_index.with_suffix(suffix), tmp_path)
    with datlib.Archive(tmp_path / demo_index.name) as opened:
        yield opened


# Each call with the exception it raises and words its message must hold.
REFUSALS = [
    ("NUL in the index path", lambda a, d: datlib.Archive(str(d) + "\0.idx"), ValueError,
     "index_path: embedded null byte"),
    ("NUL in bytes", lambda a, d: datlib.Archive(os.fsencode(d) + b"\0"), ValueError, "null"),
    ("NUL in the data path", lambda a, d: datlib.Archive(d, a.data_path + "\0x"), ValueError,
     "data_path: embedded null byte"),
    ("None as the index", lambda a, d: datlib.Archive(None), TypeError,
     "index_path: expected str, bytes or os.PathLike, not NoneType"),
    ("an int as the data path", lambda a, d: datlib.Archive(d, 3), TypeError, "data_path.*int"),
    ("a lone surrogate in a path", lambda a, d: datlib.Archive("\ud800.idx"), UnicodeEncodeError,
     "surrogates"),
    ("None as a name", lambda a, d: a[None], TypeError, "str, bytes or an Entry, not NoneType"),
    ("a float as a name", lambda a, d: a.read(1.5), TypeError, "not float"),
    ("a lone surrogate as a name", lambda a, d: a["docs\\\udcff"], KeyError, "udcff"),
    ("None as a pattern", lambda a, d: a.glob(None), TypeError, "str or bytes, not NoneType"),
    ("compare None", lambda a, d: datlib.compare_names(None, "a"), TypeError, "NoneType"),
    ("compare across a NUL", lambda a, d: datlib.compare_names("a\0x", "a"), ValueError, "NUL"),
    ("compare a lone surrogate", lambda a, d: datlib.compare_names("\udcff", "a"), ValueError,
     "1252"),
    ("a count past 4 GiB", lambda a, d: datlib.adpcm.decode(bytes(20), 2**63), ValueError,
     "more than 4 GiB"),
    ("a float dictionary", lambda a, d: datlib.dcl.compress(b"x", dictionary=1024.0), TypeError,
     "dictionary must be 1024, 2048, 4096 or None, not float"),
    ("a huge dictionary", lambda a, d: datlib.dcl.compress(b"x", dictionary=2**70), ValueError,
     "dictionary"),
    ("a huge mode", lambda a, d: datlib.dcl.compress(b"x", mode=2**70), ValueError, "mode"),
    ("None as the mode", lambda a, d: datlib.dcl.compress(b"x", mode=None), TypeError, "mode"),
    ("a lone surrogate as the mode", lambda a, d: datlib.dcl.compress(b"x", mode="\udcff"),
     ValueError, "mode"),
    ("remove None", lambda a, d: a.remove([None]), TypeError, "str or bytes, not NoneType"),
    ("rename to an int", lambda a, d: a.rename("docs\\about.txt", 5), TypeError, "not int"),
]


@pytest.mark.parametrize("label,call,error,match", REFUSALS, ids=[r[0] for r in REFUSALS])
def test_refusals(archive, label, call, error, match):
    with pytest.raises(error, match=match):
        call(archive, archive.index_path)


PACK_REFUSALS = [
    ("None as a name", {None: b"x"}, TypeError, "item name must be str or bytes, not NoneType"),
    ("an int as contents", {"a": 5}, TypeError, "a: the contents must be bytes-like or a path"),
    ("NUL in a source path", {"a": "/tmp/x\0y"}, ValueError, "a: embedded null byte"),
    ("NUL in a name", {"a\0b": b"x"}, datlib.ArchiveError, r"a\\x00b: name holds a NUL"),
    ("a file name that is no UTF-8", {"caf\udce9": b"x"}, datlib.ArchiveError,
     r"caf\\udce9.*U\+DCE9"),
]


@pytest.mark.parametrize("label,files,error,match", PACK_REFUSALS,
                         ids=[r[0] for r in PACK_REFUSALS])
def test_pack_refusals(tmp_path, label, files, error, match):
    with pytest.raises(error, match=match):
        datlib.pack(tmp_path / "x.idx", files)
    assert list(tmp_path.iterdir()) == []


def test_pack_refuses_a_nul_in_its_path(tmp_path):
    with pytest.raises(ValueError, match="index_path: embedded null byte"):
        datlib.pack(str(tmp_path / "x\0.idx"), {"a": b"x"})
    assert list(tmp_path.iterdir()) == []


@pytest.mark.parametrize("key", ["nothing\\here.txt", b"nothing", "\u0416"], ids=repr)
def test_key_error_carries_the_name(archive, key):
    with pytest.raises(KeyError) as raised:
        archive.read(key)
    assert raised.value.args == (key,)
    assert str(raised.value) == repr(key)


def test_nul_selects_nothing(archive):
    assert archive["docs\\about.txt"]  # what the names below would be cut to
    for name in ("docs\\about.txt\0zzz", "docs\\*\0"):
        assert name not in archive
        assert archive.glob(name) == []
    assert archive.glob("docs\\about.txt")


def test_paths_that_are_no_utf8(tmp_path):
    """A file name as os.listdir() gives it, in every form open() takes."""
    folder = os.fsencode(tmp_path)
    index = folder + b"/caf\xe9.idx"
    datlib.pack(index, {"a": b"contents"})  # bytes, as open() takes them
    assert sorted(os.listdir(folder)) == [b"caf\xe9.dat", b"caf\xe9.idx"]
    listed = tmp_path / "caf\udce9.idx"
    assert listed.name in os.listdir(tmp_path)
    for form in (index, str(listed), listed):
        with datlib.Archive(form) as opened:
            assert opened.index_path == str(listed)
            assert opened.data_path == str(tmp_path / "caf\udce9.dat")
            assert "caf\\xE9.idx" in repr(opened)
            assert opened.read("a") == b"contents"
    with datlib.Archive(listed, folder + b"/caf\xe9.dat") as opened:
        assert opened.read("a") == b"contents"

    class BytesPath:  # os.PathLike whose path is bytes: a file to read, not contents
        def __fspath__(self):
            return folder + b"/caf\xe9.dat"

    datlib.pack(tmp_path / "copy.idx", {"b": BytesPath(), "c": str(tmp_path / "caf\udce9.dat")})
    with datlib.Archive(tmp_path / "copy.idx") as opened:
        assert opened.read("b") == opened.read("c") == (tmp_path / "caf\udce9.dat").read_bytes()

    missing = tmp_path / "gone\udcff.idx"
    with pytest.raises(datlib.ArchiveError) as raised:
        datlib.Archive(missing)
    assert raised.value.path == str(missing)  # open() finds the same file again
    message = str(raised.value)
    assert "gone\\xFF.idx" in message
    message.encode("utf-8")  # printable as it is


def test_pack_takes_bytes_and_path_like_index_paths(tmp_path):
    datlib.pack(os.fsencode(tmp_path / "b.IDX"), {"x": b"1"})
    datlib.pack(pathlib.PurePath(tmp_path / "p.idx"), {"x": b"2"})
    assert {p.name for p in tmp_path.iterdir()} == {"b.IDX", "b.DAT", "p.idx", "p.dat"}
    with pytest.raises(ValueError, match="single=True"):
        datlib.pack(os.fsencode(tmp_path / "b.arc"), {"x": b"1"})


def test_error_messages_are_whole(tmp_path):
    index = tmp_path / "a.idx"
    write_archive(index, [("a", "0000", b"x", 1)], data=tmp_path / "a.dat")
    with datlib.Archive(index) as opened:
        with pytest.raises(datlib.ArchiveError) as raised:
            opened.add({b"new\0name": b"x"})
    assert raised.value.kind == "invalid-name"
    assert str(raised.value).endswith("new\\x00name: name holds a NUL byte")
    assert raised.value.entry == "new\0name"


@pytest.mark.parametrize("args,error", [((None,), TypeError), (("missing.idx",), datlib.ArchiveError),
                                        (("x\0.idx",), ValueError)])
def test_a_failed_open_leaves_a_closed_archive(tmp_path, args, error):
    """The traceback keeps the object that was being made (pytest and debuggers show it)."""
    with pytest.raises(error) as raised:
        datlib.Archive(*(tmp_path / a if isinstance(a, str) else a for a in args))
    tb = raised.tb
    while not isinstance(tb.tb_frame.f_locals.get("self"), datlib.Archive):
        assert tb.tb_next is not None, "no frame of the Archive being made"
        tb = tb.tb_next
    made = tb.tb_frame.f_locals["self"]
    assert made.closed and repr(made).endswith(" closed>")
    with pytest.raises(ValueError, match="closed"):
        made.read("a")


# Stored names with what reprs and messages show for them: what a terminal would act on, and
# the five bytes code page 1252 leaves without a character, as \xNN.
SHOWN_NAMES = [
    (b"a\x1b[31mRED", "a\\x1B[31mRED"),
    (b"del\x7f", "del\\x7F"),
    (b"five\x81\x8d\x8f\x90\x9d", "five\\x81\\x8D\\x8F\\x90\\x9D"),
    (b"lit\\x1b", "lit\\x5Cx1b"),  # the text of an escape, told from the escape
    (b"sub\\x41.txt", "sub\\x41.txt"),
    (b"caf\xe9", "caf\u00e9"),
]


@pytest.mark.parametrize("raw,shown", SHOWN_NAMES, ids=[s for _, s in SHOWN_NAMES])
def test_reprs_and_messages_show_names_escaped(tmp_path, raw, shown):
    folder = tmp_path / "d\udce9\x1b"  # b"d\xe9\x1b", no UTF-8
    folder.mkdir()
    index = folder / "a.idx"
    # Offset 1000 lies past the one-file archive's end: reading it fails, naming the item.
    write_archive(index, [(raw, "0000", b"x", 1, 1000), (b"ok", "0000", b"y", 1)])
    with datlib.Archive(index) as opened:
        assert repr(opened).startswith("<datlib.Archive '")
        assert "d\\xE9\\x1B/a.idx' 2 items>" in repr(opened)
        entry = opened[raw]
        assert repr(entry).startswith(f"<datlib.Entry '{shown}' 0000 ")
        with pytest.raises(datlib.ArchiveError) as raised:
            opened.read(raw)
        assert raised.value.kind == "truncated"
        assert str(raised.value).startswith(f"{os.fsdecode(tmp_path)}/d\\xE9\\x1B/a.idx: {shown}: ")
        with pytest.raises(datlib.ArchiveError, match="not-a-sound|neither") as raised:
            opened.sound("ok")
        assert "d\\xE9\\x1B/a.idx: ok: neither" in str(raised.value)
    for text in (repr(entry), str(raised.value)):
        assert "\x1b" not in text and "\x7f" not in text
