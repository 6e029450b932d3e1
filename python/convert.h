// convert.h - paths, item names and text between Python objects and the C++ API
// ----------------------------------------------------------------------------
// Every binding takes its paths and names through here, so that all of them
// accept and refuse the same things:
//
//  - A path is str, bytes or os.PathLike, as open() takes it: str is encoded
//    as os.fsencode() does (surrogate escapes give back the bytes os.listdir()
//    found), and a NUL is refused with ValueError instead of cutting the path.
//    Paths go back to Python as os.fsdecode() gives them.
//  - An item name is str (code page 1252 in the archive) or bytes (as stored).
//  - Text for a message is UTF-8 with whatever is not shown escaped, so that
//    printing it cannot fail.
#ifndef DATLIB_PYTHON_CONVERT_H
#define DATLIB_PYTHON_CONVERT_H

#include <pybind11/pybind11.h>

#include <optional>
#include <string>

namespace datlib::python {

/* The file system's bytes for a path object; 'what' names the argument in TypeError and
 * ValueError. */
std::string pathFrom(const pybind11::handle &path, const char *what);

/* A path as os.fsdecode() gives it. */
pybind11::str pathToPython(const std::string &path);

/* UTF-8 text for a message, whole, as datlib::showPath() shows it. */
pybind11::str messageText(const std::string &utf8);

/* The type name of 'object', for messages. */
std::string typeName(const pybind11::handle &object);

/*
 * A name to look up, as the archive stores it: bytes as they are, str in code page 1252.
 * None for str that no item can have (a character outside the code page, a lone
 * surrogate); TypeError for anything else, saying that 'expected' was.
 */
std::optional<std::string> nameToFind(const pybind11::handle &name,
                                      const char *expected = "str or bytes");

/* A name for writing, converted as nameToFind() does; str that the code page cannot hold
 * is refused (datlib.ArchiveError, kind 'invalid-name') with the character that is not there. */
std::string nameToWrite(const pybind11::handle &name);

} // namespace datlib::python

#endif
