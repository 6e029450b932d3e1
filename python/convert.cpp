// convert.cpp - paths, item names and message text between Python and the C++ API

#include "convert.h"

#include "archive.h"

#include <cstdio>

namespace py = pybind11;

namespace datlib::python {

namespace {

std::string bytesText(PyObject *bytes) {
    return {PyBytes_AS_STRING(bytes), static_cast<std::size_t>(PyBytes_GET_SIZE(bytes))};
}

/* The UTF-8 of a str; none when it holds a lone surrogate, which UTF-8 cannot carry. */
std::optional<std::string> utf8Of(const py::handle &text) {
    Py_ssize_t size = 0;
    const char *utf8 = PyUnicode_AsUTF8AndSize(text.ptr(), &size);
    if (utf8 != nullptr) return std::string(utf8, static_cast<std::size_t>(size));
    if (!PyErr_ExceptionMatches(PyExc_UnicodeEncodeError)) throw py::error_already_set();
    PyErr_Clear();
    return std::nullopt;
}

/* The error of a name with a lone surrogate (a byte that os.fsdecode() could not decode, or
 * half of a pair): like the code page's own refusals, it names the first one. */
Error loneSurrogate(const py::handle &name) {
    Py_UCS4 first = 0;
    const Py_ssize_t length = PyUnicode_GET_LENGTH(name.ptr());
    for (Py_ssize_t i = 0; i < length && first == 0; ++i) {
        const Py_UCS4 c = PyUnicode_READ_CHAR(name.ptr(), i);
        if (c >= 0xD800 && c <= 0xDFFF) first = c;
    }
    py::object shown = py::reinterpret_steal<py::object>(
        PyUnicode_AsEncodedString(name.ptr(), "utf-8", "backslashreplace"));
    if (!shown) throw py::error_already_set();
    char code[16];
    std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(first));
    return makeError(ErrorKind::InvalidName, {}, {},
                     '"' + bytesText(shown.ptr()) + "\": " + code +
                         " (a lone surrogate) has no place in code page 1252");
}

} // namespace

std::string typeName(const py::handle &object) {
    return Py_TYPE(object.ptr())->tp_name;
}

std::string pathFrom(const py::handle &path, const char *what) {
    auto fsPath = py::reinterpret_steal<py::object>(PyOS_FSPath(path.ptr()));
    if (!fsPath) {
        if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw py::error_already_set();
        PyErr_Clear();
        throw py::type_error(std::string(what) + ": expected str, bytes or os.PathLike, not " +
                             typeName(path));
    }
    if (PyUnicode_Check(fsPath.ptr())) {
        fsPath = py::reinterpret_steal<py::object>(PyUnicode_EncodeFSDefault(fsPath.ptr()));
        if (!fsPath) throw py::error_already_set();
    }
    std::string out = bytesText(fsPath.ptr());
    if (out.find('\0') != std::string::npos)
        throw py::value_error(std::string(what) + ": embedded null byte");
    return out;
}

py::str pathToPython(const std::string &path) {
    auto text = py::reinterpret_steal<py::str>(
        PyUnicode_DecodeFSDefaultAndSize(path.data(), static_cast<Py_ssize_t>(path.size())));
    if (!text) throw py::error_already_set();
    return text;
}

py::str messageText(const std::string &utf8) {
    // Messages hold shown names and paths already; showing them again changes nothing.
    const std::string shown = showPath(utf8);
    return py::str(shown.data(), shown.size());
}

std::optional<std::string> nameToFind(const py::handle &name, const char *expected) {
    if (PyBytes_Check(name.ptr())) return bytesText(name.ptr());
    if (!PyUnicode_Check(name.ptr()))
        throw py::type_error(std::string("an item name must be ") + expected + ", not " +
                             typeName(name));
    const std::optional<std::string> utf8 = utf8Of(name);
    if (!utf8) return std::nullopt;
    Result<std::string> converted = utf8ToCp1252(*utf8);
    if (!converted) return std::nullopt;
    return std::move(converted).value();
}

std::string nameToWrite(const py::handle &name) {
    if (PyBytes_Check(name.ptr())) return bytesText(name.ptr());
    if (!PyUnicode_Check(name.ptr()))
        throw py::type_error("an item name must be str or bytes, not " + typeName(name));
    const std::optional<std::string> utf8 = utf8Of(name);
    if (!utf8) fail(loneSurrogate(name));
    return storedName(take(utf8ToCp1252(*utf8)));
}

} // namespace datlib::python
