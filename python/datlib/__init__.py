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
import os as _os
import wave as _wave

from ._datlib import (ArchiveError, Entry, _Archive, __version__, _data_file_for, _pack,
                      _show_name, _show_path, compare_names)
from . import adpcm, dcl

__all__ = ["Archive", "ArchiveError", "Entry", "compare_names", "pack", "adpcm", "dcl"]


def _error(kind, message, path=None, entry=None):
    error = ArchiveError(message)
    error.kind, error.path, error.entry, error.errno = kind, path, entry, None
    return error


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
    """(name, bytes-like or path str) pairs; ADPCM input turned from WAV into bare samples."""
    if not hasattr(files, "items"):
        raise TypeError("files must map item names to bytes or paths")
    out = []
    for name, source in files.items():
        if isinstance(source, (str, _os.PathLike)):
            # As str, even where __fspath__ gives bytes: bytes stand for contents here.
            source = _os.fsdecode(source)
            if codec == "adpcm":
                with open(source, "rb") as f:
                    source = _wav_pcm(f.read(), _show_path(source))
        elif codec == "adpcm":
            source = _wav_pcm(bytes(source), name)
        out.append((name, source))
    return out


def _data_path_for(index_path, single):
    if single:
        return index_path
    data_path = _data_file_for(index_path)
    if data_path is None:
        raise ValueError(f"{_show_path(index_path)}: a two-file archive's index ends in .idx (its data "
                         "file takes .dat); pass single=True for one file")
    return data_path


def pack(index_path, files, single=False, codec="auto", level="best", jobs=None, wait=0):
    """Writes a new archive from 'files', a mapping of item names to contents.

    Each value is bytes-like (the item's contents) or a path (str or os.PathLike)
    of a file to read. index_path is str, bytes or os.PathLike, as open() takes
    it. The data file goes beside the index (NAME.idx -> NAME.dat),
    or with single=True into the index file itself. Entries are sorted by the
    library's comparison, so that the library finds every item.

    codec: 'auto' ("PKZP" where that is smaller, stored otherwise), 'store',
    'pkzp', or 'adpcm' (16-bit mono PCM WAV files to "ADPC" items; lossy).
    level: 'best' or 'normal' implode effort. jobs: threads that encode
    (default: one per core); the output is the same bytes whatever it is.

    Names are checked before anything is written; an archive that was there
    before is replaced only once the new one is whole on disk. Raises
    datlib.ArchiveError with the reason (kind 'invalid-name' names the item).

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
    _pack(index_path, _data_path_for(index_path, single), _additions(files, codec),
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

    len(archive), iteration over Entry objects in index order, `name in archive`
    and archive[name] -> Entry (KeyError(name) when missing). Every method that
    takes a name takes str, bytes (code page 1252, as stored) or an Entry, and
    raises TypeError for anything else; a str that code page 1252 cannot hold
    names no item. Reads, decoding and glob() release the GIL, and one archive
    may be read from many threads at once.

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

    def add(self, files, codec="auto", level="best", jobs=None, replace=False, wait=0):
        """add(files, codec='auto', level='best', jobs=None, replace=False, wait=0)

        Adds the items of 'files' (as for datlib.pack). An item whose name is
        already in the archive is an error unless replace=True. Items already
        there are kept as stored. Ctrl-C before the commit leaves the archive
        as it was, and raises KeyboardInterrupt. While another writer is at
        work on the archive it raises ArchiveError before any work, or waits
        up to 'wait' seconds for it (math.inf: as long as it takes).
        """
        self._change([], [], _additions(files, codec), codec, level, jobs, replace, wait)

    def remove(self, names):
        """remove(names): removes one item (a name) or several (an iterable of names)."""
        if isinstance(names, (str, bytes, Entry)):
            names = [names]
        self._change([_name_of(n) for n in names], [], [], "auto", "best", 1, False)

    def rename(self, old, new):
        """rename(old, new): gives an item a new name (checked as an added one is)."""
        self._change([], [(_name_of(old), new)], [], "auto", "best", 1, False)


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


def _name_of(name):
    return name.raw_name if isinstance(name, Entry) else name

