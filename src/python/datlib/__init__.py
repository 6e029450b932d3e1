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
"""

import io as _io
import os as _os
import wave as _wave

from ._datlib import ArchiveError, Entry, _Archive, compare_names
from . import adpcm, dcl

__all__ = ["Archive", "ArchiveError", "Entry", "compare_names", "adpcm", "dcl"]
__version__ = "0.1.0"


def _error(kind, message, path=None, entry=None):
    error = ArchiveError(message)
    error.kind, error.path, error.entry, error.errno = kind, path, entry, None
    return error


class Archive(_Archive):
    """An open archive: an index and its data file, held open until close().

    Archive(index_path, data_path=None): without data_path the data file is the
    one beside the index (NAME.idx -> NAME.dat, in either letter case), else the
    index file itself when it holds data behind its table.

    len(archive), iteration over Entry objects in index order, `name in archive`
    and archive[name] -> Entry (KeyError when missing). Every method that takes
    a name also takes bytes (code page 1252) or an Entry. Reads release the GIL,
    and one archive may be read from many threads at once.
    """

    def __init__(self, index_path, data_path=None):
        super().__init__(_os.fspath(index_path),
                         None if data_path is None else _os.fspath(data_path))

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def __iter__(self):
        return iter(self.entries())

    def __repr__(self):
        state = "closed" if self.closed else f"{len(self)} items"
        return f"<datlib.Archive {self.index_path!r} {state}>"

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
                raise _error("not-a-sound", f"{self.data_path}: {entry.name}: {cause}",
                             self.data_path, entry.name) from None
            if width == 2:
                samples = numpy.frombuffer(frames, "<i2").astype(numpy.int16)
                return samples if channels == 1 else samples.reshape(-1, channels)
        raise _error("not-a-sound",
                     f"{self.data_path}: {entry.name}: neither an \"ADPC\" item nor a 16-bit "
                     "PCM WAV file", self.data_path, entry.name)

    def image(self, name):
        """image(name) -> PIL.Image.Image

        A BMP item as a Pillow image, made from the packed DIB that the library
        hands the host (so what it shows is what the host would draw): palette
        images in mode 'P', true colour in 'RGB', rows in the right order.
        """
        from PIL import Image
        picture = Image.open(_io.BytesIO(self.dib(name)), formats=["DIB"])
        picture.load()
        return picture
