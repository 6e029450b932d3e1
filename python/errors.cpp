// errors.cpp - datlib.ArchiveError and the translation of ArchiveFailure

#include "errors.h"

#include "convert.h"

namespace py = pybind11;

namespace datlib::python {

namespace {

constexpr const char *kArchiveErrorDoc =
    "An archive or a stream could not be read or written.\n\n"
    "str(error) is the library's message, naming the file and the item; bytes of a\n"
    "path that are no UTF-8 show there as \\xNN.\n"
    "Attributes: kind (a short word such as 'corrupt', 'truncated', 'not-an-index',\n"
    "'io'), path (as os.fsdecode() gives it, so that open() takes it back) and entry\n"
    "(None when they do not apply), errno (None unless a system call failed).";

PyObject *archiveErrorType = nullptr;

void raise(const ArchiveFailure &failure) {
    py::object type = py::reinterpret_borrow<py::object>(archiveErrorType);
    py::object error = type(messageText(failure.message));
    error.attr("kind") = py::str(failure.kind);
    error.attr("path") =
        failure.path.empty() ? py::object(py::none()) : py::object(pathToPython(failure.path));
    error.attr("entry") =
        failure.entry.empty() ? py::object(py::none()) : py::object(py::str(failure.entry));
    error.attr("errno") = failure.errorNumber != 0 ? py::object(py::int_(failure.errorNumber))
                                                   : py::object(py::none());
    PyErr_SetObject(archiveErrorType, error.ptr());
}

} // namespace

void registerErrors(py::module_ &module) {
    archiveErrorType = PyErr_NewExceptionWithDoc("datlib.ArchiveError", kArchiveErrorDoc,
                                                 PyExc_Exception, nullptr);
    if (archiveErrorType == nullptr) throw py::error_already_set();
    module.add_object("ArchiveError", py::handle(archiveErrorType));
    py::register_exception_translator([](std::exception_ptr thrown) {
        try {
            if (thrown) std::rethrow_exception(thrown);
        } catch (const ArchiveFailure &failure) {
            raise(failure);
        }
    });
}

} // namespace datlib::python
