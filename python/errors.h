// errors.h - how the module's failures reach Python
// ----------------------------------------------------------------------------
// C++ code throws ArchiveFailure; the translator registered by registerErrors()
// turns it into datlib.ArchiveError with the same message and its fields as
// attributes. Names that are not in an archive become KeyError.
#ifndef DATLIB_PYTHON_ERRORS_H
#define DATLIB_PYTHON_ERRORS_H

#include <pybind11/pybind11.h>

#include <stdexcept>
#include <string>

namespace datlib::python {

struct ArchiveFailure : std::runtime_error {
    ArchiveFailure(std::string kindName, const std::string &text, std::string filePath = {},
                   std::string entryName = {}, int errnum = 0)
        : std::runtime_error(text), message(text), kind(std::move(kindName)),
          path(std::move(filePath)), entry(std::move(entryName)), errorNumber(errnum) {}

    std::string message; // whole, where what() would end at a NUL
    std::string kind;    // a short word: "corrupt", "truncated", "not-an-index", ...
    std::string path;    // the file concerned (the file system's bytes), or empty
    std::string entry;   // the item concerned (UTF-8), or empty
    int errorNumber;     // errno of a failed system call, or 0
};

/* Creates datlib.ArchiveError in 'module' and installs the translator. */
void registerErrors(pybind11::module_ &module);

} // namespace datlib::python

#endif
