"""Shared fixtures: the source tree's files and the C library as an oracle.

The C library (libdatlib.so of a build, named by DATLIB_C_LIBRARY) is the
host's own road: its datLoadItem and datLoadBitmap give what the module's
results are compared with. scripts/test sets DATLIB_REQUIRE_C_LIBRARY, so that
a run there cannot pass by skipping those comparisons.
"""

import ctypes
import functools
import io
import os
import struct
import wave
from pathlib import Path

import pytest

SOURCE = Path(__file__).resolve().parents[2]


@pytest.fixture(scope="session")
def source_dir():
    return SOURCE


@pytest.fixture(scope="session")
def demo_index():
    return SOURCE / "demo" / "demo.idx"


class DatEntry(ctypes.Structure):
    _fields_ = [("name", ctypes.c_char * 64), ("codec", ctypes.c_uint32),
                ("offset", ctypes.c_int32), ("unpackedSize", ctypes.c_uint32),
                ("packedSize", ctypes.c_uint32)]


class CLibrary:
    """datLoadItem and datLoadBitmap through ctypes, results as bytes."""

    def __init__(self, path):
        self.lib = ctypes.CDLL(str(path))
        for name in ("datLoadItem", "datLoadBitmap"):
            function = getattr(self.lib, name)
            function.restype = ctypes.c_void_p
            function.argtypes = [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_char_p,
                                 ctypes.c_void_p, ctypes.POINTER(DatEntry)]
        self.lib.datUnloadItem.argtypes = [ctypes.c_void_p]
        self.lib.datUnloadItem.restype = None

    def _load(self, function, index, data, name, size_of):
        info = DatEntry()
        block = function(str(index).encode(), str(data).encode(), name.encode("cp1252"),
                         None, ctypes.byref(info))
        if not block:
            return None
        try:
            return ctypes.string_at(block, size_of(block, info))
        finally:
            self.lib.datUnloadItem(block)

    def load_item(self, index, data, name, size):
        """The item's first 'size' bytes as datLoadItem returns it."""
        return self._load(self.lib.datLoadItem, index, data, name, lambda block, info: size)

    def load_bitmap(self, index, data, name):
        """datLoadBitmap's packed DIB, as long as its header, table and bits say."""
        def dib_size(block, info):
            header = ctypes.string_at(block, 40)
            return _dib_length(header)
        return self._load(self.lib.datLoadBitmap, index, data, name, dib_size)


def _dib_length(header):
    width = int.from_bytes(header[4:8], "little", signed=True)
    height = int.from_bytes(header[8:12], "little", signed=True)
    bits = int.from_bytes(header[14:16], "little")
    colours = int.from_bytes(header[32:36], "little") or (1 << bits if bits <= 8 else 0)
    table = 12 if bits in (16, 32) else 4 * colours
    stride = (width * bits + 31) // 32 * 4
    return 40 + table + stride * abs(height)


@pytest.fixture(scope="session")
def c_library():
    path = os.environ.get("DATLIB_C_LIBRARY")
    if not path or not Path(path).exists():
        message = "DATLIB_C_LIBRARY does not name the C library (libdatlib.so of a build)"
        if os.environ.get("DATLIB_REQUIRE_C_LIBRARY"):
            pytest.fail(message)
        pytest.skip(message)
    return CLibrary(path)


def write_archive(index, items, data=None):
    """Writes an archive by hand: entries sorted as the library compares, data in the given order.

    items: (name, codec, stored, unpacked_size[, offset]) tuples; name str or bytes,
    codec four characters. With data None the index file also holds the data.
    """
    import datlib
    table, body = b"", b""
    entries: list[bytes] = []
    base = 32 + 80 * len(items) if data is None else 0
    for item in items:
        name, codec, stored, unpacked = item[:4]
        offset = item[4] if len(item) > 4 else base + len(body)
        raw = name.encode("cp1252") if isinstance(name, str) else name
        entries.append(raw.ljust(64, b"\0") + (codec.encode("ascii") if isinstance(codec, str) else codec) + struct.pack(
            "<iII", offset, unpacked, len(stored)))
        body += stored
    def by_name(a: bytes, b: bytes) -> int:
        return datlib.compare_names(a[:64].rstrip(b"\0"), b[:64].rstrip(b"\0"))
    entries.sort(key=functools.cmp_to_key(by_name))
    table = b"".join(entries)
    header = struct.pack("<i16si4sI", 32, bytes(16), len(items), bytes(4), 0)
    if data is None:
        Path(index).write_bytes(header + table + body)
    else:
        Path(index).write_bytes(header + table)
        Path(data).write_bytes(body)


def wav_image(samples, rate=22050, channels=1):
    """A PCM WAV file image of 16-bit samples."""
    out = io.BytesIO()
    with wave.open(out, "wb") as wav:
        wav.setnchannels(channels)
        wav.setsampwidth(2)
        wav.setframerate(rate)
        wav.writeframes(struct.pack(f"<{len(samples)}h", *samples))
    return out.getvalue()
