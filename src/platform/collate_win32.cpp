// collate_win32.cpp - the name comparison on Windows: lstrcmpiA itself
// ----------------------------------------------------------------------------
// lstrcmpiA needs NUL-terminated strings; a 'b' without a NUL inside its limit
// (a damaged 64-byte name field) is copied into a terminated local first.

#include "platform/collate.h"

#include <cstring>
#include <windows.h>

namespace datlib {

int platCompareNames(const char *a, const char *b, std::size_t bMax) {
    if (strnlen(b, bMax) < bMax) return lstrcmpiA(a, b);
    char bounded[65];
    if (bMax >= sizeof bounded) bMax = sizeof bounded - 1; // names are at most 64 bytes
    std::memcpy(bounded, b, bMax);
    bounded[bMax] = '\0';
    return lstrcmpiA(a, bounded);
}

} // namespace datlib
