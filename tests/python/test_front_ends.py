"""Each of the library's rules through every front end: datx, this module and a C++ program.

The C++ program is tests/tools/rules_probe.cpp, on datlib/archive.hpp alone. Both
programs are found through DATLIB_DATX and DATLIB_RULES_PROBE (the ctest
front_end_rules sets them), else in build/release; without them the tests skip.
"""

import json
import os
import subprocess
from pathlib import Path

import pytest

import datlib
from conftest import write_archive

SOURCE = Path(__file__).resolve().parents[2]


def _program(variable, default):
    path = Path(os.environ.get(variable) or SOURCE / "build" / "release" / default)
    return path if path.is_file() else None


DATX = _program("DATLIB_DATX", "tools/datx/datx")
PROBE = _program("DATLIB_RULES_PROBE", "tests/rules_probe")
pytestmark = pytest.mark.skipif(DATX is None or PROBE is None,
                                reason="needs datx and rules_probe (DATLIB_DATX, DATLIB_RULES_PROBE)")


def run(program, *args, cwd):
    done = subprocess.run([str(program), *map(str, args)], cwd=cwd, capture_output=True)
    assert done.returncode == 0, done.stderr.decode(errors="replace")
    return done.stdout


# Each front end writes an archive INDEX (relative to the folder) of one item NAME holding the
# file FILE, with the codec given. datx names a file argument by its own name, and the rest of
# NAME is its --prefix.
def pack_datx(folder, index, name, file, codec):
    prefix, _, _ = name.rpartition("/")
    options = [f"--prefix={prefix}"] if prefix else []
    run(DATX, "pack", index, file, *options, f"--codec={codec}", cwd=folder)


def pack_module(folder, index, name, file, codec):
    datlib.pack(str(folder / index), {name: folder / file}, codec=codec)


def pack_probe(folder, index, name, file, codec):
    run(PROBE, "pack", index, codec, name, file, cwd=folder)


PACKERS = {"datx": pack_datx, "module": pack_module, "c++": pack_probe}


def packed(tmp_path, packer, contents, name="docs/about.txt", codec="pkzp", index="game.idx"):
    folder = tmp_path / packer
    (folder / name).parent.mkdir(parents=True)
    (folder / name).write_bytes(contents)
    PACKERS[packer](folder, index, name, name, codec)
    return folder


def compressed(tmp_path, front_end, plain):
    if front_end == "module":
        return datlib.dcl.compress(plain)
    (tmp_path / "plain.bin").write_bytes(plain)
    return run(PROBE, "compress", "plain.bin", cwd=tmp_path)


TEXT = b"a dictionary that covers the whole input, " * 60
TEXT_1536 = TEXT[:1536]


@pytest.mark.parametrize("packer", PACKERS)
def test_data_file_beside_the_index(tmp_path, packer):
    folder = packed(tmp_path, packer, b"x", name="a.txt", index="game.Idx")
    assert sorted(p.name for p in folder.iterdir() if p.is_file()) == [
        "a.txt", "game.Dat", "game.Idx"]
    with datlib.Archive(folder / "game.Idx") as archive:
        assert Path(archive.data_path).name == "game.Dat"


@pytest.mark.parametrize("packer", PACKERS)
def test_typed_name_is_stored_with_backslashes(tmp_path, packer):
    folder = packed(tmp_path, packer, b"about", name="docs/about.txt", codec="store")
    with datlib.Archive(folder / "game.idx") as archive:
        assert [e.raw_name for e in archive] == [b"docs\\about.txt"]


@pytest.mark.parametrize("packer", PACKERS)
@pytest.mark.parametrize("contents,codec,packed_size", [
    (b"", "PKZP", 5),  # readable: the expander refuses a stream of 4 bytes
    (TEXT_1536, "PKZP", None)],
    ids=["empty", "1536B"])
def test_pkzp_item_agrees(tmp_path, packer, contents, codec, packed_size):
    folder = packed(tmp_path, packer, contents, name="item.bin")
    with datlib.Archive(folder / "game.idx") as archive:
        entry = archive["item.bin"]
        assert (entry.codec, archive.read(entry)) == (codec, contents)
        if packed_size is not None:
            assert entry.packed_size == packed_size
        if contents:
            assert archive.read_raw(entry)[1] == 5  # the dictionary code of 2048 bytes


@pytest.mark.parametrize("front_end", ["module", "c++"])
@pytest.mark.parametrize("plain,dictionary_code", [
    (TEXT[:1024], 4), (TEXT[:1025], 5), (TEXT_1536, 5), (TEXT[:2048], 5), (TEXT[:2049], 6),
    (b"", 4)], ids=lambda value: f"{len(value)}B" if isinstance(value, bytes) else None)
def test_compress_picks_the_default_dictionary(tmp_path, front_end, plain, dictionary_code):
    stream = compressed(tmp_path, front_end, plain)
    assert stream[1] == dictionary_code
    assert datlib.dcl.decompress(stream, len(plain)) == plain
    assert stream == compressed(tmp_path, "c++" if front_end == "module" else "module", plain)


