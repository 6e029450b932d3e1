/*
 * errors.h - building the Errors of the C++ archive road
 */
#ifndef DATLIB_API_ERRORS_H
#define DATLIB_API_ERRORS_H

#ifndef DATLIB_INTERNAL
#error "internal header: not for library users"
#endif

#include "datlib/archive.hpp"

#include <string>

namespace datlib {

// Inside the library paths travel as UTF-8 text (the platform layer widens them on Windows);
// these build the public Errors from such text.
Error outOfMemory(const std::string &file, std::string entry = {});
Error makeErrorU8(ErrorKind kind, const std::string &file, std::string entry, std::string detail);
Error ioErrorU8(const std::string &file, int error, const std::string &what,
                std::string entry = {});
Error withContextU8(Error error, const std::string &file, const std::string &entry);

/* Resizes 'bytes' to 'size'; false, with 'bytes' unchanged, when memory runs out. */
bool tryResize(Bytes &bytes, uint64_t size);

} // namespace datlib

#endif
