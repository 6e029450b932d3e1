// collate_win32.cpp - the name comparison on Windows: lstrcmpiA itself
// ----------------------------------------------------------------------------
// lstrcmpiA needs NUL-terminated strings; a 'b' without a NUL inside its limit
// (a damaged 64-byte name field) is compared as a terminated copy.

#include "platform/collate.h"

#include <cstring>
#include <string>
#include <windows.h>

namespace datlib {

int platCompareNames(const char *a, const char *b, std::size_t bMax) {
    if (strnlen(b, bMax) < bMax) return lstrcmpiA(a, b);
    char field[65]; // a name field and its NUL: no allocation on the library's path
    if (bMax < sizeof field) {
        std::memcpy(field, b, bMax);
        field[bMax] = '\0';
        return lstrcmpiA(a, field);
    }
    const std::string longer(b, bMax);
    return lstrcmpiA(a, longer.c_str());
}

} // namespace datlib

namespace datlib {

NameKey::NameKey(const char *wanted) : wanted_(wanted) {}

int NameKey::compareFrom(const char *field, std::size_t) const {
    return platCompareNames(wanted_, field, kField);
}

} // namespace datlib
