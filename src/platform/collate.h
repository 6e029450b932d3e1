/*
 * collate.h - the case-insensitive name comparison of the index
 * ----------------------------------------------------------------------------
 * Index files are sorted by the Windows lstrcmpiA of an English (United
 * States) system with code page 1252, and the lookup is a binary search, so
 * the comparison must agree with it exactly. The Win32 backend calls it; the
 * POSIX backend is a table-driven reimplementation (collate_posix.cpp).
 */
#ifndef DATLIB_PLATFORM_COLLATE_H
#define DATLIB_PLATFORM_COLLATE_H

#ifndef DATLIB_INTERNAL
#error "internal header: not for library users"
#endif

#include <cstddef>

namespace datlib {

/*
 * platCompareNames() compares the NUL-terminated name 'a' with 'b', which
 * ends at its NUL or after 'bMax' bytes, whichever comes first. Returns a
 * negative number, 0 or a positive number as lstrcmpiA(a, b) would. Neither
 * allocates nor reads past those limits.
 */
int platCompareNames(const char *a, const char *b, std::size_t bMax);

} // namespace datlib

#endif
