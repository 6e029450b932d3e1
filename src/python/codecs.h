// codecs.h - the datlib.dcl and datlib.adpcm submodules
#ifndef DATLIB_PYTHON_CODECS_H
#define DATLIB_PYTHON_CODECS_H

#include <pybind11/pybind11.h>

namespace datlib::python {

/* Adds the submodules 'dcl' and 'adpcm' to 'module'. */
void registerCodecs(pybind11::module_ &module);

} // namespace datlib::python

#endif
