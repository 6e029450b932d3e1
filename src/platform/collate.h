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

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace datlib {

/*
 * platCompareNames() compares the NUL-terminated name 'a' with 'b', which
 * ends at its NUL or after 'bMax' bytes, whichever comes first. Returns a
 * negative number, 0 or a positive number as lstrcmpiA(a, b) would. Neither
 * allocates nor reads past those limits.
 */
#if defined(_WIN32)
int platCompareNames(const char *a, const char *b, std::size_t bMax);
#else
/* The primary weight of each byte's first unit; 0 for bytes without one. */
extern const std::array<std::uint16_t, 256> platLeadPrimaries;

/* platCompareNames() the whole way, without the first byte's shortcut. */
int platCompareNamesFully(const char *a, const char *b, std::size_t bMax);

// Inline, for the first bytes decide most pairs: a call would cost them more
// than the comparison does.
inline int platCompareNames(const char *a, const char *b, std::size_t bMax) {
    if (bMax != 0) {
        const int pa = platLeadPrimaries[static_cast<unsigned char>(a[0])];
        const int pb = platLeadPrimaries[static_cast<unsigned char>(b[0])];
        if ((pa != pb) & (pa != 0) & (pb != 0)) return pa - pb;
    }
    return platCompareNamesFully(a, b, bMax);
}
#endif

/*
 * A wanted name prepared once for the many comparisons of one lookup.
 * compare() returns a number of the sign that platCompareNames(wanted,
 * field, 64) returns, for an entry's 64-byte name field, and equals() whether
 * that is 0; both read at most the field's 64 bytes. The wanted name must
 * outlive the key.
 *
 * Where the backend has a shortcut, the common prefix is found 16 bytes at a
 * time (8 without SSE2) with ASCII capitals folded (they weigh as their small letters),
 * and names whose next bytes differ in their first primary weight are
 * decided there, inline; the rest goes the long way.
 */
class NameKey {
  public:
    explicit NameKey(const char *wanted);

    int compare(const char *field) const {
        if (primaries_ == nullptr) return compareFrom(field, 0);
        const std::size_t d = firstDifference(field);
        if (d > length_) return 0; // the same weights up to and with the NUL
        const int a = primaries_[static_cast<unsigned char>(padded_[d])];
        const int b = primaries_[static_cast<unsigned char>(field[d])];
        if (decidedBy(a, b)) return a - b;
        return compareFrom(field, d);
    }

    bool equals(const char *field) const {
        if (primaries_ == nullptr) return compareFrom(field, 0) == 0;
        const std::size_t d = firstDifference(field);
        if (d > length_) return true;
        const int a = primaries_[static_cast<unsigned char>(padded_[d])];
        const int b = primaries_[static_cast<unsigned char>(field[d])];
        if (decidedBy(a, b)) return false;
        return compareFrom(field, d) == 0;
    }

  private:
    static constexpr std::size_t kField = 64;

    /* Whether two first primaries at the first difference decide: both there and unequal. */
    static bool decidedBy(int a, int b) { return (a != b) & (a != 0) & (b != 0); } // one branch

    /* The comparison from byte 'd' on; the bytes before it weigh the same. */
    int compareFrom(const char *field, std::size_t d) const;

    static std::uint64_t load8(const char *p) {
        std::uint64_t v;
        std::memcpy(&v, p, 8);
        return v;
    }

    /* 0x20 in each of the eight bytes that lie in 'first'..'last' (ASCII letters). */
    static std::uint64_t inRange(std::uint64_t x, char first, char last) {
        constexpr std::uint64_t kOnes = 0x0101010101010101u;
        const std::uint64_t low7 = x & (0x7F * kOnes);
        const std::uint64_t from = low7 + static_cast<std::uint64_t>(0x80 - first) * kOnes;
        const std::uint64_t past = low7 + static_cast<std::uint64_t>(0x80 - last - 1) * kOnes;
        // The top bit of from ^ past: at least 'first', not past 'last'.
        return ((from ^ past) & ~x & (0x80 * kOnes)) >> 2;
    }

    /* Eight bytes with 'A'..'Z' turned into 'a'..'z', all at once. */
    static std::uint64_t foldCapitals(std::uint64_t x) { return x | inRange(x, 'A', 'Z'); }

    /* The name's bytes k..k+7, zeros from byte n on; reads no byte from n on. */
    static std::uint64_t nameChunk(const char *name, std::size_t k, std::size_t n) {
        if (k + 8 <= n) return load8(name + k);
        if (k >= n) return 0;
        if (n >= 8)
            return load8(name + n - 8) >> (8 * (8 - (n - k))); // the last 8 bytes, shifted down
        std::uint64_t v = 0;
        for (std::size_t i = k; i < n; ++i)
            v |= std::uint64_t{static_cast<unsigned char>(name[i])} << (8 * (i - k));
        return v;
    }

#if defined(__SSE2__)
    /*
     * A bit per byte of field[k..k+16): set where it weighs as the name's
     * byte there does, by being that byte or its capital. No capital folds to
     * anything but a small letter, so this is the folded field's equality.
     */
    std::uint32_t sameBytes16(const char *field, std::size_t k) const {
        const __m128i f = _mm_loadu_si128(reinterpret_cast<const __m128i *>(field + k));
        const __m128i small = _mm_load_si128(reinterpret_cast<const __m128i *>(padded_ + k));
        const __m128i capital = _mm_load_si128(reinterpret_cast<const __m128i *>(capitals_ + k));
        const __m128i same = _mm_or_si128(_mm_cmpeq_epi8(f, small), _mm_cmpeq_epi8(f, capital));
        return static_cast<std::uint32_t>(_mm_movemask_epi8(same));
    }

    /*
     * The first byte where the folded field differs from the folded name, or
     * 64. Taken 16 bytes at a time: most names differ in their first block,
     * and a wider step costs every comparison the work that few need.
     */
    std::size_t firstDifference(const char *field) const {
        for (std::size_t k = 0; k < kField; k += 16)
            if (const std::uint32_t d = ~sameBytes16(field, k) & 0xFFFFu)
                return k + static_cast<std::size_t>(std::countr_zero(d));
        return kField;
    }
#else
    /* The first byte where the folded field differs from the folded name, or 64. */
    std::size_t firstDifference(const char *field) const {
        for (std::size_t k = 0; k < kField; k += 8) {
            if (const std::uint64_t x = load8(padded_ + k) ^ foldCapitals(load8(field + k))) {
                if constexpr (std::endian::native == std::endian::little)
                    return k + static_cast<std::size_t>(std::countr_zero(x)) / 8;
                else
                    return k + static_cast<std::size_t>(std::countl_zero(x)) / 8;
            }
        }
        return kField;
    }
#endif

    const char *wanted_;
    const std::uint16_t *primaries_ = nullptr; // by byte; null: every comparison the long way
    std::size_t length_ = 0;
    // Filled whole where primaries_ is set, unused otherwise.
    alignas(16) char padded_[kField]; // the name, capitals folded, and its NUL, then zeros
#if defined(__SSE2__)
    alignas(16) char capitals_[kField]; // padded_ with its small letters made capitals
#endif
};

} // namespace datlib

#endif
