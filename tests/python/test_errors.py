"""ArchiveError as Python's own file errors: OSError fields, the built-in subclasses, ValueError."""

import contextlib
import errno
import os
import pickle

import pytest

import datlib
from conftest import write_archive


@contextlib.contextmanager
def refused_by_permissions(path):
    """'path' unreadable for the duration; root reads through modes, so it acts as nobody."""
    path.chmod(0)
    try:
        if os.geteuid() == 0:
            os.seteuid(65534)
        try:
            yield
        finally:
            if os.getuid() == 0:
                os.seteuid(0)
    finally:
        path.chmod(0o644)


def opened(index):
    with datlib.Archive(index):
        pass


@pytest.mark.parametrize("label,make,builtin,subclass,number,kind", [
    ("missing index", lambda d: d / "missing.idx", FileNotFoundError,
     datlib.ArchiveNotFoundError, errno.ENOENT, "not-found"),
    ("a folder", lambda d: (d / "folder.idx").mkdir() or d / "folder.idx", IsADirectoryError,
     datlib.ArchiveIsADirectoryError, errno.EISDIR, "io"),
    ("through a file", lambda d: (d / "file").touch() or d / "file" / "x.idx",
     NotADirectoryError, datlib.ArchiveNotADirectoryError, errno.ENOTDIR, "not-found"),
    # No system call fails here: the library looked for NAME.dat and found none.
    ("missing data file", lambda d: write_archive(d / "alone.idx", [("a", "0000", b"x", 1)],
                                                  data=d / "gone.dat") or d / "alone.idx",
     FileNotFoundError, datlib.ArchiveNotFoundError, errno.ENOENT, "not-found"),
])
def test_file_errors_are_the_builtin_subclasses(tmp_path, label, make, builtin, subclass, number,
                                                kind):
    index = make(tmp_path)
    with pytest.raises(builtin) as raised:
        opened(index)
    error = raised.value
    assert type(error) is subclass and isinstance(error, datlib.ArchiveError)
    assert error.errno == number and error.kind == kind
    assert error.filename == error.path == str(index)
    assert str(error) == f"{index}: {error.strerror}"


@pytest.mark.skipif(not hasattr(os, "seteuid"), reason="POSIX permissions")
def test_a_refused_permission_is_a_permission_error(tmp_path):
    index = tmp_path / "locked.idx"
    write_archive(index, [("a", "0000", b"x", 1)])
    with refused_by_permissions(index):
        with pytest.raises(PermissionError) as raised:
            opened(index)
    assert isinstance(raised.value, datlib.ArchiveError)
    assert raised.value.errno == errno.EACCES and raised.value.filename == str(index)
    opened(index)  # the permissions are back


def test_corrupt_data_is_an_archive_error_alone(tmp_path):
    index = tmp_path / "bad.idx"
    write_archive(index, [("a", "PKZP", b"\x00\x06" + bytes(40), 500)], data=tmp_path / "bad.dat")
    with datlib.Archive(index) as archive, pytest.raises(OSError) as raised:
        archive.read("a")
    error = raised.value
    assert type(error) is datlib.ArchiveError
    assert (error.kind, error.errno, error.entry) == ("corrupt", None, "a")
    assert error.filename == str(tmp_path / "bad.dat")
    assert str(error).startswith(f"{tmp_path / 'bad.dat'}: a: ")
    assert error.strerror.startswith("a: ")


@pytest.mark.parametrize("label,call,kind,message", [
    ("a name outside the code page", lambda d: datlib.pack(d / "n.idx", {"\u4e00": b"x"}),
     "invalid-name", r"U\+4E00"),
    ("a name given twice", lambda d: datlib.pack(d / "n.idx", {"a": b"1", "A": b"2"}),
     "invalid-name", "given twice"),
    ("a name too long", lambda d: datlib.pack(d / "n.idx", {"x" * 64: b"1"}), "invalid-name",
     "63"),
    ("no WAV file for adpcm", lambda d: datlib.pack(d / "n.idx", {"s": b"noise"}, codec="adpcm"),
     "invalid-argument", "not a PCM WAV file"),
])
def test_refused_values_are_value_errors(tmp_path, label, call, kind, message):
    with pytest.raises(ValueError, match=message) as raised:
        call(tmp_path)
    assert isinstance(raised.value, datlib.ArchiveError) and raised.value.kind == kind
    assert not list(tmp_path.iterdir())


def test_errors_survive_pickling(tmp_path):
    with pytest.raises(datlib.ArchiveError) as raised:
        opened(tmp_path / "missing.idx")
    copy = pickle.loads(pickle.dumps(raised.value))
    assert type(copy) is datlib.ArchiveNotFoundError
    assert str(copy) == str(raised.value)
    assert (copy.kind, copy.errno, copy.filename, copy.entry) == (
        "not-found", errno.ENOENT, str(tmp_path / "missing.idx"), None)


@pytest.mark.parametrize("label,change", [
    ("remove", lambda a: a.remove("nothing.txt")),
    ("remove among names that are there", lambda a: a.remove(["a", "nothing.txt"])),
    ("rename", lambda a: a.rename("nothing.txt", "b")),
])
def test_a_missing_item_is_a_key_error(tmp_path, label, change):
    index = tmp_path / "k.idx"
    datlib.pack(index, {"a": b"x"})
    with datlib.Archive(index) as archive:
        with pytest.raises(KeyError) as raised:
            change(archive)
        error = raised.value
        assert type(error) is datlib.ArchiveKeyError and isinstance(error, datlib.ArchiveError)
        assert (error.kind, error.entry, error.errno) == ("not-found", "nothing.txt", None)
        assert str(error).startswith(f"{index}: ") and "nothing.txt" in str(error)
        assert [e.name for e in archive] == ["a"]
    copy = pickle.loads(pickle.dumps(error))
    assert type(copy) is datlib.ArchiveKeyError and str(copy) == str(error)
