// signatures.cpp - text signatures for every compiled function, so inspect.signature() works
// ----------------------------------------------------------------------------
// The module turns off pybind11's own signature lines (each docstring starts
// with one in Python's terms), which leaves inspect.signature() and help()
// without parameters. CPython reads a builtin's signature from the start of
// its docstring, "name(self, /, a, b=1)\n--\n\n": this writes that line in
// front of each docstring from the names and defaults given with py::arg.

#include "bindings.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace py = pybind11;

namespace datlib::python {
namespace {

// The record pybind11 keeps behind a function (and a method, through its instancemethod).
py::detail::function_record *recordOf(py::handle f) {
    const py::handle function = py::detail::get_function(f);
    if (!function || !PyCFunction_Check(function.ptr())) return nullptr;
    PyObject *self = PyCFunction_GET_SELF(function.ptr());
    if (self == nullptr || !PyCapsule_CheckExact(self)) return nullptr;
    const auto capsule = py::reinterpret_borrow<py::capsule>(self);
    if (!py::detail::is_function_record_capsule(capsule)) return nullptr;
    return capsule.get_pointer<py::detail::function_record>();
}

// A default as source text, or nothing when its repr() is no literal (inspect would fail).
bool literal(py::handle value, std::string &text) {
    text = py::repr(value).cast<std::string>();
    try {
        py::module_::import("ast").attr("literal_eval")(text);
        return true;
    } catch (const py::error_already_set &) {
        return false;
    }
}

std::string signatureOf(const py::detail::function_record &rec) {
    std::string out = std::string(rec.name) + "(";
    // Overloads, *args or **kwargs: no one list of parameters to show.
    if (rec.next != nullptr || rec.has_args || rec.has_kwargs) return out + "*args, **kwargs)";
    std::vector<std::string> parts;
    std::size_t positionalOnly = 0; // the parameters before a "/"
    for (std::size_t i = 0; i < rec.nargs; ++i) {
        const bool self = i == 0 && rec.is_method;
        const char *name = i < rec.args.size() ? rec.args[i].name : nullptr;
        // Plain "self", not "$self": a bound method drops it once, where "$self" is dropped twice.
        if (self || name == nullptr || std::strncmp(name, "arg", 3) == 0) {
            parts.push_back(self ? "self" : "arg" + std::to_string(i - (rec.is_method ? 1 : 0)));
            positionalOnly = i + 1;
            continue;
        }
        std::string part = name, value;
        if (rec.args[i].value && literal(rec.args[i].value, value)) part += "=" + value;
        parts.push_back(part);
    }
    for (std::size_t i = 0; i < parts.size(); ++i) {
        out += (i ? ", " : "") + parts[i];
        if (i + 1 == positionalOnly) out += ", /";
    }
    return out + ")";
}

void sign(py::handle f) {
    py::detail::function_record *rec = recordOf(f);
    if (rec == nullptr || rec->def == nullptr) return;
    const char *doc = rec->def->ml_doc != nullptr ? rec->def->ml_doc : "";
    if (std::strstr(doc, ")\n--\n\n") != nullptr) return; // signed already
    const std::string text = signatureOf(*rec) + "\n--\n\n" + doc;
    // pybind11 made the docstring with strdup() and frees it so.
    char *copy = static_cast<char *>(std::malloc(text.size() + 1));
    if (copy == nullptr) throw std::bad_alloc();
    std::memcpy(copy, text.c_str(), text.size() + 1);
    std::free(const_cast<char *>(rec->def->ml_doc));
    rec->def->ml_doc = copy;
}

void signAll(py::handle scope) {
    // A class's __dict__ is a mapping proxy, not a dict.
    for (const py::handle item : scope.attr("__dict__").attr("items")()) {
        const py::object value = item.cast<py::tuple>()[1];
        if (PyModule_Check(value.ptr()) && value.ptr() != scope.ptr())
            signAll(value);
        else if (PyType_Check(value.ptr()))
            signAll(value);
        else if (py::isinstance<py::staticmethod>(value))
            sign(value.attr("__func__"));
        else
            sign(value);
    }
}

} // namespace

void addTextSignatures(py::module_ &module) {
    signAll(module);
}

} // namespace datlib::python
