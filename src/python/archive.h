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

#include <memory>
#include <optional>
#include <string>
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

    void close() { archive_.reset(); }
    bool closed() const { return archive_ == nullptr; }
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

    /*
     * Runs 'body' on a writer over this archive and commits. The commit needs the
     * files unshared, so the archive's own hold goes first; it is opened again
     * afterwards, also when the change failed.
     */
    template <typename Body> void change(Body body);

  private:
    using Ref = std::shared_ptr<const Archive>;

    Ref held() const;
    const Entry *lookup(const Archive &archive, const pybind11::handle &name) const;
    const Entry *required(const Archive &archive, const pybind11::handle &name) const;

    std::string indexPath_;
    std::string dataPath_;
    Ref archive_;
};

template <typename Body> void PyArchive::change(Body body) {
    held();
    const std::string dataPath = dataPath_;
    archive_.reset();
    struct Reopen {
        PyArchive &self;
        const std::string &dataPath;
        ~Reopen() {
            Result<Archive> opened =
                withoutGil([&] { return Archive::open(self.indexPath_, dataPath); });
            if (opened) self.archive_ = std::make_shared<const Archive>(std::move(opened).value());
        }
    } reopen{*this, dataPath};
    Status status;
    {
        pybind11::gil_scoped_release unlocked;
        status = [&]() -> Status {
            Result<Archive> current = Archive::open(indexPath_, dataPath);
            if (!current) return std::move(current).error();
            Result<ArchiveWriter> writer = ArchiveWriter::update(std::move(current).value());
            if (!writer) return std::move(writer).error();
            if (Status s = body(*writer); !s) return s;
            return writer->commit();
        }();
    }
    check(status);
}

} // namespace datlib::python

#endif
