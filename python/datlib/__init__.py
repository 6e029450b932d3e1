"""Read, decode and build datlib archives.

An archive is an index file (a header and a table of 80-byte entries sorted by
name) and a data file holding each item's stored bytes. Items come back as the
host would get them: "PKZP" streams expanded, "ADPC" sound as 16-bit PCM, BMP
images as packed DIBs, everything else as stored.

    with datlib.Archive("game.idx") as archive:      # finds game.dat
        for entry in archive.glob("sound\\*"):
            samples = archive.sound(entry)          # numpy int16
        archive.image("art\\logo.bmp").save("logo.png")

Names are code page 1252 in the archive and str here; lookups follow the
library's own comparison, so "DOCS\\About.txt" finds "docs\\about.txt".
Paths are str, bytes or os.PathLike, as open() takes them, and come back as
os.fsdecode() gives them.
"""

import io as _io
import operator as _operator
import os as _os
import wave as _wave

import dataclasses as _dataclasses

from ._datlib import (DEFAULT_RATE, ArchiveError, ArchiveIsADirectoryError, ArchiveKeyError,
                      ArchiveNotADirectoryError, ArchiveNotFoundError, ArchivePermissionError,
                      ArchiveValueError, Entry, _Archive, __version__, _archive_error,
                      _data_file_for, _pack, _show_name, _show_path, _wav_image, compare_names)
from . import adpcm, dcl

__all__ = ["Archive", "ArchiveError", "ArchiveIsADirectoryError", "ArchiveKeyError",
           "ArchiveNotADirectoryError", "ArchiveNotFoundError", "ArchivePermissionError",
           "ArchiveValueError", "Entry", "Finding", "VerifyReport", "DEFAULT_RATE",
           "compare_names", "pack", "adpcm", "dcl"]


def _error(kind, message, path=None, entry=None):
    return _archive_error(kind, message, path, entry)


def _wav_pcm(data, where):
    """The samples of a 16-bit mono PCM WAV image, as little-endian bytes."""
    try:
        with _wave.open(_io.BytesIO(data)) as wav:
            if wav.getsampwidth() != 2 or wav.getnchannels() != 1:
                raise _error("invalid-argument",
                             f"{where}: {8 * wav.getsampwidth()}-bit, {wav.getnchannels()} "
                             "channel(s); only 16-bit mono PCM becomes an \"ADPC\" item",
                             entry=where)
            return wav.readframes(wav.getnframes())
    except (_wave.Error, EOFError) as cause:
        raise _error("invalid-argument", f"{where}: not a PCM WAV file ({cause})",
                     entry=where) from None


def _additions(files, codec):
    """The (name, bytes-like or path str) pairs of 'files', a mapping or an iterable of pairs,
    taken one at a time as the writer asks for them: file objects are read, and ADPCM input
    turned from WAV into bare samples, only then. Also the names to check before anything is
    taken: a mapping's keys, or None."""
    if isinstance(files, (str, bytes, bytearray, memoryview)) or not (
            hasattr(files, "items") or hasattr(files, "__iter__")):
        raise TypeError("files must be a mapping of item names to contents, or an iterable of "
                        f"(name, contents) pairs, not {type(files).__name__}")
    if hasattr(files, "items"):
        return _pairs(files.items(), codec), list(files.keys())
    return _pairs(files, codec), None


def _pairs(pairs, codec):
    for pair in pairs:
        if not isinstance(pair, tuple) or len(pair) != 2:
            raise TypeError(f"files: each item must be a (name, contents) pair, not {pair!r:.60}")
        name, source = pair
        if isinstance(source, (str, _os.PathLike)):
            # As str, even where __fspath__ gives bytes: bytes stand for contents here.
            source = _os.fsdecode(source)
            if codec == "adpcm":
                with open(source, "rb") as f:
                    source = _wav_pcm(f.read(), _show_path(source))
        elif _is_file_object(source):
            # From where it stands, as shutil.copyfileobj() reads.
            data = source.read()
            if not isinstance(data, (bytes, bytearray, memoryview)):
                raise TypeError(f"{name}: a file object for contents gives bytes, not "
                                f"{type(data).__name__} (open it with 'rb')")
            source = _wav_pcm(bytes(data), name) if codec == "adpcm" else data
        elif codec == "adpcm" and isinstance(source, (bytes, bytearray, memoryview)):
            source = _wav_pcm(bytes(source), name)
        yield name, source


