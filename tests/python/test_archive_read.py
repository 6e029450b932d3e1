"""datlib.Archive: lookups, decoded reads, images, sound and errors, against the C library."""

import contextlib
import errno
import io
import os
import struct
import subprocess
import sys
import threading
import time
from concurrent.futures import ThreadPoolExecutor

import numpy
import pytest
from PIL import Image

import datlib
from conftest import wav_image, write_archive

TEXT = b"Items come back as the host gets them: expanded, decoded, or as stored.\n" * 40
NOISE = numpy.random.default_rng(5).integers(0, 16, 4000, numpy.uint8).tobytes()


def tone(count=3001):
    t = numpy.arange(count)
    return (9000 * numpy.sin(t * 2 * numpy.pi * 330 / 22050)).astype(numpy.int16)


def bmp_image(mode, size=(7, 5)):
    """A BMP file image (bottom-up, as Pillow writes it) whose top-left pixel is red."""
    picture = Image.new("RGB", size, (0, 90, 200))
    for x in range(size[0]):
        picture.putpixel((x, size[1] - 1), (20 * x, 200, 10))
    picture.putpixel((0, 0), (255, 0, 0))
    if mode == "P":
        picture = picture.quantize(16)
    out = io.BytesIO()
    picture.save(out, "BMP")
    return out.getvalue()


def top_down(bmp):
    """The same image with its rows stored top row first and a negative height."""
    offset = int.from_bytes(bmp[10:14], "little")
    width, height = (int.from_bytes(bmp[i:i + 4], "little", signed=True) for i in (18, 22))
    bits = int.from_bytes(bmp[28:30], "little")
    stride = (width * bits + 31) // 32 * 4
    rows = [bmp[offset + r * stride:offset + (r + 1) * stride] for r in range(height)]
    header = bytearray(bmp[:offset])
    header[22:26] = (-height).to_bytes(4, "little", signed=True)
    return bytes(header) + b"".join(reversed(rows)) + bmp[offset + height * stride:]


@pytest.fixture(scope="module")
def images(source_dir):
    fixtures = source_dir / "tests" / "data" / "bitmap"
    out = {"art\\convert8.bmp": (fixtures / "imagemagick-8bit.bmp").read_bytes(),
           "art\\convert24.bmp": (fixtures / "imagemagick-24bit.bmp").read_bytes()}
    for mode, bits in (("P", 8), ("RGB", 24)):
        out[f"art\\up{bits}.bmp"] = bmp_image(mode)
        out[f"art\\down{bits}.bmp"] = top_down(bmp_image(mode))
    return out


@pytest.fixture(scope="module")
def written(tmp_path_factory, images):
    """The same items with every codec, in a two-file and a one-file archive written by hand:
    (items by name, {"two files": index, "one file": index})."""
    root = tmp_path_factory.mktemp("written")
    pcm = tone()
    items = [
        ("docs\\about.txt", "0000", TEXT, len(TEXT)),
        ("docs\\about.pkz", "PKZP", datlib.dcl.compress(TEXT, "ascii", 2048), len(TEXT)),
        ("bin\\noise.pkz", "PKZP", datlib.dcl.compress(NOISE, "binary", 4096), len(NOISE)),
        ("sound\\tone.adp", "ADPC", datlib.adpcm.encode(pcm), 2 * (len(pcm) - 1)),
        ("sound\\odd.adp", "ADPC", datlib.adpcm.encode(pcm), 13),
        ("art\\packed8.bmp", "PKZP", datlib.dcl.compress(images["art\\up8.bmp"]),
         len(images["art\\up8.bmp"])),
    ] + [(f"other\\{i}.bin", code, NOISE[:300 + i], 9999)
         for i, code in enumerate(["LZSS", "IMAP", "MP3 ", "QTPV", b"\x01\x02\x03\x04"])]
    items += [(name, "0000", bmp, len(bmp)) for name, bmp in images.items()]
    voice = wav_image([5, -5, 7, -7], channels=2)
    items.append(("sound\\voice.wav", "0000", voice, len(voice)))
    two, one = root / "two.idx", root / "one.idx"
    write_archive(two, items, data=root / "two.dat")
    write_archive(one, items)
    return {item[0]: item for item in items}, {"two files": two, "one file": one}