def read_datx(folder, name):
    return run(DATX, "cat", "game.idx", name, cwd=folder)


def read_module(folder, name):
    with datlib.Archive(folder / "game.idx") as archive:
        assert name in archive
        assert archive.get(name) is not None
        return archive.read(name)


def read_probe(folder, name):
    return run(PROBE, "read", "game.idx", name, cwd=folder)


@pytest.mark.parametrize("reader", [read_datx, read_module, read_probe],
                         ids=["datx", "module", "c++"])
@pytest.mark.parametrize("typed", ["docs/about.txt", "DOCS/About.TXT", "docs\\about.txt"])
def test_typed_name_finds_the_item(tmp_path, reader, typed):
    folder = packed(tmp_path, "datx", b"about this archive", codec="store")
    assert reader(folder, typed) == b"about this archive"


def test_codec_text_and_label_agree(tmp_path):
    codecs = ["0000", "PKZP", "ADPC", "LZSS", "MP3 ", "ZZZZ", b"\x01ABC", b"AB\xffC"]
    write_archive(tmp_path / "c.idx",
                  [(f"item{i}", codec, bytes(20), 0 if codec == "PKZP" else 20)
                   for i, codec in enumerate(codecs)])
    listed = json.loads(run(DATX, "list", "c.idx", "--json", cwd=tmp_path))["entries"]
    # The table's rows: name, codec label, then the sizes; the last line is the totals.
    rows = run(DATX, "list", "c.idx", cwd=tmp_path).decode().splitlines()[1:-1]
    by_datx = [(e["codec"], row.split()[1]) for e, row in zip(listed, rows)]
    by_probe = [tuple(line.split("\t")) for line in
                run(PROBE, "list", "c.idx", cwd=tmp_path).decode().splitlines()]
    with datlib.Archive(tmp_path / "c.idx") as archive:
        by_module = [(e.codec, e.codec_name) for e in archive]
    assert by_datx == by_probe
    assert [(e["codec"], e["codecName"]) for e in listed] == by_module == by_datx
    assert sorted(by_datx) == sorted([
        ("0000", "0000"), ("PKZP", "PKZip"), ("ADPC", "ADPCM"), ("LZSS", "LZSS"),
        ("MP3 ", "MP3"), ("ZZZZ", "ZZZZ"), ("0x43424101", "0x43424101"),
        ("0x43FF4241", "0x43FF4241")])


@pytest.mark.parametrize("word,option", [("zip", "codec"), ("fast", "level")])
def test_codec_and_level_words_agree(tmp_path, word, option):
    (tmp_path / "a.txt").write_bytes(b"text")
    expected = ("'auto', 'store', 'pkzp' or 'adpcm'" if option == "codec"
                else "'normal' or 'best'")
    with pytest.raises(ValueError, match=f"{option} must be {expected}, not '{word}'"):
        datlib.pack(str(tmp_path / "m.idx"), {"a.txt": b"text"}, **{option: word})
    if option == "level":
        with pytest.raises(ValueError, match=f"level must be {expected}, not '{word}'"):
            datlib.dcl.compress(b"text", level=word)
    refused = subprocess.run([str(PROBE), "pack", "p.idx", word, "a.txt", "a.txt"], cwd=tmp_path,
                             capture_output=True) if option == "codec" else None
    if refused is not None:
        assert refused.returncode == 1
        assert f"codec must be {expected}, not '{word}'" in refused.stderr.decode()
    done = subprocess.run([str(DATX), "pack", "d.idx", "a.txt", f"--{option}={word}"],
                          cwd=tmp_path, capture_output=True)
    assert done.returncode == 2
    for allowed in expected.replace("'", "").replace(" or ", ", ").split(", "):
        assert allowed in done.stderr.decode()
    assert not (tmp_path / "d.idx").exists()


def test_equal_names_are_refused_before_anything_is_written(tmp_path):
    """Two files whose names the comparison holds equal: each front end refuses, naming both."""
    (tmp_path / "docs").mkdir()
    (tmp_path / "docs" / "a.txt").write_bytes(b"one")
    (tmp_path / "A.TXT").write_bytes(b"two")
    done = subprocess.run([str(DATX), "pack", "d.idx", "docs/a.txt", "A.TXT"], cwd=tmp_path,
                          capture_output=True)
    assert done.returncode == 1
    assert "'A.TXT' equals the name of" in done.stderr.decode()
    with pytest.raises(datlib.ArchiveError, match='given twice') as raised:
        datlib.pack(str(tmp_path / "m.idx"), {"a.txt": b"one", "A.TXT": b"two"})
    assert raised.value.kind == "invalid-name"
    refused = subprocess.run([str(PROBE), "pack", "p.idx", "store", "a.txt", "docs/a.txt",
                              "A.TXT", "A.TXT"], cwd=tmp_path, capture_output=True)
    assert refused.returncode == 1
    assert "A.TXT" in refused.stderr.decode()
    assert not [p.name for p in tmp_path.iterdir() if p.suffix.lower() in (".idx", ".dat")]
