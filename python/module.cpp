// module.cpp - the extension module datlib._datlib, imported by the datlib package

#include "bindings.h"
#include "errors.h"

namespace py = pybind11;

PYBIND11_MODULE(_datlib, module) {
    // Every docstring starts with its own signature, in Python's terms.
    py::options options;
    options.disable_function_signatures();
    module.doc() = "The compiled part of the datlib package; import datlib instead.";
    // The project's one version number, from its CMake project().
    module.attr("__version__") = DATLIB_VERSION;
    datlib::python::registerErrors(module);
    datlib::python::registerCodecs(module);
    datlib::python::registerArchive(module);
    datlib::python::registerWriter(module);
    datlib::python::registerStreams(module);
    datlib::python::registerExtract(module);
    datlib::python::addTextSignatures(module);
}
