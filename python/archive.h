// archive.h - datlib.Entry and datlib.Archive over the C++ archive API
// ----------------------------------------------------------------------------
// An open archive is held through a shared_ptr: each read takes its own
// reference before it lets the GIL go, so close() or a change on another
// thread never pulls the archive away under a read in progress.
#ifndef DATLIB_PYTHON_ARCHIVE_H
#define DATLIB_PYTHON_ARCHIVE_H

#include "convert.h"

#include "datlib/archive.hpp"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace datlib::python {

/* Raises the Error as datlib.ArchiveError. */
[[noreturn]] void fail(const Error &error);

template <typename T> T take(Result<T> result) {
    if (!result) fail(result.error());
    return std::move(result).value();
}

inline void check(const Status &status) {
    if (!status) fail(status.error());
}

/* Runs 'make' without the GIL; what it gave. */
template <typename Make> auto withoutGil(Make make) {
    std::optional<decltype(make())> result;
    {
        pybind11::gil_scoped_release released;
        result.emplace(make());
    }
    return std::move(*result);
}

/* Runs 'make' (giving a Result<Bytes>) without the GIL; its bytes as a bytes object. */
template <typename Make> pybind11::bytes unlockedBytes(Make make) {
    const Bytes data = take(withoutGil(make));
    return {reinterpret_cast<const char *>(data.data()), data.size()};
}

/* The bytes of a buffer object; ValueError unless it is one contiguous run. */
pybind11::buffer_info contiguousBuffer(const pybind11::handle &data);

inline ByteView bytesOf(const pybind11::buffer_info &info) {
    return {static_cast<const uint8_t *>(info.ptr),
            static_cast<std::size_t>(info.size * info.itemsize)};
}

/* Ctrl-C while work runs without the GIL (defined in writer.cpp). */
class Interrupt;

struct PyEntry {
    Entry entry;
};

class PyArchive {
  public:
    /*
     * Made closed, then opened by open(): a constructor that failed would leave a Python
     * object without its C++ part, which a traceback still reaches (and its repr() crashed).
     */
    PyArchive() = default;
    /* Opens without the GIL: an index or data file that never answers (a FIFO, a stalled
     * network share) holds up this thread alone. */
    void open(const pybind11::handle &indexPath, const pybind11::handle &dataPath);
    /* A one-file archive held in memory: a copy of the buffer 'data', named 'label' (a path
     * object) in messages, index_path and data_path. It cannot be changed (stream.cpp). */
    void openBytes(const pybind11::handle &data, const pybind11::handle &label);

    /* Lets the files go for good: a change that is running does not open them again. */
    void close() {
        closed_ = true;
        archive_.reset();
    }
    bool closed() const { return closed_; }
    /* The file system's bytes; pathToPython() for Python. */
    const std::string &indexPath() const { return indexPath_; }
    const std::string &dataPath() const { return dataPath_; }
    bool singleFile() const { return held()->singleFile(); }
    std::size_t size() const { return held()->entries().size(); }

    std::vector<PyEntry> entries() const;
    std::vector<PyEntry> glob(const pybind11::handle &pattern) const;
    bool contains(const pybind11::handle &name) const;
    PyEntry entry(const pybind11::handle &name) const;
    pybind11::object get(const pybind11::handle &name, const pybind11::object &fallback) const;

    pybind11::bytes read(const pybind11::handle &name) const;
    pybind11::bytes readRaw(const pybind11::handle &name) const;
    pybind11::bytes dib(const pybind11::handle &name) const;
    /* An "ADPC" item's samples, decoded straight into the array that is returned. */
    pybind11::array_t<int16_t> adpcmSamples(const pybind11::handle &name) const;
    /* The item as read() gives it, into the start of a writable buffer; its size (stream.cpp). */
    std::size_t readInto(const pybind11::handle &name, const pybind11::handle &buffer) const;

    /*
     * Runs 'body' on a writer over this archive (its own hold on the files, so
     * reads go on meanwhile) and commits, one change at a time. The commit needs
     * the files unshared: only then does the archive's own hold go, once the
     * reads in progress are done, and it is opened again afterwards unless
     * close() came first. A Ctrl-C that 'interrupt' saw, or a close() before the
     * commit, abandons the writer and leaves the old archive.
     */
    /* 'options' says how long to wait for another writer of the archive. */
    void change(Interrupt &interrupt, const WriterOptions &options,
                const std::function<Status(ArchiveWriter &)> &body);

    /* The open archive, held for as long as the caller keeps it; ValueError when closed. */
    std::shared_ptr<const Archive> shared() const { return held(); }

  private:
    using Ref = std::shared_ptr<const Archive>;

    Ref held() const;
    const Entry *lookup(const Archive &archive, const pybind11::handle &name) const;
    const Entry *required(const Archive &archive, const pybind11::handle &name) const;

    std::string indexPath_;
    std::string dataPath_;
    Ref archive_;
    bool closed_ = true;                     // until open() succeeds
    bool inMemory_ = false;                  // opened by openBytes(): no file to change
    bool committing_ = false;                // the archive's hold is let go for a change's commit
    std::optional<std::thread::id> changer_; // the thread whose change is running
};

} // namespace datlib::python

#endif
