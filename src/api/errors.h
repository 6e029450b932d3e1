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

Error outOfMemory(std::string file, std::string entry = {});

/* Resizes 'bytes' to 'size'; false, with 'bytes' unchanged, when memory runs out. */
bool tryResize(Bytes &bytes, uint64_t size);

} // namespace datlib

#endif
