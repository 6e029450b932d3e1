// archive.cpp - datlib.Entry and the reading side of datlib.Archive
// ----------------------------------------------------------------------------
// Reads write straight into the bytes or array object that they return, with
// the GIL released; only the lookup runs under it.

#include "archive.h"
#include "bindings.h"
#include "errors.h"

#include "datlib/pattern.hpp"

#include <pybind11/stl.h>

#include <cstring>
#include <limits>

namespace py = pybind11;

namespace datlib::python {

namespace {

// --- errors and names ---------------------------------------------------------

// The library's kind name in the module's words: "NotAnIndex" reads "not-an-index". A corrupt
// stream is plain "corrupt", the word scripts already match on.
std::string kindWord(ErrorKind kind) {
    // Without this case the loop below would spell the kind "corrupt-stream".
    if (kind == ErrorKind::CorruptStream) return "corrupt";
    std::string word;
    for (const char *c = errorKindName(kind); *c != '\0'; ++c) {
        // A capital gets a hyphen before it unless it is the first letter, when word is still
        // empty: 'N' gives "n", 'A' gives "-a" and 'I' gives "-i". Two capitals in a row would
        // each get their own hyphen. Only ASCII letters are touched, so the locale has no say in
        // it.
        const bool upper = *c >= 'A' && *c <= 'Z';
        if (upper && !word.empty()) word += '-';
        word += upper ? static_cast<char>(*c - 'A' + 'a') : *c;
    }
    return word;
}

// Names are compared byte for byte here, case included, unlike the library's lookup. lookup() uses
// this to tell whether an Entry object still describes the slot at its position, and __eq__ uses
// it for Python's ==.
bool sameEntry(const Entry &a, const Entry &b) {
    return a.position == b.position && a.name == b.name && a.codec == b.codec &&
           a.offset == b.offset && a.unpackedSize == b.unpackedSize && a.packedSize == b.packedSize;
}

py::bytes newBytes(uint64_t size) {
    // Python takes a signed size, so a larger value would turn negative in the cast. pybind11
    // turns std::bad_alloc into MemoryError.
    if (size > static_cast<uint64_t>(std::numeric_limits<Py_ssize_t>::max()))
        throw std::bad_alloc();
    // The null source leaves the contents uninitialised. The caller must fill the object
    // completely before Python code can see it, or drop it on failure, as read() does when check()
    // throws.
    PyObject *raw = PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(size));
    if (raw == nullptr) throw py::error_already_set();
    // The call above gave a new reference, so it is stolen; borrowing would add a second one and
    // leak the object.
    return py::reinterpret_steal<py::bytes>(raw);
}

// Bytes objects are immutable to Python, so this is only for one fresh from newBytes() that
// nothing else has seen. The span borrows the object's memory and must not outlive it. The macros
// read plain fields without touching reference counts, which lets read() call this while the GIL
// is released.
std::span<uint8_t> writable(const py::bytes &bytes) {
    return {reinterpret_cast<uint8_t *>(PyBytes_AS_STRING(bytes.ptr())),
            static_cast<std::size_t>(PyBytes_GET_SIZE(bytes.ptr()))};
}

/*
 * Whether a read may go straight into a buffer of readSize(e) bytes made before it starts. The
 * sizes are the index's word alone, and such a buffer is taken before the library looks at them:
 * a claim beyond the data file's size goes through Archive::read instead, which refuses a size
 * that the stored bytes cannot give before it takes any memory.
 */
bool readsInPlace(const Archive &archive, const Entry &e) {
    // With a data file of 1000 bytes, an item claiming 800 is decoded in place and one claiming
    // 4000 is not. A genuine item that expands beyond the file's size takes the slower path too
    // and gives the same bytes.
    return readSize(e) <= archive.dataSize();
}

std::string entryRepr(const Entry &e) {
    return "<datlib.Entry '" + showName(e.name) + "' " + codecText(e.codec) + " " +
           std::to_string(e.packedSize) + " -> " + std::to_string(e.unpackedSize) + " bytes at " +
           std::to_string(e.offset) + ">";
}

} // namespace

[[noreturn]] void fail(const Error &error) {
    // The entry's name is held in code page 1252 and the path in the file system's form, so both
    // are converted for the exception.
    throw ArchiveFailure(kindWord(error.kind), error.message(), pathToUtf8(error.file),
                         cp1252ToUtf8(error.entry), error.systemError);
}

