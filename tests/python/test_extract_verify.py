"""extractall() with datx's safety rules, verify()'s findings, WAV output, Entry pickling and
what inspect sees of every function."""

import inspect
import io
import os
import pickle
import signal
import struct
import threading
import time
import wave
from pathlib import Path

import pytest

import datlib

SOURCE = Path(__file__).resolve().parents[2]


def tone(count=3001):
    return b"".join(struct.pack("<h", (i * 37) % 20000 - 10000) for i in range(count))


@pytest.mark.parametrize("name,reason", [
    ("..\\evil.txt", "'..'"),
    ("a\\..\\..\\evil.txt", "'..'"),
    ("a\\... \\evil.txt", "'..'"),
    ("\\etc\\passwd", "absolute"),
    ("C:evil.txt", "':'"),
    ("sub\\NUL.txt", "device"),
    ("bad\x01name", "control"),
    ("a\\\\b", "empty"),
])
def test_hostile_names_are_refused_and_the_rest_written(tmp_path, name, reason):
    datlib.pack(tmp_path / "h.idx", {name: b"evil", "good.txt": b"good"})
    out = tmp_path / "out"
    with datlib.Archive(tmp_path / "h.idx") as archive, pytest.raises(datlib.ArchiveError) as e:
        archive.extractall(out)
    assert e.value.kind == "refused"
    [(refused, why)] = e.value.problems
    assert refused == name and reason in why
    assert e.value.written == [str(out / "good.txt")]
    assert (out / "good.txt").read_bytes() == b"good"
    # Nothing landed anywhere but the good file, inside or beside the output folder.
    assert sorted(p.name for p in tmp_path.rglob("*")) == ["good.txt", "h.dat", "h.idx", "out"]


def test_a_link_on_the_way_is_not_followed(tmp_path):
    datlib.pack(tmp_path / "l.idx", {"sub\\x.txt": b"x", "top\\link": b"y", "ok.txt": b"z"})
    outside, out = tmp_path / "outside", tmp_path / "out"
    outside.mkdir()
    out.mkdir()
    (out / "sub").symlink_to(outside)
    (out / "top").mkdir()
    (out / "top" / "link").symlink_to(outside / "target")
    with datlib.Archive(tmp_path / "l.idx") as archive, pytest.raises(datlib.ArchiveError) as e:
        archive.extractall(out)
    assert dict(e.value.problems) == {
        "sub\\x.txt": "refused: would pass through the symbolic link sub",
        "top\\link": "refused: would replace the symbolic link link",
    }
    assert list(outside.iterdir()) == []
    assert (out / "top" / "link").is_symlink()
    assert (out / "ok.txt").read_bytes() == b"z"


def test_clashes_keep_the_first_in_index_order(tmp_path):
    files = {"Docs\\Read.txt": b"first", "docs\\READ.TXT.": b"second", "docs": b"a file",
             "plain.txt": b"plain"}
    datlib.pack(tmp_path / "c.idx", files)
    with datlib.Archive(tmp_path / "c.idx") as archive:
        order = [e.name for e in archive]
        with pytest.raises(datlib.ArchiveError) as e:
            archive.extractall(tmp_path / "out")
    # "docs" sorts first: its file stands where the others need a folder.
    assert order[0] == "docs"
    problems = dict(e.value.problems)
    assert set(problems) == {"Docs\\Read.txt", "docs\\READ.TXT."}
    assert all("clashes with docs" in why for why in problems.values())
    assert (tmp_path / "out" / "docs").read_bytes() == b"a file"
    assert (tmp_path / "out" / "plain.txt").read_bytes() == b"plain"


def test_same_file_clash_names_the_winner(tmp_path):
    datlib.pack(tmp_path / "s.idx", {"a\\Read.txt": b"1", "A\\read.txt ": b"2"})
    with datlib.Archive(tmp_path / "s.idx") as archive, pytest.raises(datlib.ArchiveError) as e:
        archive.extractall(tmp_path / "out")
    [(name, why)] = e.value.problems
    first = "A\\read.txt " if name == "a\\Read.txt" else "a\\Read.txt"
    assert f"clashes with {first}" in why and "both would be" in why
    assert len(list((tmp_path / "out").rglob("*.txt*"))) == 1


