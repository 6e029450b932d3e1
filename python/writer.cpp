// writer.cpp - datlib.pack and Archive.add / remove / rename over the ArchiveWriter
// ----------------------------------------------------------------------------
// Items are encoded on worker threads and handed to the writer in their given
// order, so the output is the same bytes for any number of jobs. Names are
// checked before anything is encoded; nothing replaces the old archive before
// the writer's commit, and a Ctrl-C before it abandons the writer.

#include "archive.h"
#include "bindings.h"
#include "datlib/parallel.hpp"
#include "errors.h"

#include <pybind11/stl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>

namespace py = pybind11;

namespace datlib::python {

/*
 * Ctrl-C while work runs without the GIL. Python's handler only notes the
 * signal; poll(), on the thread that let the GIL go, runs the handlers now and
 * then, and once one has raised, requested() tells the workers to stop. The
 * exception waits on that thread until rethrowIfRaised().
 */
class Interrupt {
  public:
    /* Without the GIL, on the thread that released it: true once a handler raised. */
    bool poll(bool now = false) {
        if (raised_.load()) return true;
        const auto time = std::chrono::steady_clock::now();
        if (!now && time - last_ < kEvery) return false;
        last_ = time;
        py::gil_scoped_acquire locked;
        if (PyErr_CheckSignals() != 0) raised_.store(true);
        return raised_.load();
    }
    /* On any thread. */
    bool requested() const { return raised_.load(std::memory_order_relaxed); }
    /* With the GIL: raises what the handler raised (KeyboardInterrupt for Ctrl-C), with 'note'
     * added where the interpreter shows notes, so that the user knows what was left. */
    void rethrowIfRaised(const std::string &note) const {
        if (!raised_.load()) return;
        py::error_already_set raised;
        if (py::hasattr(raised.value(), "add_note")) raised.value().attr("add_note")(note);
        throw raised;
    }

    static constexpr std::chrono::milliseconds kEvery{50};

  private:
    std::atomic<bool> raised_{false};
    std::chrono::steady_clock::time_point last_{};
};

namespace {

/* Never shown: after a Ctrl-C, Interrupt::rethrowIfRaised() comes first; after a failure, the
 * failure is what the caller sees. */
Error interrupted() {
    return makeError(ErrorKind::InvalidArgument, {}, {}, "interrupted");
}

EncodeOptions encodeOptions(const std::string &codec, const std::string &level) {
    EncodeOptions options;
    Result<Method> method = methodFromWord(codec);
    if (!method) throw py::value_error(method.error().detail);
    Result<Effort> effort = effortFromWord(level);
    if (!effort) throw py::value_error(effort.error().detail);
    options.method = *method;
    options.pkzp.effort = *effort;
    return options;
}

/* One item to add: its name and either its contents (a buffer) or a file to read. */
struct Addition {
    std::string name;
    std::optional<py::buffer_info> contents;
    std::string path;
    uint64_t size = 0; // of the file at 'path', as far as known: only how the work is cut
};

Addition additionFrom(const py::handle &pair) {
    const auto parts = pair.cast<py::tuple>();
    Addition a;
    a.name = nameToWrite(parts[0]);
    if (py::isinstance<py::str>(parts[1])) {
        a.path = pathFrom(parts[1], showName(a.name).c_str());
        std::error_code ec;
        const auto size = std::filesystem::file_size(a.path, ec);
        if (!ec) a.size = size;
    } else if (PyObject_CheckBuffer(parts[1].ptr()))
        a.contents = contiguousBuffer(parts[1]);
    else
        throw py::type_error(showName(a.name) +
                             ": the contents must be bytes-like or a path, not " +
                             typeName(parts[1]));
    return a;
}

uint64_t heldBytes(const Addition &a) {
    return a.contents ? static_cast<uint64_t>(a.contents->size * a.contents->itemsize) : 0;
}

Error givenTwice(const std::string &first, const std::string &second) {
    return makeError(ErrorKind::InvalidName, {}, second,
                     "given twice (as \"" + showName(first) + "\" and \"" + showName(second) +
                         "\")");
}

/*
 * The additions of one call, taken from a Python iterator of (name, contents) pairs a chunk
 * at a time, so that a generator's items are held only while they are encoded: a chunk ends
 * at kChunkItems items or once its buffers hold kChunkBytes. Each name is checked as it is
 * taken, against every name taken before it too.
 */
class Feed {
  public:
    explicit Feed(const py::handle &additions) : iterator_(py::iter(additions)) {}