py::buffer_info contiguousBuffer(const py::handle &data) {
    // request() raises Python's own error for an object without a buffer. It also accepts strided
    // views such as memoryview(b)[::2], hence the separate check: bytesOf() multiplies the element
    // count by the element size and would read the wrong bytes from one with gaps.
    py::buffer_info info = py::reinterpret_borrow<py::buffer>(data).request();
    if (!PyBuffer_IsContiguous(info.view(), 'C'))
        throw py::value_error("the data must be one contiguous buffer");
    // The info keeps the exporter's buffer locked while it lives, so callers hold it in a local
    // for as long as they use a view made from it.
    return info;
}

// --- Archive ------------------------------------------------------------------

void PyArchive::open(const py::handle &indexPath, const py::handle &dataPath) {
    // Both paths are converted before any member changes, so an argument that cannot be a path
    // leaves the object as it was.
    const std::string index = pathFrom(indexPath, "index_path");
    const std::string data = dataPath.is_none() ? std::string{} : pathFrom(dataPath, "data_path");
    // This drops only the object's own hold; a read in progress on another thread keeps its
    // reference and finishes on the old archive.
    archive_.reset();
    indexPath_ = index;
    dataPath_ = data;
    inMemory_ = false;
    // The paths are copies: another thread may open this object again meanwhile.
    Result<Archive> opened =
        withoutGil([&] { return Archive::open(pathFromUtf8(index), pathFromUtf8(data)); });
    if (!opened) fail(opened.error());
    // The library's answer replaces the argument, because the caller may have given None. It has
    // to be read before the next line moves the archive out of the result.
    dataPath_ = opened->dataPath();
    archive_ = std::make_shared<const Archive>(std::move(opened).value());
    // Set last, so a first open that throws leaves the object closed.
    closed_ = false;
}

// Callers keep the returned reference in a local for their whole run: the Entry pointers that
// lookup() gives point into the archive and are good only while it lives.
PyArchive::Ref PyArchive::held() const {
    if (archive_) return archive_;
    // A missing archive has two meanings. During a commit the hold is gone only for a while and
    // closed_ is still false, so the caller is told to try again; if close() came meanwhile,
    // closed_ is true and the message below applies.
    if (committing_ && !closed_)
        throw py::value_error(indexPath_ +
                              ": a change is being committed; read again once it returns");
    throw py::value_error(indexPath_ + ": the archive is closed");
}

// Gives a pointer into 'archive', or null when nothing matches; it raises no KeyError itself, so
// contains() and get() can treat a missing name as an ordinary answer.
const Entry *PyArchive::lookup(const Archive &archive, const py::handle &name) const {
    std::optional<std::string> wanted;
    if (py::isinstance<PyEntry>(name)) {
        // An entry of this archive is taken as it is; one of another is looked up by name.
        const Entry &given = name.cast<const PyEntry &>().entry;
        // The position is checked against the size before it is used, since the Entry may come
        // from a longer archive or from before a change. When all fields agree, the slot is used
        // without a search, so an entry is reachable even where a search by its name would stop at
        // another one.
        const auto all = archive.entries();
        if (given.position < all.size() && sameEntry(all[given.position], given))
            return &all[given.position];
        // The name comes from an entry and is already in stored form, so it skips the slash
        // conversion that typed text gets.
        wanted = given.name;
    } else {
        wanted = nameToFind(name, "str, bytes or an Entry");
        // Text that has no stored form cannot name an item: "in" gives False, get() its default
        // and [] a KeyError.
        if (!wanted) return nullptr;
        // Typed text takes '/' for '\' as datx does; bytes are the archive's own.
        if (PyUnicode_Check(name.ptr())) wanted = storedName(*wanted);
    }
    return archive.find(*wanted);
}

const Entry *PyArchive::required(const Archive &archive, const py::handle &name) const {
    const Entry *e = lookup(archive, name);
    if (e != nullptr) return e;
    // As a dict does: the key itself, which str(error) shows as its repr.
    PyErr_SetObject(PyExc_KeyError, py::make_tuple(name).ptr());
    // The one-element tuple makes the name the exception's single argument. The error is already
    // set in the interpreter, and this throw carries it through the C++ frames.
    throw py::error_already_set();
}