def test_sound_comes_out_as_wav_at_the_rate_given(tmp_path):
    pcm = tone()
    datlib.pack(tmp_path / "w.idx", {"snd\\beep": pcm, "text.txt": b"hi"}, codec="auto")
    with datlib.Archive(tmp_path / "w.idx") as archive:
        archive.add({"snd\\tone.wav": _wav(pcm, 11025)}, codec="adpcm")
        decoded = archive.read("snd\\beep") if archive["snd\\beep"].codec == "ADPC" else None
        written = archive.extractall(tmp_path / "out", members=["snd\\tone.wav", "text.txt"],
                                     rate=44100)
        samples = archive.read("snd\\tone.wav")
        image = archive.wav("snd\\tone.wav", rate=8000)
        archive.write_wav("snd\\tone.wav", tmp_path / "again.wav")
        buffer = io.BytesIO()
        archive.write_wav(archive["snd\\tone.wav"], buffer, rate=12345)
        with pytest.raises(datlib.ArchiveError) as e:
            archive.wav("text.txt")
        assert e.value.kind == "not-a-sound"
    assert decoded is None  # packed as "auto": not sound
    assert written == [str(tmp_path / "out" / "snd" / "tone.wav"), str(tmp_path / "out" / "text.txt")]
    for data, rate in [((tmp_path / "out" / "snd" / "tone.wav").read_bytes(), 44100),
                       (image, 8000), ((tmp_path / "again.wav").read_bytes(), datlib.DEFAULT_RATE),
                       (buffer.getvalue(), 12345)]:
        with wave.open(io.BytesIO(data)) as w:
            assert (w.getframerate(), w.getnchannels(), w.getsampwidth()) == (rate, 1, 2)
            assert w.readframes(w.getnframes()) == samples
    assert datlib.DEFAULT_RATE == 22050