def c_items(c_library, archive):
    """Every item as datLoadItem gives it, by name. The C library opens the files unshared,
    so this closes the archive first (an open Archive keeps the library out)."""
    entries = list(archive)
    archive.close()
    return {e.name: c_library.load_item(archive.index_path, archive.data_path, e.name, e.size)
            for e in entries}


def test_demo_archive_matches_the_c_library(demo_index, c_library):
    with datlib.Archive(demo_index) as archive:
        assert archive.data_path.endswith("demo.dat")
        assert {"0000", "PKZP", "ADPC"} <= {entry.codec for entry in archive}
        ours = {e.name: archive.read(e) for e in archive}
        sounds = {e.name: (archive.sound(e), datlib.adpcm.decode(archive.read_raw(e),
                                                                 e.unpacked_size // 2))
                  for e in archive if e.codec == "ADPC"}
        expected = c_items(c_library, archive)
    assert ours == expected and len(ours) == 305
    for name, decoded in sounds.items():
        for samples in decoded:
            assert numpy.array_equal(samples, numpy.frombuffer(expected[name], "<i2"))
    assert archive.closed
    with pytest.raises(ValueError, match="closed"):
        archive.read("docs\\about.txt")


@pytest.mark.parametrize("form", ["two files", "one file"])
def test_every_codec_reads_as_the_c_library_loads(written, c_library, form):
    items, indexes = written
    with datlib.Archive(indexes[form]) as archive:
        assert archive.single_file == (form == "one file")
        assert sorted(e.name for e in archive) == sorted(items)
        ours = {e.name: archive.read(e) for e in archive}
        raw = {e.name: archive.read_raw(e) for e in archive}
        sizes = {e.name: e.size for e in archive}
        codecs = {e.name: (e.codec, e.codec_name) for e in archive}
        expected = c_items(c_library, archive)
    assert ours == expected
    assert {name: data for name, (_, _, data, _) in items.items()} == raw
    assert ours["docs\\about.pkz"] == TEXT and ours["bin\\noise.pkz"] == NOISE
    assert len(ours["sound\\odd.adp"]) == sizes["sound\\odd.adp"] == 13
    assert ours["other\\0.bin"] == NOISE[:300] and sizes["other\\0.bin"] == 300  # as stored
    assert codecs["docs\\about.pkz"] == ("PKZP", "PKZip")
    assert codecs["other\\2.bin"] == ("MP3 ", "MP3")
    assert codecs["other\\4.bin"] == ("0x04030201", "0x04030201")


def test_sound_equals_the_c_decoder(written, c_library):
    _, indexes = written
    with datlib.Archive(indexes["two files"]) as archive:
        assert archive["sound\\tone.adp"].codec_name == "ADPCM"
        sounds = {name: archive.sound(name) for name in ("sound\\tone.adp", "sound\\odd.adp")}
        expected = c_items(c_library, archive)
    for name, count in (("sound\\tone.adp", 3000), ("sound\\odd.adp", 6)):
        samples = sounds[name]
        assert samples.dtype == numpy.int16 and samples.shape == (count,)
        assert numpy.array_equal(samples, numpy.frombuffer(expected[name][:2 * count], "<i2"))
    error = sounds["sound\\tone.adp"][50:].astype(int) - tone()[50:3000]
    assert numpy.abs(error).max() < 1500
    with datlib.Archive(indexes["one file"]) as archive:  # a stored WAV: its frames
        assert archive.sound("sound\\voice.wav").tolist() == [[5, -5], [7, -7]]


def test_images_pixel_for_pixel(written, images, c_library):
    index = written[1]["two files"]
    images = images | {"art\\packed8.bmp": images["art\\up8.bmp"]}
    with datlib.Archive(index) as archive:
        data_path = archive.data_path
        dibs = {name: archive.dib(name) for name in images}
        pictures = {name: archive.image(name) for name in images}
    for name, bmp in images.items():
        assert dibs[name] == c_library.load_bitmap(index, data_path, name), name
        ours = pictures[name]
        theirs = Image.open(io.BytesIO(bmp))
        assert ours.mode == theirs.mode and ours.size == theirs.size, name
        assert list(ours.getdata()) == list(theirs.getdata()), name
        if ours.mode == "P":
            assert ours.getpalette() == theirs.getpalette(), name
        if "convert" not in name:  # orientation: the top-left pixel is red
            assert ours.convert("RGB").getpixel((0, 0)) == (255, 0, 0), name
            assert ours.convert("RGB").getpixel((1, ours.size[1] - 1)) == (20, 200, 10), name


def test_lookups_follow_the_library_comparison(demo_index):
    with datlib.Archive(demo_index) as archive:
        entry = archive["DOCS\\About.txt"]
        assert entry.name == "docs\\about.txt" and entry.raw_name == b"docs\\about.txt"
        assert archive[b"DOCS\\ABOUT.TXT"] == entry and archive[entry] == entry
        assert "docs\\ABOUT.txt" in archive and entry in archive
        assert "docs\\missing.txt" not in archive and "docs\\\u0416.txt" not in archive
        assert archive.get("nothing") is None and archive.get("nothing", 5) == 5
        for method in (archive.read, archive.read_raw, archive.dib, archive.sound,
                       archive.__getitem__):
            with pytest.raises(KeyError, match="missing"):
                method("docs\\missing.txt")
        with pytest.raises(TypeError):
            archive[3]  # type: ignore[index]  # the wrong type, on purpose


def test_names_decoded_from_code_page_1252(tmp_path):
    index = tmp_path / "names.idx"
    write_archive(index, [(b"caf\xe9\\men\xfc.txt", "0000", b"menu", 4)])
    with datlib.Archive(index) as archive:
        (entry,) = archive
        assert entry.name == "caf\u00e9\\men\u00fc.txt"
        assert archive.read("CAF\u00c9\\MEN\u00dc.TXT") == b"menu"


@pytest.mark.parametrize("pattern,expected", [
    ("DOCS\\*", ["docs\\about.pkz", "docs\\about.txt"]),
    ("docs/*.TXT", ["docs\\about.txt"]),
    ("*.p[j-l]z", ["bin\\noise.pkz", "docs\\about.pkz"]),
    ("other\\[!0-2].bin", ["other\\3.bin", "other\\4.bin"]),
    ("?in\\*", ["bin\\noise.pkz"]),
    ("s*\\?d*", ["sound\\odd.adp"]),
    ("docs\\about.tx", []),
])
def test_glob(written, pattern, expected):
    with datlib.Archive(written[1]["two files"]) as archive:
        assert sorted(e.name for e in archive.glob(pattern)) == expected


def test_errors(tmp_path, demo_index):
    with pytest.raises(datlib.ArchiveError) as raised:
        datlib.Archive(tmp_path / "missing.idx")
    assert raised.value.kind == "not-found" and raised.value.errno == errno.ENOENT
    assert "missing.idx" in str(raised.value)

    (tmp_path / "short.idx").write_bytes(b"not an index")
    with pytest.raises(datlib.ArchiveError, match="short.idx") as raised:
        datlib.Archive(tmp_path / "short.idx")
    assert raised.value.kind == "not-an-index"

    # An index without its data file, and with nothing behind its table.
    write_archive(tmp_path / "alone.idx", [("a", "0000", b"x", 1)], data=tmp_path / "gone.dat")
    with pytest.raises(datlib.ArchiveError, match="alone.dat") as raised:
        datlib.Archive(tmp_path / "alone.idx")
    assert raised.value.kind == "not-found"


@pytest.mark.parametrize("label,item,kind,method,message", [
    ("garbage stream", ("a", "PKZP", b"\x00\x06" + bytes(range(40)), 500), "corrupt", "read",
     "cut short"),
    ("cut stream", ("a", "PKZP", datlib.dcl.compress(NOISE)[:-30], len(NOISE)), "corrupt", "read",
     "PKZP"),
    ("stream too long", ("a", "PKZP", datlib.dcl.compress(TEXT), 100), "corrupt", "read",
     "expands to %d bytes, 100 expected" % len(TEXT)),
    ("past the data", ("a", "0000", b"abc", 3, 5000), "truncated", "read_raw", "end of the data"),
    ("short sound", ("a", "ADPC", bytes(20), 100), "truncated", "sound", "100"),
    ("not a bitmap", ("a", "0000", b"text", 4), "not-a-bitmap", "dib", "BM"),
    ("not a sound", ("a", "0000", b"text", 4), "not-a-sound", "sound", "ADPC"),
])
def test_item_errors(tmp_path, label, item, kind, method, message):
    index = tmp_path / "bad.idx"
    write_archive(index, [item], data=tmp_path / "bad.dat")
    with datlib.Archive(index) as archive:
        with pytest.raises(datlib.ArchiveError, match=message) as raised:
            getattr(archive, method)("a")
    assert raised.value.kind == kind, str(raised.value)
    assert raised.value.entry == "a"
    assert str(raised.value).startswith(str(tmp_path / "bad.dat") + ": a: ")


def test_eight_threads_read_one_archive(written):
    with datlib.Archive(written[1]["one file"]) as archive:
        expected = {e.name: archive.read(e) for e in archive}
        expected_sound = {e.name: archive.sound(e) for e in archive if e.codec == "ADPC"}
        start = threading.Barrier(8)

        def work(seed):
            start.wait()
            names = sorted(expected)
            for round_ in range(30):
                for name in names[seed % len(names):] + names[:seed % len(names)]:
                    if archive.read(name) != expected[name]:
                        return f"{name} differs in round {round_}"
                for name, samples in expected_sound.items():
                    if not numpy.array_equal(archive.sound(name), samples):
                        return f"{name} differs in round {round_}"
            return None

        with ThreadPoolExecutor(8) as pool:
            assert list(pool.map(work, range(8))) == [None] * 8


@pytest.mark.parametrize("call", [
    lambda a: a.read("docs\\about.pkz"), lambda a: a.sound("sound\\tone.adp"),
    lambda a: a.dib("art\\up24.bmp"), lambda a: a.read_raw("bin\\noise.pkz"),
    lambda a: datlib.dcl.decompress(a.read_raw("docs\\about.pkz"), len(TEXT)),
    lambda a: datlib.adpcm.decode(a.read_raw("sound\\tone.adp"), 3000),
    lambda a: datlib.Archive(a.index_path).close(), lambda a: a.glob("*.bmp"),
], ids=["read", "sound", "dib", "read_raw", "dcl.decompress", "adpcm.decode", "open", "glob"])
def test_reads_let_other_threads_run(written, call):
    # With a switch interval far beyond the test, another thread gets the GIL only where
    # a call lets it go: the ticker can count only while the reads run without it.
    ticks, done = [0], threading.Event()

    def ticker():
        while not done.is_set():
            ticks[0] += 1
            time.sleep(0.0002)

    interval = sys.getswitchinterval()
    with datlib.Archive(written[1]["two files"]) as archive:
        thread = threading.Thread(target=ticker)
        sys.setswitchinterval(100)
        try:
            thread.start()
            before, deadline = ticks[0], time.monotonic() + 5
            while ticks[0] == before and time.monotonic() < deadline:
                call(archive)
            during = ticks[0] - before
        finally:
            done.set()
            sys.setswitchinterval(interval)
            thread.join()
    assert during > 0


# --- images at every depth -----------------------------------------------------

BI_RGB, BI_BITFIELDS = 0, 3
# Colour masks (red, green, blue) by depth: what BI_RGB means, and the masks a BI_BITFIELDS
# image of the table carries (another layout than BI_RGB's, so that masks left unread show).
MASKS = {(16, BI_RGB): (0x7C00, 0x3E0, 0x1F), (16, BI_BITFIELDS): (0xF800, 0x7E0, 0x1F),
         (32, BI_RGB): (0xFF0000, 0xFF00, 0xFF), (32, BI_BITFIELDS): (0xFF000000, 0xFF0000, 0xFF00)}


def packed_pixel(rgb, masks):
    value = 0
    for channel, mask in zip(rgb, masks):
        width, shift = bin(mask).count("1"), (mask & -mask).bit_length() - 1
        value |= (channel >> (8 - width)) << shift
    return value


def bmp_of(bits, compression, top_down, size=(5, 3), masks=None):
    """A BMP file image made byte by byte: a 40-byte header, masks for BI_BITFIELDS, a
    colour table below 16 bits, and rows whose every pixel differs from its neighbours."""
    width, height = size
    stride = (width * bits + 31) // 32 * 4
    masks = masks or MASKS.get((bits, compression))
    rows = []
    for y in range(height):  # the top row first
        row = bytearray(stride)
        for x in range(width):
            rgb = ((x * 50 + 20) % 256, (y * 90 + 40) % 256, ((x + y) * 35 + 60) % 256)
            if bits < 8:
                index = (x + 2 * y) % (1 << bits)
                shift = 8 - bits - (x * bits) % 8
                row[x * bits // 8] |= index << shift
            elif bits == 8:
                row[x] = (x * 37 + y * 101) % 256
            elif bits == 24:
                row[3 * x:3 * x + 3] = bytes(reversed(rgb))
            else:
                row[x * bits // 8:(x + 1) * bits // 8] = packed_pixel(rgb, masks).to_bytes(
                    bits // 8, "little")
        rows.append(bytes(row))
    if not top_down:
        rows.reverse()
    table = b""
    if compression == BI_BITFIELDS:
        table = struct.pack("<3I", *masks)
    elif bits <= 8:
        table = b"".join(bytes(((i * 29) % 256, (255 - i * 7) % 256, (i * 13 + 5) % 256, 0))
                         for i in range(1 << bits))
    pixels = b"".join(rows)
    offset = 14 + 40 + len(table)
    header = struct.pack("<2sIHHI", b"BM", offset + len(pixels), 0, 0, offset)
    info = struct.pack("<IiiHHIIiiII", 40, width, -height if top_down else height, 1, bits,
                       compression, len(pixels), 2835, 2835, 0, 0)
    return header + info + table + pixels


DEPTHS = [(bits, BI_RGB) for bits in (1, 4, 8, 16, 24, 32)] + [(16, BI_BITFIELDS),
                                                                (32, BI_BITFIELDS)]
DEPTH_CASES = [(bits, compression, top_down) for bits, compression in DEPTHS
               for top_down in (False, True)]


def depth_name(bits, compression, top_down):
    return (f"{bits}-{'bitfields' if compression else 'rgb'}-"
            f"{'top-down' if top_down else 'bottom-up'}.bmp")


@pytest.fixture(scope="module")
def depths(tmp_path_factory):
    """Every BMP of DEPTH_CASES stored in one archive: (index, BMP file images by name)."""
    bmps = {depth_name(*case): bmp_of(*case) for case in DEPTH_CASES}
    index = tmp_path_factory.mktemp("depths") / "depths.idx"
    write_archive(index, [(name, "0000", bmp, len(bmp)) for name, bmp in bmps.items()])
    return index, bmps


@pytest.mark.parametrize("case", DEPTH_CASES, ids=lambda case: depth_name(*case)[:-4])
def test_image_matches_pillow_reading_the_stored_bmp(depths, case):
    index, bmps = depths
    name = depth_name(*case)
    with datlib.Archive(index) as archive:
        ours = archive.image(name)
    theirs = Image.open(io.BytesIO(bmps[name]))
    assert (ours.mode, ours.size) == (theirs.mode, theirs.size)
    assert list(ours.getdata()) == list(theirs.getdata())
    assert ours.getpalette() == theirs.getpalette()


UNDRAWABLE = [
    ("masks Pillow does not know", bmp_of(16, BI_BITFIELDS, False, masks=(0xF00, 0xF0, 0xF)),
     "bitfields"),
    ("two bits a pixel", bmp_of(2, BI_RGB, False), "depth"),
]


@pytest.mark.parametrize("label,bmp,message", UNDRAWABLE, ids=[u[0] for u in UNDRAWABLE])
def test_image_that_pillow_cannot_draw(tmp_path, label, bmp, message):
    index = tmp_path / "odd.idx"
    write_archive(index, [("art\\odd.bmp", "0000", bmp, len(bmp))])
    with datlib.Archive(index) as archive:
        assert archive.dib("art\\odd.bmp")  # the library converts it
        with pytest.raises(datlib.ArchiveError, match=message) as raised:
            archive.image("art\\odd.bmp")
    assert raised.value.kind == "not-a-bitmap" and raised.value.entry == "art\\odd.bmp"
    assert str(raised.value).startswith(f"{index}: art\\odd.bmp: ")


# --- sizes that the stored bytes cannot give ---------------------------------------

@contextlib.contextmanager
def address_space_to_spare(spare):
    """Lets the process map at most 'spare' more bytes than it has mapped now."""
    import resource
    with open("/proc/self/status") as status:
        mapped = next(int(line.split()[1]) * 1024 for line in status if line.startswith("VmSize:"))
    old = resource.getrlimit(resource.RLIMIT_AS)
    resource.setrlimit(resource.RLIMIT_AS, (mapped + spare, old[1]))
    try:
        yield
    finally:
        resource.setrlimit(resource.RLIMIT_AS, old)


WILD_CLAIMS = [
    ("stored", "0000", b"abc", "read", "truncated"),
    ("PKZP", "PKZP", datlib.dcl.compress(TEXT), "read", "corrupt"),
    ("PKZP bitmap", "PKZP", datlib.dcl.compress(bmp_image("RGB")), "dib", "corrupt"),
    ("PKZP image", "PKZP", datlib.dcl.compress(bmp_image("RGB")), "image", "corrupt"),
    ("ADPC", "ADPC", bytes(40), "sound", "truncated"),
    ("ADPC read", "ADPC", bytes(40), "read", "truncated"),
]


@pytest.mark.skipif(not sys.platform.startswith("linux"), reason="reads /proc/self/status")
@pytest.mark.parametrize("label,codec,stored,method,kind", WILD_CLAIMS,
                         ids=[w[0] for w in WILD_CLAIMS])
def test_a_claim_of_4_gib_takes_no_memory(tmp_path, label, codec, stored, method, kind):
    index = tmp_path / "wild.idx"
    write_archive(index, [("wild", codec, stored, 0xFFFFFFFF)])
    if codec == "0000":  # what read() gives of a stored item is its packed size
        data = bytearray(index.read_bytes())
        data[32 + 76:32 + 80] = struct.pack("<I", 0xFFFFFFFF)
        index.write_bytes(data)
    with datlib.Archive(index) as archive:
        with address_space_to_spare(1 << 30):
            with pytest.raises(datlib.ArchiveError) as raised:
                getattr(archive, method)("wild")
    assert raised.value.kind == kind, str(raised.value)


# --- files that never answer ----------------------------------------------------

FIFO_OPENER = """
import os, sys, threading, time
import datlib
result = []
def opener():
    try:
        datlib.Archive(*sys.argv[1:]).close()
        result.append("opened")
    except datlib.ArchiveError as error:
        result.append(error.kind)
thread = threading.Thread(target=opener, daemon=True)
thread.start()
time.sleep(0.2)
print("main thread ran", flush=True)
deadline = time.monotonic() + 10
while thread.is_alive() and time.monotonic() < deadline:
    try:  # a writer lets an opener that waits for one go on
        os.close(os.open(sys.argv[-1], os.O_WRONLY | os.O_NONBLOCK))
    except OSError:  # no reader yet
        pass
    thread.join(0.05)
print(result, flush=True)
os._exit(0)
"""


@pytest.mark.skipif(not hasattr(os, "mkfifo"), reason="no FIFOs here")
@pytest.mark.parametrize("role", ["index", "data"])
def test_a_fifo_holds_up_only_its_own_thread(tmp_path, role):
    fifo = tmp_path / ("game.dat" if role == "data" else "fifo.idx")
    os.mkfifo(fifo)
    if role == "data":
        write_archive(tmp_path / "game.idx", [("a", "0000", b"x", 1)], data=tmp_path / "x.dat")
    args = [tmp_path / "game.idx", fifo] if role == "data" else [fifo]
    # With the GIL held while the open waits, the main thread would never wake again: the
    # child is run with a timeout, so that the test fails instead of hanging.
    done = subprocess.run([sys.executable, "-c", FIFO_OPENER, *map(str, args)],
                          capture_output=True, text=True, timeout=30,
                          env=os.environ | {"PYTHONPATH": os.pathsep.join(sys.path)})
    assert done.stdout.splitlines()[0] == "main thread ran", done.stderr
    assert done.stdout.splitlines()[1] != "[]", "the open did not end once a writer came"
