"""datlib.pack and Archive.add / remove / rename: round trips, order, refusals, nothing lost."""

import numpy
import pytest

import datlib
from conftest import wav_image

FILES = {"docs\\readme.txt": b"read me " * 300, "data\\table.bin": bytes(range(256)) * 9,
         "Zed.txt": b"last by name", "alpha-beta.txt": b"hyphen", "alphabet.txt": b"plain"}


def snapshot(index):
    """Every item's entry fields and stored bytes, by name."""
    with datlib.Archive(index) as archive:
        return {e.name: (e.codec, e.unpacked_size, archive.read_raw(e)) for e in archive}


def files_of(index):
    return {p.name: p.read_bytes() for p in index.parent.iterdir()}


def assert_library_order(archive):
    """The table is sorted as the library compares, so its lookup finds every entry."""
    for entry in archive:
        assert archive[entry.raw_name].position == entry.position


@pytest.fixture(params=["two files", "one file"])
def archive_path(tmp_path, request):
    index = tmp_path / "game.idx"
    datlib.pack(index, FILES, single=request.param == "one file")
    return index


def test_pack_round_trip_from_bytes_and_paths(tmp_path):
    source = tmp_path / "src"
    source.mkdir()
    (source / "a.txt").write_bytes(b"from a file " * 50)
    index = tmp_path / "Mixed.IDX"
    datlib.pack(str(index), {"from\\path.txt": source / "a.txt", "from\\str.txt": str(source / "a.txt"),
                             "from\\bytes.bin": bytearray(b"\x01\x02"),
                             "from\\view.bin": memoryview(b"view")})
    assert (tmp_path / "Mixed.DAT").exists()
    with datlib.Archive(index) as archive:
        assert archive.read("from\\path.txt") == (source / "a.txt").read_bytes()
        assert archive.read("FROM\\STR.TXT") == (source / "a.txt").read_bytes()
        assert archive.read("from\\bytes.bin") == b"\x01\x02"
        assert archive.read("from\\view.bin") == b"view"
        assert_library_order(archive)


@pytest.mark.parametrize("options,codecs", [
    ({"codec": "store"}, {"0000"}),
    ({"codec": "pkzp", "level": "normal"}, {"PKZP"}),  # the empty item too, as datx packs it
    ({}, {"PKZP", "0000"}),
    ({"single": True, "level": "normal"}, {"PKZP", "0000"}),
])
def test_pack_every_codec_round_trip(tmp_path, c_library, options, codecs):
    files = {"text.txt": b"every codec reads back " * 80, "empty.bin": b"",
             "noise.bin": numpy.random.default_rng(9).bytes(2000)}
    index = tmp_path / "set.idx"
    datlib.pack(index, files, **options)
    with datlib.Archive(index) as archive:
        assert {e.name: archive.read(e) for e in archive} == files
        assert {e.codec for e in archive} == codecs
        assert archive["text.txt"].codec == ("0000" if options.get("codec") == "store" else "PKZP")
        data_path, sizes = archive.data_path, {e.name: e.size for e in archive}
    assert data_path == str(index if options.get("single") else tmp_path / "set.dat")
    for name, data in files.items():
        assert c_library.load_item(index, data_path, name, sizes[name]) == data


def test_pack_adpcm_from_wav(tmp_path, c_library):
    samples = (8000 * numpy.sin(numpy.arange(4001) / 9)).astype(numpy.int16)
    (tmp_path / "tone.wav").write_bytes(wav_image(samples.tolist()))
    index = tmp_path / "sound.idx"
    datlib.pack(index, {"tone": tmp_path / "tone.wav", "bytes": wav_image([1, 2, 3])},
                codec="adpcm")
    with datlib.Archive(index) as archive:
        assert {e.codec for e in archive} == {"ADPC"}
        sound, size = archive.sound("tone"), archive["tone"].size
        assert len(archive.sound("bytes")) == 3  # an odd last sample is kept
    # The odd last sample is coded beside a copy of itself, which the item's size leaves out.
    paired = numpy.append(samples, samples[-1:])
    expected = datlib.adpcm.decode(datlib.adpcm.encode(paired), 4001)
    assert numpy.array_equal(sound, expected)
    assert c_library.load_item(index, tmp_path / "sound.dat", "tone", size) == expected.tobytes()


def test_pack_is_the_same_bytes_for_any_jobs(tmp_path):
    many = {f"item{i:03}.txt": (b"line %d\n" % i) * (i + 1) for i in range(40)}
    # Large enough to be parsed in parts, which more jobs share between threads.
    many["large.bin"] = b"".join(b"%d:%x;" % (i % 977, i * i % 65521) for i in range(300000))
    outputs = []
    for jobs in (1, 4):
        index = tmp_path / f"jobs{jobs}" / "set.idx"
        index.parent.mkdir()
        datlib.pack(index, many, jobs=jobs)
        outputs.append((index.read_bytes(), index.with_suffix(".dat").read_bytes()))
    assert outputs[0] == outputs[1]