def _data_path_for(index_path, single):
    if single:
        return index_path
    data_path = _data_file_for(index_path)
    if data_path is None:
        raise ValueError(f"{_show_path(index_path)}: a two-file archive's index ends in .idx (its data "
                         "file takes .dat); pass single=True for one file")
    return data_path


def pack(index_path, files, single=False, codec="auto", level="best", jobs=None, wait=0):
    """Writes a new archive from 'files': a mapping of item names to contents,
    or any iterable of (name, contents) pairs, a generator too.

    Contents are bytes-like, a path (str or os.PathLike) of a file to read, or a
    binary file object, read from where it stands to its end. The pairs are
    taken, and their file objects read, a chunk at a time as the items are
    encoded (up to 32768 items or 64 MiB of contents a chunk, with the item that
    passes it), and paths are read by the encoding threads: a generator's items
    are never all held at once. index_path is str, bytes or os.PathLike, as
    open() takes it. The data file goes beside the index (NAME.idx -> NAME.dat),
    or with single=True into the index file itself. Entries are sorted by the
    library's comparison, so that the library finds every item.

    codec: 'auto' ("PKZP" where that is smaller, stored otherwise), 'store',
    'pkzp', or 'adpcm' (16-bit mono PCM WAV files to "ADPC" items; lossy).
    level: 'best' or 'normal' implode effort. jobs: threads that encode
    (default: one per core); the output is the same bytes whatever it is.

    A mapping's names are checked before anything is read, an iterable's as
    each pair is taken (against all before it); nothing is written before the
    last item is in, and an archive that was there before is replaced only
    once the new one is whole on disk. An exception out of the iterable
    passes through and writes nothing. A refused name
    raises datlib.ArchiveValueError (an ArchiveError and a ValueError, kind
    'invalid-name', naming the item); a file that cannot be read, the
    ArchiveError subclass of its system error (FileNotFoundError, ...).

    Ctrl-C while the items are encoded stops the work, writes nothing and
    leaves an archive that was there before as it was (KeyboardInterrupt).
    Once the commit has begun it completes: a Ctrl-C then finds the new
    archive in place when KeyboardInterrupt is raised.

    One writer changes an archive at a time: while another (in any program)
    is at work on the one replaced, pack raises ArchiveError before any work,
    or with wait=SECONDS waits that long for it (math.inf: as long as it
    takes); the same wait covers readers that hold the files at the commit.
    """
    # As str, which os.fsencode() turns back into the same bytes, so that bytes paths take the
    # same extension rules.
    index_path = _os.fsdecode(index_path)
    _pack(index_path, _data_path_for(index_path, single), *_additions(files, codec),
          codec, level, jobs, wait)


