// collate_posix.cpp - interim ASCII case-folding comparison (being replaced by the table-driven one)

#include "platform/collate.h"

namespace datlib {

int platCompareNames(const char *a, const char *b, std::size_t bMax) {
    auto fold = [](unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; };
    for (std::size_t i = 0;; ++i) {
        const int ca = fold(static_cast<unsigned char>(a[i]));
        const int cb = i < bMax ? fold(static_cast<unsigned char>(b[i])) : 0;
        if (ca != cb) return ca < cb ? -1 : 1;
        if (ca == 0) return 0;
    }
}

} // namespace datlib