@pytest.mark.parametrize("label,files,options,match", [
    ("too long", {"x" * 64: b""}, {}, "x" * 64),
    ("not in code page 1252", {"\u0416.txt": b""}, {}, "U\\+0416"),
    ("empty name", {"": b"x"}, {}, None),
    ("equal under the comparison", {"Docs\\A.txt": b"1", "docs\\a.TXT": b"2"}, {}, "a.TXT"),
    ("missing file", {"a": "/nonexistent/file"}, {}, "/nonexistent/file"),
    ("adpcm from a text", {"a": b"no wave"}, {"codec": "adpcm"}, "WAV"),
])
def test_pack_refusals_write_nothing(tmp_path, label, files, options, match):
    index = tmp_path / "bad.idx"
    with pytest.raises(datlib.ArchiveError, match=match):
        datlib.pack(index, files, **options)
    assert list(tmp_path.iterdir()) == []


@pytest.mark.parametrize("kwargs,error", [
    ({"codec": "zip"}, ValueError), ({"level": "fast"}, ValueError), ({"jobs": 0}, ValueError)])
def test_pack_refuses_bad_options(tmp_path, kwargs, error):
    with pytest.raises(error):
        datlib.pack(tmp_path / "x.idx", FILES, **kwargs)


def test_pack_needs_idx_for_two_files(tmp_path):
    with pytest.raises(ValueError, match="single=True"):
        datlib.pack(tmp_path / "game.arc", FILES)
    datlib.pack(tmp_path / "game.arc", FILES, single=True)
    assert snapshot(tmp_path / "game.arc").keys() == FILES.keys()


def test_add_remove_rename_keep_every_other_item(archive_path):
    before = snapshot(archive_path)
    with datlib.Archive(archive_path) as archive:
        archive.add({"new\\one.txt": b"one " * 100, "AAA.txt": b"first"}, codec="store")
        assert archive.read("new\\one.txt") == b"one " * 100
        archive.remove(["Zed.txt", archive["data\\table.bin"]])
        archive.rename("DOCS\\README.TXT", "docs\\renamed.txt")
        assert_library_order(archive)
        assert len(archive) == len(FILES)
    after = snapshot(archive_path)
    assert after.pop("docs\\renamed.txt") == before.pop("docs\\readme.txt")
    assert after.pop("new\\one.txt")[2] == b"one " * 100 and after.pop("AAA.txt")
    assert after == {k: v for k, v in before.items() if k not in ("Zed.txt", "data\\table.bin")}


def test_add_replace(archive_path):
    with datlib.Archive(archive_path) as archive:
        with pytest.raises(datlib.ArchiveError, match="replace=True"):
            archive.add({"ZED.TXT": b"new"})
        archive.add({"ZED.TXT": b"new"}, replace=True)
        assert archive.read("zed.txt") == b"new"
        assert len(archive) == len(FILES)


@pytest.mark.parametrize("label,change,match", [
    ("add a name that is there", lambda a: a.add({"docs\\README.txt": b"x"}), "README"),
    ("add from a missing file", lambda a: a.add({"b": "/nonexistent/b"}), "nonexistent"),
    ("remove a missing item", lambda a: a.remove("nothing.txt"), "nothing.txt"),
    ("rename onto another item", lambda a: a.rename("Zed.txt", "alphabet.TXT"), "alphabet"),
    ("rename to a long name", lambda a: a.rename("Zed.txt", "z" * 70), "z" * 64),
])
def test_failed_changes_lose_nothing(archive_path, label, change, match):
    before = files_of(archive_path)
    with datlib.Archive(archive_path) as archive:
        with pytest.raises(datlib.ArchiveError, match=match):
            change(archive)
        assert len(archive) == len(FILES)  # open again, on the old archive
        assert archive.read("docs\\readme.txt") == FILES["docs\\readme.txt"]
    assert files_of(archive_path) == before


def test_adpcm_refuses_other_wav_kinds(tmp_path):
    import io
    import wave
    out = io.BytesIO()
    with wave.open(out, "wb") as wav:
        wav.setnchannels(2)
        wav.setsampwidth(2)
        wav.setframerate(8000)
        wav.writeframes(numpy.zeros(20, "<i2").tobytes())
    with pytest.raises(datlib.ArchiveError, match="2 channel"):
        datlib.pack(tmp_path / "s.idx", {"s": out.getvalue()}, codec="adpcm")


def test_changes_refuse_a_data_file_the_index_does_not_reach(tmp_path):
    index = tmp_path / "game.idx"
    datlib.pack(index, FILES)
    short = tmp_path / "short.dat"
    short.write_bytes(b"short")
    before = files_of(index)
    with datlib.Archive(index, data_path=short) as archive:
        for change in (lambda: archive.add({"new.txt": b"new"}), lambda: archive.remove("Zed.txt"),
                       lambda: archive.rename("Zed.txt", "Zz.txt")):
            with pytest.raises(datlib.ArchiveError,
                               match=r"game\.idx: 5 items lie outside the data file .*short\.dat "
                                     r"\(5 bytes\): 'alphabet\.txt', "):
                change()
    assert files_of(index) == before


def test_add_to_two_files_appends_to_the_data_file(tmp_path):
    index = tmp_path / "game.idx"
    datlib.pack(index, FILES)
    data = tmp_path / "game.dat"
    old, inode = data.read_bytes(), data.stat().st_ino
    with datlib.Archive(index) as archive:
        archive.add({"new.txt": b"appended"}, codec="store")
        assert archive.read("new.txt") == b"appended"
    assert data.read_bytes() == old + b"appended"
    assert data.stat().st_ino == inode  # the same file, not a copy renamed over it