class Archive(_Archive):
    """An open archive: an index and its data file, held open until close().

    Archive(index_path, data_path=None): without data_path the data file is the
    index file itself when it holds bytes behind its table (a .dat beside it is
    then not its data), else the one beside the index (NAME.idx -> NAME.dat, in
    either letter case). Paths are str, bytes or os.PathLike, as open() takes
    them (a NUL in one is a ValueError); index_path and data_path give them back
    as os.fsdecode() does. Opening releases the GIL, so a file that never
    answers holds up only its own thread.

    Archive(fileobj): a one-file archive from a seekable binary file object (an
    open file, io.BytesIO, ...), read whole from its start into memory, its
    position kept. Its name (else its repr) stands for the file in messages,
    index_path and data_path; it cannot be changed (add, remove and rename
    raise ValueError). The index of a two-file archive is refused: only its path
    finds its data file.

    len(archive), iteration over Entry objects in index order, `name in archive`
    and archive[name] -> Entry (KeyError(name) when missing). Every method that
    takes a name takes str, bytes (code page 1252, as stored) or an Entry, and
    raises TypeError for anything else; a str that code page 1252 cannot hold
    names no item. Reads, decoding and glob() release the GIL, and one archive
    may be read from many threads at once. open(name) gives an item as a
    read-only binary file object, read_into(name, buffer) decodes it into a
    buffer of the caller's.

    While it is open the files are held shared: other readers may open them, but
    the library's own exported calls (which open files unshared) and writers are
    refused until close().

    Changes (add, remove, rename) each write a new index and replace the old one
    only when the change is complete, so a failure loses nothing: new items go
    behind the old data in a two-file archive's data file (a one-file archive is
    written anew). An archive with entries outside its data file is refused.
    Reads on other threads go on while a change encodes and writes; only its
    commit, which lets the files go to rename the new index into place, makes
    them raise ValueError meanwhile. Changes from several threads run one after
    another. Ctrl-C before the commit stops a change and leaves the old archive
    (as for datlib.pack). close() while a change runs: before its commit, the
    change writes nothing and raises ValueError; during it, the commit
    completes. In either case the archive stays closed.
    """

    def __init__(self, index_path, data_path=None):
        super().__init__()
        if _is_file_object(index_path):
            if data_path is not None:
                raise ValueError("a file object holds a one-file archive: data_path must be None")
            self._open_bytes(*_whole_file(index_path))
        else:
            self._open(index_path, data_path)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def __iter__(self):
        return iter(self.entries())

    def __repr__(self):
        state = "closed" if self.closed else f"{len(self)} items"
        return f"<datlib.Archive '{_show_path(self.index_path)}' {state}>"

    def sound(self, name):
        """sound(name) -> numpy.ndarray[int16]

        An "ADPC" item's samples as the host gets them, or the samples of a
        stored 16-bit PCM WAV item (shape (frames, channels) when not mono).
        datlib.ArchiveError (kind 'not-a-sound') for other items.

        An "ADPC" item is 16-bit mono sound with no rate: the archive keeps
        none, and the host plays it at a rate of its own. datx extract and
        extractall() write it at DEFAULT_RATE (22050 Hz) unless told another;
        wav() and write_wav() make the WAV file at a rate you give.
        """
        entry = self[name]
        if entry.codec == "ADPC":
            return self._adpcm_samples(entry)
        data = self.read(entry)
        if data[:4] == b"RIFF" and data[8:12] == b"WAVE":
            import numpy
            try:
                with _wave.open(_io.BytesIO(data)) as wav:
                    channels, width = wav.getnchannels(), wav.getsampwidth()
                    frames = wav.readframes(wav.getnframes())
            except (_wave.Error, EOFError) as cause:
                shown = f"{_show_path(self.data_path)}: {_show_name(entry.raw_name)}"
                raise _error("not-a-sound", f"{shown}: {cause}", self.data_path,
                             entry.name) from None
            if width == 2:
                samples = numpy.frombuffer(frames, "<i2").astype(numpy.int16)
                return samples if channels == 1 else samples.reshape(-1, channels)
        raise _error("not-a-sound",
                     f"{_show_path(self.data_path)}: {_show_name(entry.raw_name)}: neither an "
                     "\"ADPC\" item nor a 16-bit PCM WAV file", self.data_path, entry.name)

    def wav(self, name, rate=DEFAULT_RATE):
        """wav(name, rate=DEFAULT_RATE) -> bytes

        An "ADPC" item as a 16-bit mono PCM WAV file at 'rate' samples a second,
        the bytes that extractall() and datx extract write for it. datlib.ArchiveError
        (kind 'not-a-sound') for other items.
        """
        return _wav_image(self.read(self._adpcm_entry(name)), rate)

    def write_wav(self, name, file, rate=DEFAULT_RATE):
        """write_wav(name, file, rate=DEFAULT_RATE)

        Writes wav(name, rate) to 'file': a path (str, bytes or os.PathLike) or a
        binary file object open for writing.
        """
        data = self.wav(name, rate)
        if hasattr(file, "write"):
            file.write(data)
        else:
            with open(file, "wb") as out:
                out.write(data)

    def _adpcm_entry(self, name):
        entry = self[name]
        if entry.codec != "ADPC":
            raise _error("not-a-sound",
                         f"{_show_path(self.data_path)}: {_show_name(entry.raw_name)}: not an "
                         "\"ADPC\" item", self.data_path, entry.name)
        return entry

    def extractall(self, path=".", members=None, rate=DEFAULT_RATE):
        """extractall(path='.', members=None, rate=DEFAULT_RATE) -> list[str]

        Writes items as files below the folder 'path' (made when missing) and
        returns the paths written, in index order. members: the items to write
        (names or Entry objects; KeyError for one that is not there, before
        anything is written), or None for all. Items come out as read() gives
        them, and "ADPC" items as NAME.wav, 16-bit mono at 'rate' samples a
        second. A file of the same name is replaced.

        Names are treated as hostile, as datx extract treats them: a name that
        would leave 'path' (absolute, '..', a drive letter or ':', a Windows
        device name such as CON, a control character) is refused, and so is a
        path that would pass through or replace a symbolic link (each folder is
        opened relative to the one before it, never following a link). Of items
        that would be one file (names compared as Windows does: either case,
        trailing dots and spaces dropped), or a file where another needs a
        folder, the first in index order is written.

        Refused, clashing and unreadable items do not stop the others: once the
        rest are written, datlib.ArchiveError (kind 'refused') is raised, whose
        'problems' lists (name, reason) for each and whose 'written' lists the
        paths written (as tarfile's errorlevel=1 reports errors at the end).
        """
        if members is None:
            chosen = self.entries()
        else:
            if isinstance(members, (str, bytes, Entry)):
                raise TypeError("members must be an iterable of names or Entry objects")
            unique = {entry.position: entry for entry in (self[m] for m in members)}
            chosen = [unique[p] for p in sorted(unique)]
        written, refused = self._extract(_os.fsdecode(path), chosen, rate)
        if refused:
            count = len(refused)
            listed = "; ".join(line for _, _, line in refused[:5])
            more = f"; and {count - 5} more" if count > 5 else ""
            error = _error("refused", f"{_show_path(path)}: {count} of {len(chosen)} "
                           f"item{'s' if len(chosen) != 1 else ''} not extracted: {listed}{more}",
                           _os.fsdecode(path))
            error.problems = [(name, why) for name, why, _ in refused]
            error.written = written
            raise error
        return written

    def verify(self, jobs=None):
        """verify(jobs=None) -> VerifyReport

        Checks the archive as datx verify does: the header, the table's order
        under the library's comparison and that its lookup finds every name,
        items that overlap or reach past the end of the data file, "PKZP"
        streams that do not expand to their size, "ADPC" items too short for
        their size, BMP items the bitmap loader refuses. Bytes that no entry
        covers, and names that extractall() refuses, are notes, no fault.
        Decoding runs on 'jobs' threads (default: one per core) without the
        GIL; the report is the same whatever it is.
        """
        if jobs is None:
            jobs = _os.cpu_count() or 1
        if jobs < 1:
            raise ValueError(f"jobs must be 1 or more, not {jobs}")
        entries = self.entries()
        faults, notes, unchecked = self._verify(jobs)

        def findings(rows):
            return [Finding(None if at is None else entries[at], check, message)
                    for at, check, message in rows]
        return VerifyReport(findings(faults), findings(notes), [entries[i] for i in unchecked])

    def image(self, name):
        """image(name) -> PIL.Image.Image

        A BMP item as a Pillow image, made from the packed DIB that the library
        hands the host (so what it shows is what the host would draw): palette
        images in mode 'P', true colour in 'RGB', rows in the right order.
        datlib.ArchiveError (kind 'not-a-bitmap') for other items, and for DIBs
        that Pillow cannot draw (such as colour masks it does not know).
        """
        from PIL import Image
        entry = self[name]
        dib = self.dib(entry)
        try:
            picture = Image.open(_io.BytesIO(_bmp_of_dib(dib)), formats=["BMP"])
            picture.load()
        except (OSError, ValueError, Image.DecompressionBombError) as cause:
            raise _error("not-a-bitmap",
                         f"{_show_path(self.data_path)}: {_show_name(entry.raw_name)}: "
                         f"Pillow cannot draw its DIB ({cause})", self.data_path,
                         entry.name) from cause
        return picture

    def open(self, name):
        """open(name) -> io.BufferedIOBase

        The item, as read() gives it, as a read-only binary file object (read,
        readinto, readline, seek, tell, iteration by lines; a context manager).
        The item is decoded once, here, so errors come from open() and the file
        object goes on reading after the archive is closed; its name is the
        item's name.
        """
        entry = self[name]
        return _ItemFile(self.read(entry), entry.name)

    def add(self, files, codec="auto", level="best", jobs=None, replace=False, wait=0):
        """add(files, codec='auto', level='best', jobs=None, replace=False, wait=0)

        Adds the items of 'files', a mapping or an iterable of (name, contents)
        pairs whose contents are bytes, paths or binary file objects (as for
        datlib.pack, and as lazily). An item whose name is
        already in the archive is an error unless replace=True. Items already
        there are kept as stored. Ctrl-C before the commit leaves the archive
        as it was, and raises KeyboardInterrupt. While another writer is at
        work on the archive it raises ArchiveError before any work, or waits
        up to 'wait' seconds for it (math.inf: as long as it takes).
        """
        self._change([], [], *_additions(files, codec), codec, level, jobs, replace, wait)

    def remove(self, names):
        """remove(names): removes one item (a name) or several (an iterable of names).

        A name the archive does not hold raises datlib.ArchiveKeyError (an
        ArchiveError and a KeyError, kind 'not-found'), and nothing is removed.
        """
        if isinstance(names, (str, bytes, Entry)):
            names = [names]
        self._change([_name_of(n) for n in names], [], [], None, "auto", "best", 1, False)

    def rename(self, old, new):
        """rename(old, new): gives an item a new name (checked as an added one is).

        An 'old' the archive does not hold raises datlib.ArchiveKeyError (an
        ArchiveError and a KeyError, kind 'not-found').
        """
        self._change([], [(_name_of(old), new)], [], None, "auto", "best", 1, False)