    /* With the GIL; empty at the end. Python's exceptions out of the iterator pass through. */
    std::vector<Addition> next() {
        std::vector<Addition> chunk;
        uint64_t held = 0;
        while (chunk.size() < kChunkItems && held < kChunkBytes) {
            auto pair = py::reinterpret_steal<py::object>(PyIter_Next(iterator_.ptr()));
            if (!pair) {
                if (PyErr_Occurred() != nullptr) throw py::error_already_set();
                break;
            }
            Addition a = additionFrom(pair);
            check(checkName(a.name));
            const auto [at, added] = given_.insert(a.name);
            if (!added) fail(givenTwice(*at, a.name));
            held += heldBytes(a);
            chunk.push_back(std::move(a));
        }
        return chunk;
    }

    // The threads idle at each chunk's end while its last items finish: chunks many times what
    // the runner has in flight keep that to about 1%. The item cap bounds tiny items' bookkeeping.
    static constexpr std::size_t kChunkItems = 32768;
    static constexpr uint64_t kChunkBytes = uint64_t{64} << 20;

  private:
    struct NameOrder {
        bool operator()(const std::string &a, const std::string &b) const {
            return compareNames(a, b) < 0;
        }
    };
    py::object iterator_;
    std::set<std::string, NameOrder> given_; // the names taken, by the library's comparison
};

/* A chunk of additions, whose buffers go back to Python with the GIL whichever thread drops
 * it. */
struct Chunk {
    std::vector<Addition> items;
    ~Chunk() { clear(); }
    void clear() {
        if (items.empty()) return;
        py::gil_scoped_acquire locked;
        items.clear();
    }
};

/* Runs on a worker thread: running out of memory is an Error too. What the runner throws out of
 * a stopped parse between its parts passes through, to the runner. */
Result<EncodedItem> encodeAddition(const Addition &a, const EncodeOptions &options,
                                   const Interrupt &interrupt) {
    try {
        if (interrupt.requested()) return interrupted();
        if (a.contents) return encode(bytesOf(*a.contents), options);
        Result<Bytes> plain =
            readFile(pathFromUtf8(a.path), [&] { return !interrupt.requested(); });
        if (!plain) {
            if (interrupt.requested()) return interrupted();
            return withContext(std::move(plain).error(), pathFromUtf8(a.path), a.name);
        }
        return encode(*plain, options);
    } catch (const std::bad_alloc &) {
        return makeError(ErrorKind::OutOfMemory, pathFromUtf8(a.path), a.name, "out of memory");
    }
}

/* Refuses bad names and names that the comparison holds equal (the keys of a mapping, known
 * before any contents are taken) before anything is encoded; the names as stored. */
std::vector<std::string> checkNames(const py::handle &names) {
    std::vector<std::string> stored;
    if (names.is_none()) return stored;
    for (const py::handle &name : names) {
        stored.push_back(nameToWrite(name));
        check(checkName(stored.back()));
    }
    const auto equal = equalNames(stored);
    if (!equal.empty()) fail(givenTwice(stored[equal.front().first], stored[equal.front().second]));
    return stored;
}

/*
 * Encodes the additions on 'jobs' threads and adds them to the writer in their
 * given order, so that the output does not depend on 'jobs'; a large item's
 * parts are shared by the threads. Runs without the GIL (the buffers stay held
 * by 'additions'). This thread adds and watches for Ctrl-C, which, like a
 * failure, stops the threads between items and between the parts of a large one.
 */
Status addAll(ArchiveWriter &writer, const std::vector<Addition> &additions,
              const EncodeOptions &options, unsigned jobs, Interrupt &interrupt) {
    InOrderOptions run;
    run.jobs = jobs;
    run.stopped = [&] { return interrupt.requested(); };
    run.poll = [&] { return interrupt.poll(); };
    Status s = addInOrder(
        writer, additions.size(), [&](std::size_t i) { return additions[i].name; },
        [&](std::size_t i, const ParallelFor &parts) {
            EncodeOptions item = options;
            item.pkzp.parallel = parts;
            return encodeAddition(additions[i], item, interrupt);
        },
        [&](std::size_t i) -> uint64_t {
            const Addition &a = additions[i];
            return a.contents ? heldBytes(a) : a.size;
        },
        run);
    if (!s) return interrupt.requested() ? interrupted() : s;
    // A Ctrl-C that came as the last item was added still keeps the old archive.
    if (interrupt.poll(true)) return interrupted();
    return {};
}

unsigned jobCount(std::optional<unsigned> jobs) {
    if (jobs && *jobs == 0) throw py::value_error("jobs must be at least 1");
    return jobs.value_or(std::max(1u, std::thread::hardware_concurrency()));
}

/* wait= in seconds: 0 fails at once when another writer is at work, a negative or infinite
 * one waits as long as it takes. */
WriterOptions writerOptions(double wait) {
    if (std::isnan(wait)) throw py::value_error("wait must be a number of seconds");
    WriterOptions options;
    if (wait < 0 || wait >= 1e12)
        options.wait = kWaitForever;
    else
        options.wait = std::chrono::milliseconds(static_cast<int64_t>(wait * 1000));
    return options;
}

Error alreadyThere(const std::string &indexPath, const std::string &name) {
    return makeError(ErrorKind::InvalidName, pathFromUtf8(indexPath), name,
                     "already in the archive (pass replace=True to overwrite it)");
}

void pack(const py::handle &indexPathObject, const py::handle &dataPathObject,
          const py::handle &additions, const py::handle &names, const std::string &codec,
          const std::string &level, std::optional<unsigned> jobs, double wait) {
    const std::string indexPath = pathFrom(indexPathObject, "index_path");
    const WriterOptions writing = writerOptions(wait);
    const std::string dataPath = pathFrom(dataPathObject, "data_path");
    const EncodeOptions options = encodeOptions(codec, level);
    const unsigned threads = jobCount(jobs);
    checkNames(names);
    Feed feed(additions);
    Interrupt interrupt;
    Result<ArchiveWriter> writer = withoutGil([&] {
        return ArchiveWriter::create(pathFromUtf8(indexPath), pathFromUtf8(dataPath), writing);
    });
    if (!writer) fail(writer.error());
    // An exception out of the feed (a bad pair, the iterator's own) drops the writer uncommitted.
    Status status;
    for (Chunk chunk;;) {
        chunk.clear();
        chunk.items = feed.next();
        if (chunk.items.empty()) break;
        status =
            withoutGil([&] { return addAll(*writer, chunk.items, options, threads, interrupt); });
        if (!status) break;
    }
    if (status) status = withoutGil([&] { return writer->commit(); });
    interrupt.rethrowIfRaised(indexPath + ": stopped before the commit; nothing was written");
    check(status);
}

/* Removals, then renames, then additions, in one commit. */
void change(PyArchive &archive, const std::vector<py::object> &removals,
            const std::vector<std::pair<py::object, py::object>> &renames,
            const py::handle &additions, const py::handle &names, const std::string &codec,
            const std::string &level, std::optional<unsigned> jobs, bool replace, double wait) {
    const EncodeOptions options = encodeOptions(codec, level);
    const WriterOptions writing = writerOptions(wait);
    const unsigned threads = jobCount(jobs);
    std::vector<std::string> removed;
    for (const py::object &name : removals)
        removed.push_back(nameToWrite(name));
    std::vector<std::pair<std::string, std::string>> renamed;
    for (const auto &[from, to] : renames)
        renamed.emplace_back(nameToWrite(from), nameToWrite(to));
    const std::vector<std::string> known = checkNames(names);
    Feed feed(additions);
    const std::string indexPath = archive.indexPath();
    Interrupt interrupt;
    archive.change(interrupt, writing, [&](ArchiveWriter &writer) -> Status {
        for (const std::string &name : removed)
            if (Status s = writer.remove(name); !s) return s;
        for (const auto &[from, to] : renamed)
            if (Status s = writer.rename(from, to); !s) return s;
        if (!replace) // a mapping's names: refused before any of its contents is read
            for (const std::string &name : known)
                if (writer.contains(name)) return alreadyThere(indexPath, name);
        for (Chunk chunk;;) {
            chunk.clear();
            {
                py::gil_scoped_acquire locked;
                chunk.items = feed.next();
            }
            if (chunk.items.empty()) return {};
            // The feed refused names given twice, so a name found here is an old item's.
            for (const Addition &a : chunk.items) {
                if (!writer.contains(a.name)) continue;
                if (!replace) return alreadyThere(indexPath, a.name);
                if (Status s = writer.remove(a.name); !s) return s;
            }
            if (Status s = addAll(writer, chunk.items, options, threads, interrupt); !s) return s;
        }
    });
}

} // namespace

void PyArchive::change(Interrupt &interrupt, const WriterOptions &options,
                       const std::function<Status(ArchiveWriter &)> &body) {
    held();
    // Its label may name a file on disk, which the change would write over.
    if (inMemory_)
        throw py::value_error(showPath(indexPath_) +
                              ": held in memory (opened from a file object); it has no file to "
                              "change");
    // One change at a time: each writes the whole archive, so a second one begun from the same
    // old archive would drop what the first one commits.
    const std::thread::id self = std::this_thread::get_id();
    while (changer_) {
        if (*changer_ == self) // a signal handler that changes the archive it interrupted
            throw py::value_error(indexPath_ + ": a change of it is already running here");
        {
            py::gil_scoped_release unlocked;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (PyErr_CheckSignals() != 0) throw py::error_already_set();
        if (closed_) held(); // raises that it is closed
    }
    changer_ = self;
    struct Done {
        PyArchive &archive;
        ~Done() {
            archive.changer_.reset();
            archive.committing_ = false;
        }
    } done{*this};

    std::optional<ArchiveWriter> writer;
    Status status;
    {
        py::gil_scoped_release unlocked;
        status = [&]() -> Status {
            // The writer's own hold on the files, taken once no other writer is at work on them:
            // this archive's stays, for the reads meanwhile.
            Result<ArchiveWriter> made =
                ArchiveWriter::update(pathFromUtf8(indexPath_), pathFromUtf8(dataPath_), options);
            if (!made) return std::move(made).error();
            writer.emplace(std::move(made).value());
            return body(*writer);
        }();
        if (!status) writer.reset(); // its temporary files go
    }
    interrupt.rethrowIfRaised(indexPath_ + ": stopped before the commit; the archive is as it was");
    check(status);
    if (closed_)
        throw py::value_error(indexPath_ + ": closed while it was being changed; nothing written");

    // The commit takes the files unshared: this archive's hold goes, once no read holds it.
    Ref old = std::move(archive_);
    committing_ = true;
    Status committed;
    std::optional<Result<Archive>> reopened;
    {
        py::gil_scoped_release unlocked;
        while (old.use_count() > 1)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        old.reset();
        committed = writer->commit();
        writer.reset();
        reopened.emplace(Archive::open(pathFromUtf8(indexPath_), pathFromUtf8(dataPath_)));
    }
    if (closed_) { // by another thread during the commit: it stays closed
        check(committed);
        return;
    }
    if (*reopened) archive_ = std::make_shared<const Archive>(std::move(*reopened).value());
    check(committed);
    if (!*reopened) {
        closed_ = true;
        Error e = reopened->error();
        e.detail = "changed, but cannot be opened again: " + e.detail;
        fail(e);
    }
}

void registerWriter(py::module_ &module) {
    auto archive = py::reinterpret_borrow<py::class_<PyArchive>>(module.attr("_Archive"));
    archive.def("_change", &change, py::arg("removals"), py::arg("renames"), py::arg("additions"),
                py::arg("names"), py::arg("codec"), py::arg("level"), py::arg("jobs"),
                py::arg("replace"), py::arg("wait") = 0.0);
    module.def(
        "_data_file_for",
        [](const py::handle &indexPath) -> py::object {
            const std::string data =
                pathToUtf8(dataFileFor(pathFromUtf8(pathFrom(indexPath, "index_path"))));
            if (data.empty()) return py::none();
            return pathToPython(data);
        },
        py::arg("index_path"));
    module.def("_pack", &pack, py::arg("index_path"), py::arg("data_path"), py::arg("additions"),
               py::arg("names"), py::arg("codec"), py::arg("level"), py::arg("jobs"),
               py::arg("wait") = 0.0);
}

} // namespace datlib::python