def _wav(pcm, rate):
    out = io.BytesIO()
    with wave.open(out, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(pcm)
    return out.getvalue()


def test_members_take_names_and_entries_and_check_them_first(tmp_path):
    datlib.pack(tmp_path / "m.idx", {"a.txt": b"a", "b.txt": b"b", "c.txt": b"c"})
    out = tmp_path / "out"
    with datlib.Archive(tmp_path / "m.idx") as archive:
        with pytest.raises(KeyError):
            archive.extractall(out, members=["a.txt", "missing.txt"])
        assert not out.exists()
        got = archive.extractall(out, members=[archive["c.txt"], "A.TXT", "c.txt"])
        with pytest.raises(TypeError):
            archive.extractall(out, members="a.txt")
        with pytest.raises(ValueError):
            archive.extractall(out, rate=0)
    assert got == [str(out / "a.txt"), str(out / "c.txt")]
    assert sorted(p.name for p in out.iterdir()) == ["a.txt", "c.txt"]


def test_extractall_replaces_a_file_and_refuses_a_folder(tmp_path):
    datlib.pack(tmp_path / "r.idx", {"f.txt": b"new", "d": b"file"})
    out = tmp_path / "out"
    (out / "d").mkdir(parents=True)
    (out / "f.txt").write_bytes(b"old")
    with datlib.Archive(tmp_path / "r.idx") as archive, pytest.raises(datlib.ArchiveError) as e:
        archive.extractall(out)
    assert e.value.problems == [("d", "a folder of that name exists")]
    assert (out / "f.txt").read_bytes() == b"new"
    assert [p.name for p in out.iterdir() if p.name.startswith(".datlib-")] == []


def _poke(index, entry, field, value):
    """Sets one field of entry 'entry' in an index file: 64-byte name, codec, offset, sizes."""
    at = {"offset": 68, "unpacked": 72, "packed": 76}[field]
    data = bytearray(index.read_bytes())
    struct.pack_into("<i" if field == "offset" else "<I", data, 32 + 80 * entry + at, value)
    index.write_bytes(bytes(data))


def test_verify_gives_datx_findings_as_objects(tmp_path):
    datlib.pack(tmp_path / "v.idx", {"a.txt": b"a" * 400, "b.txt": b"b" * 300, "con.txt": b"c"},
                codec="store")
    with datlib.Archive(tmp_path / "v.idx") as archive:
        clean = archive.verify()
    assert clean.faults == [] and clean.unchecked == [] and clean.ok
    assert [(f.entry and f.entry.name, f.check) for f in clean.notes] == [("con.txt", "name")]
    _poke(tmp_path / "v.idx", 1, "offset", 200)
    with datlib.Archive(tmp_path / "v.idx") as archive:
        reports = [archive.verify(jobs) for jobs in (1, 3, None)]
        entries = archive.entries()
    assert reports[0] == reports[1] == reports[2]
    report = reports[0]
    assert not report.ok
    assert [(f.entry, f.check, f.message) for f in report.faults] == [
        (entries[1], "overlap", "overlaps 'a.txt'")]
    assert str(report.faults[0]) == "b.txt: overlaps 'a.txt'"
    assert [(f.entry, f.check) for f in report.notes] == [(entries[2], "name"),
                                                          (None, "uncovered")]


def test_entries_pickle_and_compare(demo_index):
    with datlib.Archive(demo_index) as archive:
        entries = archive.entries()
        again = pickle.loads(pickle.dumps(entries))
        assert again == entries
        assert [hash(e) for e in again] == [hash(e) for e in entries]
        assert again[3] != entries[4]
        # An unpickled entry reads as the one it came from.
        assert archive.read(again[3]) == archive.read(entries[3])


def _public_callables():
    """Every public function of the package, and every method that its own classes define."""
    for module in (datlib, datlib.dcl, datlib.adpcm):
        for name in getattr(module, "__all__", dir(module)):
            value = getattr(module, name)
            if inspect.isclass(value):
                for cls in value.__mro__:
                    if cls.__module__.startswith("datlib"):
                        for member, attr in vars(cls).items():
                            if callable(attr) and (not member.startswith("_") or
                                                   member in ("__init__", "__getitem__")):
                                yield f"{module.__name__}.{name}.{member}", getattr(value, member)
            elif callable(value) and not inspect.ismodule(value):
                yield f"{module.__name__}.{name}", value


def test_inspect_signature_works_on_every_function_and_method(demo_index):
    seen = dict(_public_callables())
    assert {"datlib.Archive.read", "datlib.Archive.extractall", "datlib.Archive.__getitem__",
            "datlib.compare_names", "datlib.pack", "datlib.dcl.compress"} <= set(seen)
    for name, f in seen.items():
        try:
            inspect.signature(f)
        except ValueError as e:
            pytest.fail(f"{name}: {e}")
    assert list(inspect.signature(datlib.Archive.get).parameters) == ["self", "name", "default"]
    with datlib.Archive(demo_index) as archive:
        assert str(inspect.signature(archive.read)) == "(name)"
        assert str(inspect.signature(archive.glob)) == "(pattern)"
    assert str(inspect.signature(datlib.dcl.compress)).startswith("(data, mode='binary'")


def test_version_is_the_projects():
    cmake = (SOURCE / "CMakeLists.txt").read_text()
    assert f"project(datlib VERSION {datlib.__version__} " in cmake


def test_an_item_that_does_not_decode_is_reported_after_the_rest(tmp_path):
    datlib.pack(tmp_path / "d.idx", {"a.txt": b"a" * 5000, "b.txt": b"b"}, codec="pkzp")
    _poke(tmp_path / "d.idx", 0, "unpacked", 9000)
    with datlib.Archive(tmp_path / "d.idx") as archive, pytest.raises(datlib.ArchiveError) as e:
        archive.extractall(tmp_path / "out")
    [(name, why)] = e.value.problems
    assert name == "a.txt" and why
    assert "a.txt: " + why in str(e.value)
    assert e.value.written == [str(tmp_path / "out" / "b.txt")]
    assert not (tmp_path / "out" / "a.txt").exists()


def test_ctrl_c_stops_between_items(tmp_path):
    count = 20000
    datlib.pack(tmp_path / "k.idx", {f"f{i:05}.txt": b"x" for i in range(count)}, codec="store")
    out = tmp_path / "out"

    def interrupt_once_it_writes():
        while not out.exists() or len(os.listdir(out)) < 50:
            time.sleep(0.001)
        signal.raise_signal(signal.SIGINT)

    with datlib.Archive(tmp_path / "k.idx") as archive:
        sender = threading.Thread(target=interrupt_once_it_writes)
        sender.start()
        try:
            with pytest.raises(KeyboardInterrupt):
                archive.extractall(out)
        finally:
            sender.join()
    assert 50 <= len(os.listdir(out)) < count