@_dataclasses.dataclass(frozen=True)
class Finding:
    """One thing verify() found: 'entry' (an Entry, or None for the whole archive),
    'check' (a short word: 'order', 'lookup', 'overlap', 'placement', 'pkzp', 'adpcm',
    'bitmap', 'header', 'name', 'uncovered', 'trailing', ...) and 'message' (what is
    wrong, in words, without the entry's name)."""
    entry: "Entry | None"
    check: str
    message: str

    def __str__(self):
        if self.entry is None:
            return self.message
        return f"{_show_name(self.entry.raw_name)}: {self.message}"


@_dataclasses.dataclass(frozen=True)
class VerifyReport:
    """What Archive.verify() found: 'faults' (a list of Finding, in index order, the
    whole archive's first), 'notes' (harmless: names in index order, then the data
    file's bytes that no entry covers) and 'unchecked' (the entries whose decoding ran
    out of memory). 'ok' is true when there are no faults and nothing went unchecked;
    notes are harmless."""
    faults: "list[Finding]"
    notes: "list[Finding]"
    unchecked: "list[Entry]"

    @property
    def ok(self):
        return not self.faults and not self.unchecked


def _bmp_of_dib(dib):
    """A BMP file image of a packed DIB as the library lays it out, whose file header says
    where the bits begin: behind three colour masks at 16 and 32 bits whatever the
    compression, no table at 24, one RGBQUAD a colour below that."""
    bits = int.from_bytes(dib[14:16], "little")
    if bits in (16, 32):
        table = 12
    elif bits == 24:
        table = 0
    else:
        table = 4 * (int.from_bytes(dib[32:36], "little") or 1 << (bits % 32))
    # Fields of 32 bits; a DIB whose header asks for more does not draw anyway.
    size, offset = (min(n, 0xFFFFFFFF) for n in (14 + len(dib), 14 + 40 + table))
    return b"BM" + size.to_bytes(4, "little") + bytes(4) + offset.to_bytes(4, "little") + dib


