"""datlib.dcl and datlib.adpcm over Python buffers."""

import random

import numpy
import pytest

import datlib

TEXT = b"An archive is an index file and a data file; the index is sorted by name. " * 60
NOISE = random.Random(7).randbytes(5000)


@pytest.mark.parametrize("data", [b"x", TEXT, NOISE], ids=["one", "text", "noise"])
@pytest.mark.parametrize("mode,dictionary,level", [
    ("binary", 1024, "normal"), ("ascii", 2048, "best"), (1, 4096, "normal"), (0, None, "best")])
def test_dcl_round_trip_and_stream_header(data, mode, dictionary, level):
    stream = datlib.dcl.compress(data, mode, dictionary, level)
    expected_mode = {"binary": 0, "ascii": 1}.get(mode, mode)
    expected_dict = dictionary or (1024 if len(data) <= 1024 else 2048 if len(data) <= 2048 else 4096)
    assert stream[0] == expected_mode
    assert stream[1] == {1024: 4, 2048: 5, 4096: 6}[expected_dict]
    assert datlib.dcl.decompress(stream, len(data)) == data


def test_dcl_accepts_any_buffer_and_best_is_no_larger():
    stream = datlib.dcl.compress(memoryview(bytearray(TEXT)), level="best")
    assert len(stream) <= len(datlib.dcl.compress(TEXT, level="normal"))
    assert len(stream) < len(TEXT) // 4
    assert datlib.dcl.decompress(bytearray(stream), len(TEXT)) == TEXT


@pytest.mark.parametrize("label,stream,size,message", [
    ("cut", datlib.dcl.compress(TEXT)[:-40], len(TEXT),
     r"cut short: its \d+ bytes end before the end marker"),
    ("bad dictionary", b"\x00\x07" + bytes(30), 10, "dictionary code 7 in its header"),
    ("bad mode", b"\x02\x04" + bytes(30), 10, "literal mode 2 in its header"),
    ("short", b"\x00\x04\x00\x00", 1, "4 bytes, too few for a stream"),
    ("size mismatch", datlib.dcl.compress(TEXT), len(TEXT) + 1,
     "expands to %d bytes, %d expected" % (len(TEXT), len(TEXT) + 1)),
])
def test_dcl_decompress_errors(label, stream, size, message):
    with pytest.raises(datlib.ArchiveError, match=message) as raised:
        datlib.dcl.decompress(stream, size)
    assert raised.value.kind == "corrupt"


@pytest.mark.parametrize("kwargs", [{"mode": 2}, {"mode": "text"}, {"dictionary": 512},
                                    {"level": "fast"}])
def test_dcl_compress_refuses_bad_options(kwargs):
    with pytest.raises(ValueError):
        datlib.dcl.compress(TEXT, **kwargs)


def test_adpcm_known_codes():
    # From the reset state: one code byte per two samples, high nibble first.
    stored = bytes([0x77, 0x7F, 0x70, 0x08]) + bytes(16)
    assert datlib.adpcm.decode(stored, 8).tolist() == [11, 41, 104, -32, 261, 303, 341, 307]
    encoded = datlib.adpcm.encode([100, 100, 1000, -1000, 0, 0, 5])
    # The odd last sample is coded beside a copy of itself, and decodes back.
    assert encoded == bytes([0x77, 0x7F, 0x00, 0x08]) + bytes(16)
    assert datlib.adpcm.decode(encoded, 7).tolist() == [11, 41, 104, -32, -13, 4, 20]


def test_adpcm_round_trip_follows_the_signal():
    t = numpy.arange(30001)
    signal = (8000 * numpy.sin(t * 2 * numpy.pi * 440 / 22050)).astype(numpy.int16)
    stored = datlib.adpcm.encode(signal)
    assert len(stored) == 15001 + 16
    decoded = datlib.adpcm.decode(stored, 30001)
    assert decoded.dtype == numpy.int16 and decoded.shape == (30001,)
    error = numpy.abs(decoded.astype(int) - signal.astype(int))
    assert error[100:].max() < 400  # once the step size has caught up


def test_adpcm_errors():
    with pytest.raises(datlib.ArchiveError, match="holds 16 of the 18 PCM bytes") as raised:
        datlib.adpcm.decode(bytes(20), 9)
    assert raised.value.kind == "truncated"
    assert datlib.adpcm.decode(bytes(10), 0).size == 0
    with pytest.raises(ValueError):
        datlib.adpcm.encode(numpy.zeros((2, 2), numpy.int16))
    with pytest.raises(TypeError):
        datlib.adpcm.encode(numpy.zeros(4, numpy.float64))
