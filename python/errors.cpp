// errors.cpp - datlib.ArchiveError, its subclasses and the translation of ArchiveFailure
// ----------------------------------------------------------------------------
// ArchiveError is an OSError: errno, strerror and filename carry what Python's
// own file errors carry, and a failure whose system error Python maps to one of
// its built-in subclasses (FileNotFoundError, PermissionError, ...) is raised as
// a class that derives from both, so that scripts catch what they catch for
// open(). Values the caller gave that the library refuses are ValueErrors too.

#include "errors.h"

#include "convert.h"

#include "datlib/archive.hpp"

#include <cerrno>
#include <utility>

namespace py = pybind11;

namespace datlib::python {

namespace {

constexpr const char *kArchiveErrorDoc =
    "An archive or a stream could not be read or written (an OSError).\n\n"
    "str(error) is the library's message, naming the file and the item; bytes of a\n"
    "path that are no UTF-8 show there as \\xNN.\n"
    "Attributes: kind (a short word such as 'corrupt', 'truncated', 'not-an-index',\n"
    "'not-found', 'io'), filename (the file concerned, as os.fsdecode() gives it, so\n"
    "that open() takes it back; path is the same), entry (the item), errno (set for a\n"
    "failed system call, and ENOENT for a file that is not there), strerror (the\n"
    "message without the file); each None where it does not apply.\n\n"
    "The system's errors come as subclasses that are also Python's own:\n"
    "ArchiveNotFoundError is a FileNotFoundError, ArchivePermissionError a\n"
    "PermissionError, ArchiveIsADirectoryError an IsADirectoryError,\n"
    "ArchiveNotADirectoryError a NotADirectoryError; ArchiveValueError (kinds\n"
    "'invalid-name', 'invalid-argument': a name or value the library refuses) is a\n"
    "ValueError; ArchiveKeyError (kind 'not-found', for an item the archive does not\n"
    "hold, as remove() and rename() raise it) is a KeyError.";

struct Subclass {
    const char *name;
    PyObject **builtin; // the built-in class it also derives from
    PyObject *type = nullptr;
};

Subclass subclasses[] = {
    {"ArchiveNotFoundError", &PyExc_FileNotFoundError},
    {"ArchivePermissionError", &PyExc_PermissionError},
    {"ArchiveIsADirectoryError", &PyExc_IsADirectoryError},
    {"ArchiveNotADirectoryError", &PyExc_NotADirectoryError},
    {"ArchiveValueError", &PyExc_ValueError},
    {"ArchiveKeyError", &PyExc_KeyError},
};

PyObject *archiveErrorType = nullptr;

PyObject *subclassOf(PyObject *builtin) {
    for (const Subclass &s : subclasses)
        if (*s.builtin == builtin) return s.type;
    return archiveErrorType;
}

/* The class and errno for a failure: the system's number mapped as OSError() maps it. */
std::pair<PyObject *, py::object> classAndErrno(const ArchiveFailure &failure) {
    if (failure.kind == "invalid-name" || failure.kind == "invalid-argument")
        return {subclassOf(PyExc_ValueError), py::none()};
    // An item the archive does not hold: caught as archive[name]'s KeyError is.
    if (failure.kind == "not-found" && !failure.entry.empty() && failure.errorNumber == 0)
        return {subclassOf(PyExc_KeyError), py::none()};
    int number = failure.errorNumber;
    // A file that is not there, found so without a system call (a data file looked for).
    const bool missingFile = number == 0 && failure.kind == "not-found" && failure.entry.empty() &&
                             !failure.path.empty();
    if (number == 0 && !missingFile) return {archiveErrorType, py::none()};
    py::object oserror = py::reinterpret_borrow<py::object>(PyExc_OSError);
#ifdef _WIN32
    // The library's number is GetLastError()'s, which OSError maps through its winerror.
    py::object probe = oserror(py::none(), "", py::none(), missingFile ? 2 : number);
#else
    py::object probe = oserror(missingFile ? ENOENT : number, "");
#endif
    return {subclassOf(reinterpret_cast<PyObject *>(Py_TYPE(probe.ptr()))), probe.attr("errno")};
}

/* The message without the file it starts with, as OSError's strerror leaves the file out. */
std::string withoutFile(const std::string &message, const std::string &path) {
    if (path.empty()) return message;
    const std::string prefix = showPath(path) + ": ";
    return message.rfind(prefix, 0) == 0 ? message.substr(prefix.size()) : message;
}

py::object errorObject(const ArchiveFailure &failure) {
    auto [type, number] = classAndErrno(failure);
    py::object filename =
        failure.path.empty() ? py::object(py::none()) : py::object(pathToPython(failure.path));
    py::object error = py::reinterpret_borrow<py::object>(type)(
        number, messageText(withoutFile(failure.message, failure.path)), filename);
    error.attr("kind") = py::str(failure.kind);
    error.attr("entry") =
        failure.entry.empty() ? py::object(py::none()) : py::object(py::str(failure.entry));
    // str(error) is the whole message; kept beside strerror so that pickling keeps it too.
    error.attr("_message") = messageText(failure.message);
    return error;
}

PyObject *newClass(const char *name, const char *doc, const py::tuple &bases) {
    const std::string qualified = std::string("datlib.") + name;
    PyObject *type = PyErr_NewExceptionWithDoc(qualified.c_str(), doc, bases.ptr(), nullptr);
    if (type == nullptr) throw py::error_already_set();
    return type;
}

} // namespace

void registerErrors(py::module_ &module) {
    archiveErrorType =
        newClass("ArchiveError", kArchiveErrorDoc, py::make_tuple(py::handle(PyExc_OSError)));
    py::handle archiveError(archiveErrorType);
    archiveError.attr("__str__") = py::cpp_function(
        [](const py::handle &self) -> py::object {
            py::dict fields = self.attr("__dict__");
            if (fields.contains("_message")) return fields["_message"];
            // Made by a script with OSError's own arguments: shown as OSError shows them.
            return py::handle(PyExc_OSError).attr("__str__")(self);
        },
        py::name("__str__"), py::is_method(archiveError));
    archiveError.attr("path") =
        py::module_::import("builtins")
            .attr("property")(
                py::cpp_function([](const py::handle &self) { return self.attr("filename"); },
                                 py::name("path")),
                py::none(), py::none(), "The same as filename.");
    module.add_object("ArchiveError", archiveError);
    for (Subclass &s : subclasses) {
        const std::string doc = std::string("An ArchiveError that is also a ") +
                                reinterpret_cast<PyTypeObject *>(*s.builtin)->tp_name +
                                "; see ArchiveError.";
        s.type =
            newClass(s.name, doc.c_str(), py::make_tuple(archiveError, py::handle(*s.builtin)));
        module.add_object(s.name, py::handle(s.type));
    }

    py::register_exception_translator([](std::exception_ptr thrown) {
        try {
            if (thrown) std::rethrow_exception(thrown);
        } catch (const ArchiveFailure &failure) {
            py::object error = errorObject(failure);
            PyErr_SetObject(reinterpret_cast<PyObject *>(Py_TYPE(error.ptr())), error.ptr());
        }
    });
    // For the package's Python half, so that its errors are made by the same rules.
    module.def(
        "_archive_error",
        [](const std::string &kind, const std::string &message, const py::handle &path,
           const py::handle &entry) {
            return errorObject(ArchiveFailure(
                kind, message, path.is_none() ? std::string{} : pathFrom(path, "path"),
                entry.is_none() ? std::string{} : entry.cast<std::string>()));
        },
        py::arg("kind"), py::arg("message"), py::arg("path") = py::none(),
        py::arg("entry") = py::none());
}

} // namespace datlib::python