class _ItemFile(_io.BufferedIOBase):
    """A decoded item as a read-only binary file; Archive.open() makes them."""

    def __init__(self, data, name):
        super().__init__()
        self._data = memoryview(data)
        self._position = 0
        self.name = name
        self.mode = "rb"

    def __repr__(self):
        return f"<datlib item file {self.name!r}{' closed' if self.closed else ''}>"

    def _rest(self, size):
        if self.closed:
            raise ValueError("I/O operation on closed file.")
        if size is None or size < 0:
            size = len(self._data)
        start = min(self._position, len(self._data))
        end = min(start + size, len(self._data))
        self._position = max(self._position, end)
        return self._data[start:end]

    def readable(self):
        if self.closed:
            raise ValueError("I/O operation on closed file.")
        return True

    def seekable(self):
        return self.readable()

    def read(self, size=-1):
        return bytes(self._rest(size))

    read1 = read

    def readinto(self, buffer):
        with memoryview(buffer) as view, view.cast("B") as out:
            part = self._rest(len(out))
            out[:len(part)] = part
            return len(part)

    readinto1 = readinto

    def readline(self, size=-1):
        if self.closed:
            raise ValueError("I/O operation on closed file.")
        end = self._data.obj.find(b"\n", self._position) + 1 or len(self._data)
        if size is not None and size >= 0:
            end = min(end, self._position + size)
        return self.read(max(end - self._position, 0))

    def seek(self, offset, whence=_io.SEEK_SET):
        if self.closed:
            raise ValueError("I/O operation on closed file.")
        base = {_io.SEEK_SET: 0, _io.SEEK_CUR: self._position, _io.SEEK_END: len(self._data)}
        if whence not in base:
            raise ValueError(f"invalid whence ({whence}, should be 0, 1 or 2)")
        offset = _operator.index(offset)
        if whence == _io.SEEK_SET and offset < 0:
            raise ValueError(f"negative seek position {offset}")
        # As io.BytesIO does: a seek from the current place or the end stops at the start.
        position = max(base[whence] + offset, 0)
        self._position = position
        return position

    def tell(self):
        if self.closed:
            raise ValueError("I/O operation on closed file.")
        return self._position

    def close(self):
        if not self.closed:
            self._data.release()
        super().close()


def _is_file_object(source):
    return hasattr(source, "read") and not isinstance(source, (str, bytes, _os.PathLike))


def _whole_file(source):
    """A seekable binary file object's bytes, from its start, and the label its messages
    show: its name (a path), else its repr. Its position is left as it was."""
    label = getattr(source, "name", None)
    if not isinstance(label, (str, bytes)):
        label = repr(source)
    seekable = getattr(source, "seekable", None)
    if seekable is None or not seekable():
        raise ValueError(f"{_show_path(label)}: the file object is not seekable (pass "
                         "io.BytesIO(its bytes))")
    position = source.tell()
    try:
        source.seek(0)
        data = source.read()
    finally:
        source.seek(position)
    if not isinstance(data, (bytes, bytearray, memoryview)):
        raise TypeError(f"{_show_path(label)}: a binary file object gives bytes, not "
                        f"{type(data).__name__} (open it with 'rb')")
    return data, label


def _name_of(name):
    return name.raw_name if isinstance(name, Entry) else name

