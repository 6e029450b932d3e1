/*
 * errors.h - building the Errors of the C++ archive road
 */
#ifndef DATLIB_ARCHIVE_ERRORS_H
#define DATLIB_ARCHIVE_ERRORS_H

#ifndef DATLIB_INTERNAL
#error "internal header: not for library users"
#endif

#include "datlib/archive.hpp"

#include <string>

namespace datlib {

Error makeError(ErrorKind kind, std::string file, std::string entry, std::string detail);

/* An Io error: 'what' failed on 'file' with the system's 'error' number. */
Error ioError(std::string file, int error, const std::string &what, std::string entry = {});

Error outOfMemory(std::string file, std::string entry = {});

/* Resizes 'bytes' to 'size'; false, with 'bytes' unchanged, when memory runs out. */
bool tryResize(Bytes &bytes, uint64_t size);

/* The same error, naming 'file' and 'entry' where it named none. */
Error withContext(Error error, const std::string &file, const std::string &entry);

} // namespace datlib

#endif
