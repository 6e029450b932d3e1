// stream.cpp - archives from memory and reads into the caller's buffers
// ----------------------------------------------------------------------------
// Archive(fileobj) reads the file object's bytes in Python and opens them here
// as a one-file archive held in memory; read_into() decodes straight into a
// buffer the caller owns, with the GIL released.

#include "archive.h"
#include "bindings.h"
#include "errors.h"

#include <cstring>

namespace py = pybind11;

namespace datlib::python {

namespace {

/* A writable, contiguous view of 'buffer': TypeError for what is no writable buffer (bytes,
 * say), ValueError for one in pieces. Released by its destructor, with the GIL. */
class WritableView {
  public:
    explicit WritableView(const py::handle &buffer) {
        if (!PyObject_CheckBuffer(buffer.ptr()) ||
            PyObject_GetBuffer(buffer.ptr(), &view_, PyBUF_WRITABLE | PyBUF_STRIDES) != 0) {
            PyErr_Clear();
            throw py::type_error("buffer must be a writable bytes-like object, not " +
                                 typeName(buffer));
        }
        if (!PyBuffer_IsContiguous(&view_, 'C')) {
            PyBuffer_Release(&view_);
            throw py::value_error("buffer must be one contiguous run of bytes");
        }
    }
    ~WritableView() { PyBuffer_Release(&view_); }
    WritableView(const WritableView &) = delete;
    WritableView &operator=(const WritableView &) = delete;

    std::span<uint8_t> bytes() const {
        return {static_cast<uint8_t *>(view_.buf), static_cast<std::size_t>(view_.len)};
    }

  private:
    Py_buffer view_{};
};

} // namespace

void PyArchive::openBytes(const py::handle &data, const py::handle &label) {
    const std::string name = pathFrom(label, "label");
    Bytes bytes;
    {
        const py::buffer_info info = contiguousBuffer(data);
        const ByteView view = bytesOf(info);
        bytes.assign(view.begin(), view.end());
    }
    archive_.reset();
    closed_ = true;
    indexPath_ = dataPath_ = name;
    inMemory_ = true;
    Result<Archive> opened =
        withoutGil([&] { return Archive::openBytes(std::move(bytes), pathFromUtf8(name)); });
    // The library refuses a two-file archive's index alone (nothing behind its table).
    if (!opened) fail(opened.error());
    archive_ = std::make_shared<const Archive>(std::move(opened).value());
    closed_ = false;
}

std::size_t PyArchive::readInto(const py::handle &name, const py::handle &buffer) const {
    const Ref archive = held();
    const Entry &e = *required(*archive, name);
    const WritableView view(buffer);
    const uint64_t size = readSize(e);
    if (view.bytes().size() < size)
        throw py::value_error(showPath(pathToUtf8(archive->dataPath())) + ": " + showName(e.name) +
                              ": the item is " + std::to_string(size) +
                              " bytes, the buffer holds " + std::to_string(view.bytes().size()));
    const std::span<uint8_t> out = view.bytes().first(static_cast<std::size_t>(size));
    // The buffer is the caller's, made before the index's sizes could be held against the data.
    check(withoutGil([&] { return archive->readInto(e, out); }));
    return out.size();
}

void registerStreams(py::module_ &module) {
    auto archive = py::reinterpret_borrow<py::class_<PyArchive>>(module.attr("_Archive"));
    archive.def("_open_bytes", &PyArchive::openBytes, py::arg("data"), py::arg("label"));
    archive.def("read_into", &PyArchive::readInto, py::arg("name"), py::arg("buffer"),
                "read_into(name, buffer) -> int\n\n"
                "Decodes the item, as read() gives it, into the start of 'buffer' (a\n"
                "bytearray, a writable memoryview, a numpy array, ...: any writable\n"
                "contiguous buffer at least Entry.size bytes long) and returns how many\n"
                "bytes it wrote. Releases the GIL while it decodes. TypeError for a buffer\n"
                "that is not writable (bytes), ValueError for one that is too small;\n"
                "KeyError and datlib.ArchiveError as for read().");
}

} // namespace datlib::python