std::vector<PyEntry> PyArchive::entries() const {
    const Ref archive = held();
    std::vector<PyEntry> out;
    // One allocation for the whole list; each element holds its own copy of the Entry.
    out.reserve(archive->entries().size());
    for (const Entry &e : archive->entries())
        out.push_back(PyEntry{e});
    return out;
}

std::vector<PyEntry> PyArchive::glob(const py::handle &pattern) const {
    const Ref archive = held();
    std::vector<PyEntry> out;
    std::optional<std::string> wanted = nameToFind(pattern);
    // No name holds a NUL; the comparison would stop at it and select the name before it.
    if (!wanted || wanted->find('\0') != std::string::npos) return out;
    const Pattern selector(std::move(*wanted));
    // The pattern was read from its Python object above, under the GIL. From here on only C++ data
    // is used, and the GIL is back when the function returns, before pybind11 builds the list.
    py::gil_scoped_release unlocked;
    for (const Entry &e : archive->entries())
        if (selector.matches(e.name)) out.push_back(PyEntry{e});
    return out;
}

bool PyArchive::contains(const py::handle &name) const {
    // On a closed archive this raises ValueError, so "name in archive" does not quietly answer
    // False.
    const Ref archive = held();
    return lookup(*archive, name) != nullptr;
}

PyEntry PyArchive::entry(const py::handle &name) const {
    const Ref archive = held();
    return PyEntry{*required(*archive, name)};
}

py::object PyArchive::get(const py::handle &name, const py::object &fallback) const {
    const Ref archive = held();
    const Entry *e = lookup(*archive, name);
    // The default covers a missing name only; a closed archive has already raised in held().
    return e != nullptr ? py::cast(PyEntry{*e}) : fallback;
}

py::bytes PyArchive::read(const py::handle &name) const {
    const Ref archive = held();
    const Entry &e = *required(*archive, name);
    // The branch for oversized claims: the library makes its own buffer after checking the size,
    // at the cost of one more copy into the bytes object.
    if (!readsInPlace(*archive, e)) return unlockedBytes([&] { return archive->read(e); });
    // Allocated while the GIL is held, as creating a Python object requires; only the filling
    // happens without it.
    py::bytes out = newBytes(readSize(e));
    // Declared outside the block so that check() runs, and may throw, after the GIL has been taken
    // again. The unfinished bytes object is then released during unwinding and does not reach the
    // caller.
    Status status;
    {
        py::gil_scoped_release unlocked;
        status = archive->readInto(e, writable(out));
    }
    check(status);
    return out;
}

py::bytes PyArchive::readRaw(const py::handle &name) const {
    const Ref archive = held();
    const Entry &e = *required(*archive, name);
    // The library returns its own buffer, which unlockedBytes() copies into a bytes object once
    // the GIL is back, so both exist for a moment.
    return unlockedBytes([&] { return archive->readStored(e); });
}

py::bytes PyArchive::dib(const py::handle &name) const {
    const Ref archive = held();
    const Entry &e = *required(*archive, name);
    // Whether the item is a bitmap is left to the library; its refusal comes back as an Error that
    // take() raises.
    return unlockedBytes([&] { return archive->dib(e); });
}

