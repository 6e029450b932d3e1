// writer.cpp - datlib.pack and Archive.add / remove / rename over the ArchiveWriter
// ----------------------------------------------------------------------------
// Items are encoded on worker threads a batch at a time and handed to the
// writer in their given order, so the output is the same bytes for any number
// of jobs. Names are checked before anything is encoded; nothing replaces the
// old archive before the writer's commit.

#include "archive.h"
#include "bindings.h"
#include "errors.h"

#include <pybind11/stl.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

namespace py = pybind11;

namespace datlib::python {

namespace {

// Both names are checked whatever the other one is: an unknown level raises even with 'store',
// which has no use for it. Callers run this first, before any name is converted or file read.
EncodeOptions encodeOptions(const std::string &codec, const std::string &level) {
    EncodeOptions options;
    if (codec == "auto")
        options.method = Method::Auto;
    else if (codec == "store")
        options.method = Method::Store;
    else if (codec == "pkzp")
        options.method = Method::Pkzp;
    else if (codec == "adpcm")
        options.method = Method::Adpcm;
    else
        throw py::value_error("codec must be 'auto', 'store', 'pkzp' or 'adpcm', not '" + codec +
                              "'");
    if (level == "best")
        options.pkzp.effort = Effort::Best;
    else if (level == "normal")
        options.pkzp.effort = Effort::Normal;
    else
        throw py::value_error("level must be 'normal' or 'best', not '" + level + "'");
    return options;
}

/* One item to add: its name and either its contents (a buffer) or a file to read. */
struct Addition {
    // Held in code page 1252, the form the writer's calls receive; it goes through cp1252ToUtf8
    // whenever it appears in a message.
    std::string name;
    // Holds on to the Python buffer, so workers can read the bytes in place without the GIL. When
    // it is empty, 'path' says what to read.
    std::optional<py::buffer_info> contents;
    std::string path;
};

// Needs the GIL, as it inspects Python objects. Files are not opened here; their paths are only
// noted, and a missing file shows up when its item is encoded.
std::vector<Addition> additionsFrom(const py::list &additions) {
    std::vector<Addition> out;
    out.reserve(additions.size());
    for (const py::handle &item : additions) {
        const auto pair = item.cast<py::tuple>();
        Addition a;
        a.name = nameToWrite(pair[0]);
        // The type alone decides: a str is a path, while a bytes object is contents even if it
        // spells a file name.
        if (py::isinstance<py::str>(pair[1]))
            a.path = pathFrom(pair[1], cp1252ToUtf8(a.name).c_str());
        else if (PyObject_CheckBuffer(pair[1].ptr()))
            a.contents = contiguousBuffer(pair[1]);
        else
            throw py::type_error(cp1252ToUtf8(a.name) +
                                 ": the contents must be bytes-like or a path, not " +
                                 typeName(pair[1]));
        // Moved because a buffer_info cannot be copied.
        out.push_back(std::move(a));
    }
    return out;
}

Result<Bytes> readWholeFile(const std::string &path, const std::string &name) {
    // Reads errno, so it must be called straight after the call that failed. The Error is built
    // before 'file' is closed on return, so fclose cannot disturb the value.
    auto ioFailure = [&](const char *what) {
        Error e;
        e.kind = errno == ENOENT ? ErrorKind::NotFound : ErrorKind::Io;
        e.systemError = errno;
        e.file = path;
        e.entry = name;
        e.detail = std::string(what) + ": " + std::strerror(errno);
        return e;
    };
    std::unique_ptr<std::FILE, int (*)(std::FILE *)> file(std::fopen(path.c_str(), "rb"),
                                                          &std::fclose);
    if (!file) return ioFailure("cannot open the file");
    Bytes out;
    unsigned char chunk[1 << 16];
    std::size_t n = 0;
    // fread gives 0 both at the end of the file and on an error, so the loop alone cannot tell
    // them apart; ferror below does. An empty file yields empty Bytes.
    while ((n = std::fread(chunk, 1, sizeof chunk, file.get())) > 0)
        out.insert(out.end(), chunk, chunk + n);
    if (std::ferror(file.get())) return ioFailure("cannot read the file");
    return out;
}

/* An empty item is stored whatever the codec: the DCL decoder refuses the stream of nothing. */
Result<EncodedItem> encodeBytes(ByteView plain, EncodeOptions options) {
    // 'options' is this call's own copy, so the switch to Store affects one empty item and not the
    // rest of the batch.
    if (plain.empty() && options.method == Method::Pkzp) options.method = Method::Store;
    return encode(plain, options);
}

/* Runs on a worker thread, so nothing may escape it: running out of memory is an Error too. */
Result<EncodedItem> encodeAddition(const Addition &a, const EncodeOptions &options) noexcept {
    // A step added here that throws something other than bad_alloc needs its own catch: the
    // function is noexcept, and an escaping exception would end the process through
    // std::terminate.
    try {
        if (a.contents) return encodeBytes(bytesOf(*a.contents), options);
        Result<Bytes> plain = readWholeFile(a.path, a.name);
        if (!plain) return std::move(plain).error();
        return encodeBytes(*plain, options);
    } catch (const std::bad_alloc &) {
        Error e;
        e.kind = ErrorKind::OutOfMemory;
        e.file = a.path;
        e.entry = a.name;
        e.detail = "out of memory";
        return e;
    }
}

/* Refuses bad names and names that the comparison holds equal before anything is encoded. */
void checkNames(const std::vector<Addition> &additions) {
    // Pointers into 'additions', which does not change here, so sorting leaves the items in their
    // given order.
    std::vector<const std::string *> names;
    for (const Addition &a : additions) {
        check(checkName(a.name));
        names.push_back(&a.name);
    }
    // Sorting puts equal names side by side, so one pass over neighbours finds every clash. The
    // stable sort keeps equal names in given order, so the message quotes the earlier spelling
    // first.
    std::stable_sort(names.begin(), names.end(), [](const std::string *x, const std::string *y) {
        return compareNames(*x, *y) < 0;
    });
    for (std::size_t i = 1; i < names.size(); ++i)
        if (compareNames(*names[i - 1], *names[i]) == 0) {
            // The entry at fault is the later of the two; the text shows both, as they may differ
            // in spelling and still compare equal.
            Error e;
            e.kind = ErrorKind::InvalidName;
            e.entry = *names[i];
            e.detail = "given twice (as \"" + cp1252ToUtf8(*names[i - 1]) + "\" and \"" +
                       cp1252ToUtf8(*names[i]) + "\")";
            fail(e);
        }
}

/*
 * Encodes the additions on 'jobs' threads, a batch at a time, and adds them to
 * the writer in their given order, so that the output does not depend on 'jobs'.
 * Runs without the GIL; the buffers stay held by 'additions'.
 */
Status addAll(ArchiveWriter &writer, const std::vector<Addition> &additions,
              const EncodeOptions &options, unsigned jobs) {
    // Bounds how many encoded items wait in memory: 3 jobs and 30 additions run as batches of 12,
    // 12 and 6. The lower bound of 1 matters when 4 * jobs wraps to 0, as for 2^30 jobs with a
    // 32-bit unsigned; a zero step would never end the loop.
    const std::size_t batch = std::max<std::size_t>(4 * jobs, 1);
    for (std::size_t first = 0; first < additions.size(); first += batch) {
        const std::size_t count = std::min(batch, additions.size() - first);
        // One slot per item. Each slot is written by the single thread that drew its index, so the
        // vector needs no lock.
        std::vector<std::optional<Result<EncodedItem>>> done(count);
        std::atomic<std::size_t> next{0};
        auto work = [&] {
            // fetch_add hands out every index once, and a thread that finishes early simply draws
            // the next. Each thread stops at its first index past the batch.
            for (std::size_t i; (i = next.fetch_add(1)) < count;)
                done[i].emplace(encodeAddition(additions[first + i], options));
        };
        {
            std::vector<std::jthread> workers;
            // Counts from 1 because the calling thread works too: 4 jobs on 3 items start 2
            // threads, and with one job none is started.
            for (unsigned t = 1; t < std::min<std::size_t>(jobs, count); ++t)
                workers.emplace_back(work);
            // The jthreads join at the closing brace, so all slots are filled before the loop
            // below reads them.
            work();
        }
        for (std::size_t i = 0; i < count; ++i) {
            // Slots are visited in given order, so the error returned is that of the earliest
            // failing item, not of the one that failed first in time.
            if (!*done[i]) return std::move(*done[i]).error();
            if (Status s = writer.addEncoded(additions[first + i].name, done[i]->value()); !s)
                return s;
            // Frees the encoded item once the writer has taken it, rather than at the end of the
            // batch.
            done[i].reset();
        }
    }
    return {};
}

// None means one job per hardware thread. hardware_concurrency may return 0 when it cannot tell,
// hence the floor of 1.
unsigned jobCount(std::optional<unsigned> jobs) {
    if (jobs && *jobs == 0) throw py::value_error("jobs must be at least 1");
    return jobs.value_or(std::max(1u, std::thread::hardware_concurrency()));
}

Error alreadyThere(const std::string &indexPath, const std::string &name) {
    Error e;
    e.kind = ErrorKind::InvalidName;
    e.file = indexPath;
    e.entry = name;
    e.detail = "already in the archive (pass replace=True to overwrite it)";
    return e;
}

void pack(const py::handle &indexPathObject, const py::handle &dataPathObject,
          const py::list &additions, const std::string &codec, const std::string &level,
          std::optional<unsigned> jobs) {
    const std::string indexPath = pathFrom(indexPathObject, "index_path");
    const std::string dataPath = pathFrom(dataPathObject, "data_path");
    const EncodeOptions options = encodeOptions(codec, level);
    const unsigned threads = jobCount(jobs);
    // Declared outside the unlocked block on purpose: destroying it releases Python buffers, which
    // needs the GIL.
    const std::vector<Addition> items = additionsFrom(additions);
    checkNames(items);
    Status status;
    {
        py::gil_scoped_release unlocked;
        // Called on the spot, so that each step can return its failure. On an early return commit
        // is not reached.
        status = [&]() -> Status {
            Result<ArchiveWriter> writer = ArchiveWriter::create(indexPath, dataPath);
            if (!writer) return std::move(writer).error();
            if (Status s = addAll(*writer, items, options, threads); !s) return s;
            return writer->commit();
        }();
    }
    // Raising touches Python, so the status is carried out of the block and checked once the GIL
    // is held again.
    check(status);
}

/* Removals, then renames, then additions, in one commit. */
void change(PyArchive &archive, const std::vector<py::object> &removals,
            const std::vector<std::pair<py::object, py::object>> &renames,
            const py::list &additions, const std::string &codec, const std::string &level,
            std::optional<unsigned> jobs, bool replace) {
    const EncodeOptions options = encodeOptions(codec, level);
    const unsigned threads = jobCount(jobs);
    std::vector<std::string> removed;
    for (const py::object &name : removals)
        removed.push_back(nameToWrite(name));
    std::vector<std::pair<std::string, std::string>> renamed;
    for (const auto &[from, to] : renames)
        renamed.emplace_back(nameToWrite(from), nameToWrite(to));
    const std::vector<Addition> items = additionsFrom(additions);
    // Compares the additions only with each other; clashes with names already in the archive are
    // dealt with inside the change below.
    checkNames(items);
    const std::string indexPath = archive.indexPath();
    // The order lets one call reuse names: 'a' can be removed, 'b' renamed to 'a', and a new 'b'
    // added. The first failure ends the sequence and is returned.
    archive.change([&](ArchiveWriter &writer) -> Status {
        for (const std::string &name : removed)
            if (Status s = writer.remove(name); !s) return s;
        for (const auto &[from, to] : renamed)
            if (Status s = writer.rename(from, to); !s) return s;
        // Goes through all additions before any is encoded, so a name already present without
        // 'replace' fails before that work is spent. With 'replace', the old item is removed to
        // make room for the new one.
        for (const Addition &a : items) {
            if (!writer.contains(a.name)) continue;
            if (!replace) return alreadyThere(indexPath, a.name);
            if (Status s = writer.remove(a.name); !s) return s;
        }
        return addAll(writer, items, options, threads);
    });
}

} // namespace

void registerWriter(py::module_ &module) {
    // The class must already be registered on the module as _Archive; otherwise attr raises here.
    // This only adds a method to it.
    auto archive = py::reinterpret_borrow<py::class_<PyArchive>>(module.attr("_Archive"));
    archive.def("_change", &change, py::arg("removals"), py::arg("renames"), py::arg("additions"),
                py::arg("codec"), py::arg("level"), py::arg("jobs"), py::arg("replace"));
    // No argument has a default, so the Python caller passes every one; None for jobs arrives as
    // an empty optional and lets jobCount decide.
    module.def("_pack", &pack, py::arg("index_path"), py::arg("data_path"), py::arg("additions"),
               py::arg("codec"), py::arg("level"), py::arg("jobs"));
}

} // namespace datlib::python
