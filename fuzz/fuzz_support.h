// fuzz_support.h - what every fuzz target shares: a check that aborts with
// its place, and a message sink that drops the boxes
#ifndef DATLIB_FUZZ_FUZZ_SUPPORT_H
#define DATLIB_FUZZ_FUZZ_SUPPORT_H

#include <cstdint>
#include <cstdio>
#include <cstdlib>

// Aborts, so that libFuzzer keeps the input and a replay fails loudly.
#define FUZZ_CHECK(cond)                                                                           \
    do {                                                                                           \
        if (!(cond)) {                                                                             \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond);          \
            std::abort();                                                                          \
        }                                                                                          \
    } while (0)

namespace fuzzsup {

/* A message sink for inputs that make boxes: they would only flood stderr. */
inline void ignoreBox(const char *, const char *, uint32_t) {}

inline uint32_t le16(const uint8_t *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8;
}

} // namespace fuzzsup

#endif