py::array_t<int16_t> PyArchive::adpcmSamples(const py::handle &name) const {
    const Ref archive = held();
    const Entry &e = *required(*archive, name);
    // Checked before any memory is taken: the bytes of other codecs would otherwise be handed out
    // as samples. The exception is built here because no library call has failed that could supply
    // an Error.
    if (e.codec != kCodecAdpcm)
        throw ArchiveFailure("not-a-sound",
                             showPath(pathToUtf8(archive->dataPath())) + ": " + showName(e.name) +
                                 ": not an \"ADPC\" item",
                             archive->dataPath(), cp1252ToUtf8(e.name));
    const uint64_t bytes = readSize(e);
    // Room for an odd last byte; the array handed back holds whole samples only.
    py::array_t<int16_t> samples;
    if (readsInPlace(*archive, e)) {
        // Rounded up to whole samples: 7 bytes need 4 elements, or 8 bytes of room. readInto()
        // still gets a span of exactly 7, so the eighth byte stays unset and is cut off at the
        // end.
        samples = py::array_t<int16_t>(static_cast<py::ssize_t>((bytes + 1) / 2));
        Status status;
        {
            py::gil_scoped_release unlocked;
            status = archive->readInto(e, {reinterpret_cast<uint8_t *>(samples.mutable_data()),
                                           static_cast<std::size_t>(bytes)});
        }
        check(status);
    } else {
        const Bytes pcm = take(withoutGil([&] { return archive->read(e); }));
        // The size is rounded up here as well, so an odd last byte fits when the decoded bytes are
        // copied in.
        samples = py::array_t<int16_t>(static_cast<py::ssize_t>((pcm.size() + 1) / 2));
        std::memcpy(samples.mutable_data(), pcm.data(), pcm.size());
    }
    if (bytes % 2 == 0) return samples;
    // For 7 bytes this keeps elements 0 to 2 and drops the half-filled fourth. The slice is a
    // numpy view on the same memory, so the samples are not copied again.
    return samples[py::slice(0, static_cast<py::ssize_t>(bytes / 2), 1)]
        .cast<py::array_t<int16_t>>();
}

