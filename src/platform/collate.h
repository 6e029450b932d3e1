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

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace datlib {

/*
 * platCompareNames() compares the NUL-terminated name 'a' with 'b', which
 * ends at its NUL or after 'bMax' bytes, whichever comes first. Returns a
 * negative number, 0 or a positive number as lstrcmpiA(a, b) would. Neither
 * allocates nor reads past those limits.
 */
int platCompareNames(const char *a, const char *b, std::size_t bMax);

/*
 * A wanted name prepared once for the many comparisons of one lookup.
 * compare() returns what platCompareNames(wanted, field, 64) returns, for an
 * entry's 64-byte name field, and equals() whether that is 0; both read the
 * whole field, never more. The wanted name must outlive the key.
 *
 * Where the backend has a shortcut, the common prefix is found eight bytes
 * at a time with ASCII capitals folded (they weigh as their small letters),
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
        const std::uint16_t a = primaries_[static_cast<unsigned char>(padded_[d])];
        const std::uint16_t b = primaries_[static_cast<unsigned char>(field[d])];
        if (a != b && a != 0 && b != 0) return a < b ? -1 : 1;
        return compareFrom(field, d);
    }

    bool equals(const char *field) const {
        if (primaries_ == nullptr) return compareFrom(field, 0) == 0;
        const std::size_t d = firstDifference(field);
        if (d > length_) return true;
        const std::uint16_t a = primaries_[static_cast<unsigned char>(padded_[d])];
        const std::uint16_t b = primaries_[static_cast<unsigned char>(field[d])];
        if (a != b && a != 0 && b != 0) return false;
        return compareFrom(field, d) == 0;
    }

  private:
    static constexpr std::size_t kField = 64;

    /* The comparison from byte 'd' on; the bytes before it weigh the same. */
    int compareFrom(const char *field, std::size_t d) const;

    static std::uint64_t load8(const char *p) {
        std::uint64_t v;
        std::memcpy(&v, p, 8);
        return v;
    }

    /* Eight bytes with 'A'..'Z' turned into 'a'..'z', all at once. */
    static std::uint64_t foldCapitals(std::uint64_t x) {
        constexpr std::uint64_t kOnes = 0x0101010101010101u;
        const std::uint64_t low7 = x & (0x7F * kOnes);
        const std::uint64_t fromA = low7 + (0x80 - 'A') * kOnes;     // top bit: at least 'A'
        const std::uint64_t pastZ = low7 + (0x80 - 'Z' - 1) * kOnes; // top bit: past 'Z'
        return x | ((fromA ^ pastZ) & ~x & (0x80 * kOnes)) >> 2;
    }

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

    const char *wanted_;
    const std::uint16_t *primaries_ = nullptr; // by byte; null: every comparison the long way
    std::size_t length_ = 0;
    alignas(8) char padded_[kField]{}; // the name, capitals folded, and its NUL, then zeros
};

} // namespace datlib

#endif
