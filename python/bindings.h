// bindings.h - the parts of the extension module, each adding its names to it
#ifndef DATLIB_PYTHON_BINDINGS_H
#define DATLIB_PYTHON_BINDINGS_H

#include <pybind11/pybind11.h>

namespace datlib::python {

/* The submodules 'dcl' and 'adpcm'. */
void registerCodecs(pybind11::module_ &module);
/* The classes Entry and _Archive, and compare_names. */
void registerArchive(pybind11::module_ &module);
/* _Archive._change and _pack; after registerArchive(). */
void registerWriter(pybind11::module_ &module);
/* _Archive._open_bytes and read_into; after registerArchive(). */
void registerStreams(pybind11::module_ &module);

/* Archive._extract and Archive._verify; after registerArchive(). */
void registerExtract(pybind11::module_ &module);
/* A text signature in front of every compiled function's docstring; last. */
void addTextSignatures(pybind11::module_ &module);

} // namespace datlib::python

#endif