void registerArchive(py::module_ &module) {
    // Entry is registered before _Archive so that the signatures pybind11 generates for the
    // methods returning it can use its Python name.
    py::class_<PyEntry>(
        module, "Entry",
        "One directory entry of an archive (read-only).\n\n"
        "name: the item's name as str (decoded from code page 1252); raw_name: the\n"
        "stored bytes; codec: the four-character code ('0000', 'PKZP', 'ADPC', ...,\n"
        "or hex when not printable); codec_name: its label as datx shows it\n"
        "('PKZip', 'ADPCM'; the code where it has no name, '0000' for stored);\n"
        "codec_id: the code as a 32-bit word;\n"
        "offset, packed_size, unpacked_size: as the index stores them; size: how\n"
        "many bytes Archive.read() gives; position: the place in the index.")
        .def_property_readonly("name",
                               [](const PyEntry &e) { return py::str(cp1252ToUtf8(e.entry.name)); })
        .def_property_readonly("raw_name", [](const PyEntry &e) { return py::bytes(e.entry.name); })
        .def_property_readonly("codec", [](const PyEntry &e) { return codecText(e.entry.codec); })
        .def_property_readonly("codec_name",
                               [](const PyEntry &e) { return codecLabel(e.entry.codec); })
        .def_property_readonly("codec_id", [](const PyEntry &e) { return e.entry.codec; })
        .def_property_readonly("offset", [](const PyEntry &e) { return e.entry.offset; })
        .def_property_readonly("packed_size", [](const PyEntry &e) { return e.entry.packedSize; })
        .def_property_readonly("unpacked_size",
                               [](const PyEntry &e) { return e.entry.unpackedSize; })
        .def_property_readonly("size", [](const PyEntry &e) { return readSize(e.entry); })
        .def_property_readonly("position", [](const PyEntry &e) { return e.entry.position; })
        .def("__repr__", [](const PyEntry &e) { return entryRepr(e.entry); })
        .def("__eq__",
             [](const PyEntry &a, const py::object &b) {
                 // The second operand is taken as any object, so comparing with another type gives
                 // False, not a TypeError. The type test must come first because the cast throws
                 // for anything else.
                 return py::isinstance<PyEntry>(b) &&
                        sameEntry(a.entry, b.cast<const PyEntry &>().entry);
             })
        .def("__hash__", [](const PyEntry &e) {
            // Defining __eq__ alone would leave the class unhashable. The four fields used are all
            // among those that sameEntry() compares, so equal entries hash alike; two that differ
            // only in codec or unpacked size share a hash but stay unequal.
            return py::hash(py::make_tuple(py::bytes(e.entry.name), e.entry.position,
                                           e.entry.offset, e.entry.packedSize));
        });

    // A new object is closed until _open() succeeds. The paths and 'closed' can be asked for even
    // then, while len(), single_file and the reads go through held() and raise ValueError.
    py::class_<PyArchive>(module, "_Archive")
        .def(py::init<>())
        .def("_open", &PyArchive::open, py::arg("index_path"), py::arg("data_path") = py::none())
        .def("close", &PyArchive::close,
             "close()\n\nLets the data file go for good. Reading a closed archive raises\n"
             "ValueError; a change running on another thread does not open it again.")
        .def_property_readonly("closed", &PyArchive::closed)
        .def_property_readonly("index_path",
                               [](const PyArchive &a) { return pathToPython(a.indexPath()); })
        .def_property_readonly("data_path",
                               [](const PyArchive &a) { return pathToPython(a.dataPath()); })
        .def_property_readonly("single_file", &PyArchive::singleFile,
                               "True when the index file also holds the data.")
        .def("__len__", &PyArchive::size)
        .def("entries", &PyArchive::entries,
             "entries() -> list[Entry]\n\nEvery entry, in the index's order.")
        .def("glob", &PyArchive::glob, py::arg("pattern"),
             "glob(pattern) -> list[Entry]\n\n"
             "The entries whose names match 'pattern', in index order: '*' any run of\n"
             "characters, '?' one, '[...]' one of a set ('[a-f]', '[!0-9]'). Letters match\n"
             "without regard to case, as the library compares; '/' and '\\' are the same.\n"
             "A pattern without wildcards selects what a lookup of it finds; one that no\n"
             "name can match (a NUL, a character outside code page 1252) selects nothing.")
        .def("__contains__", &PyArchive::contains)
        .def("__getitem__", &PyArchive::entry)
        .def("get", &PyArchive::get, py::arg("name"), py::arg("default") = py::none(),
             "get(name, default=None) -> Entry | None\n\nThe entry the library finds for name.")
        .def("read", &PyArchive::read, py::arg("name"),
             "read(name) -> bytes\n\n"
             "The item as the host gets it: \"PKZP\" expanded and \"ADPC\" decoded to\n"
             "16-bit PCM, exactly unpacked_size bytes; every other codec as stored.\n"
             "name: str, bytes (code page 1252) or an Entry. KeyError(name) when there is\n"
             "no such item; datlib.ArchiveError when the data file is short or the stream\n"
             "does not decode.")
        .def("read_raw", &PyArchive::readRaw, py::arg("name"),
             "read_raw(name) -> bytes\n\nThe item's stored bytes, as the data file holds them.")
        .def("dib", &PyArchive::dib, py::arg("name"),
             "dib(name) -> bytes\n\n"
             "A BMP item as the packed DIB the library hands the host (header, colour\n"
             "table, bits). datlib.ArchiveError (kind 'not-a-bitmap') for other items.")
        .def("_adpcm_samples", &PyArchive::adpcmSamples, py::arg("name"));

    module.def(
        "compare_names",
        [](const py::handle &a, const py::handle &b) {
            // A lookup can answer "not found" for an impossible name, but a comparison has no such
            // answer, so it raises. A '/' in a str is not turned into '\' here as lookup() does;
            // the names are compared as given.
            auto stored = [](const py::handle &name) {
                std::optional<std::string> text = nameToFind(name);
                if (!text)
                    throw py::value_error("not in code page 1252: " +
                                          py::repr(name).cast<std::string>());
                // The comparison ends at a NUL, which no name holds: refused, not cut short.
                if (text->find('\0') != std::string::npos)
                    throw py::value_error("an item name holds no NUL: " +
                                          py::repr(name).cast<std::string>());
                return *text;
            };
            const int order = compareNames(stored(a), stored(b));
            // Only the sign of the library's result is passed on: -7 becomes -1 and 12 becomes 1.
            return order < 0 ? -1 : order > 0 ? 1 : 0;
        },
        py::arg("a"), py::arg("b"),
        "compare_names(a, b) -> int\n\n"
        "Compares two item names as the library does (-1, 0 or 1): without regard to\n"
        "case, in the order that an index is sorted by. functools.cmp_to_key(compare_names)\n"
        "sorts names as an index holds them. ValueError for a name that no item can\n"
        "have (a NUL, a character outside code page 1252), TypeError for other types.");

    // The rule every message and repr shows names and paths by, for the module's Python half.
    module.def(
        "_show_name", [](const py::bytes &name) { return showName(std::string(name)); },
        py::arg("raw_name"));
    // Where _show_name takes stored bytes such as Entry.raw_name, this takes a path argument and
    // converts it with pathFrom(), as open() does.
    module.def(
        "_show_path", [](const py::handle &path) { return showPath(pathFrom(path, "path")); },
        py::arg("path"));
}

} // namespace datlib::python
