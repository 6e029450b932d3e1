// dcl_codes.h - the fixed prefix codes of DCL streams, in stream bit order
// ----------------------------------------------------------------------------
// All three codes (literals in mode 1, copy lengths, high parts of distances)
// are canonical prefix codes stored with every bit complemented and the first
// bit of a code taken first from the stream. Only the code lengths are listed
// here; the patterns are derived at compile time. A Code's 'bits' holds the
// pattern in the order the stream takes it: bit 0 is the first bit, so it is
// written as an ordinary LSB-first field of 'length' bits.
#ifndef DATLIB_CODECS_DCL_CODES_H
#define DATLIB_CODECS_DCL_CODES_H

#include <array>
#include <cstddef>
#include <cstdint>

namespace datlib::dcl {

struct Code {
    uint16_t bits;  // stream order, first bit in bit 0
    uint8_t length; // in bits
};

inline constexpr uint32_t kMinCopy = 2;
inline constexpr uint32_t kMaxCopy = 518;
inline constexpr uint32_t kEndMarkerLength = 519; // a "copy" of this length ends the stream
inline constexpr uint32_t kMaxPairDistance = 256; // length-2 copies keep 2 low distance bits

// Literal code lengths by byte value (literal mode 1).
inline constexpr uint8_t kLiteralLengths[256] = {
    11, 12, 12, 12, 12, 12, 12, 12, 12, 8,  7,  12, 12, 7,  12, 12, // 0x00
    12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 13, 12, 12, 12, 12, 12, // 0x10
    4,  10, 8,  12, 10, 12, 10, 8,  7,  7,  8,  9,  7,  6,  7,  8,  // 0x20
    7,  6,  7,  7,  7,  7,  8,  7,  7,  8,  8,  12, 11, 7,  9,  11, // 0x30
    12, 6,  7,  6,  6,  5,  7,  8,  8,  6,  11, 9,  6,  7,  6,  6,  // 0x40
    7,  11, 6,  6,  6,  7,  9,  8,  9,  9,  11, 8,  11, 9,  12, 8,  // 0x50
    12, 5,  6,  6,  6,  5,  6,  6,  6,  5,  11, 7,  5,  6,  5,  5,  // 0x60
    6,  10, 5,  5,  5,  5,  8,  7,  8,  8,  10, 11, 11, 12, 12, 12, // 0x70
    13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, // 0x80
    13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, // 0x90
    13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, // 0xA0
    12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, // 0xB0
    12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, // 0xC0
    12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, // 0xD0
    13, 12, 13, 13, 13, 12, 13, 13, 13, 12, 13, 13, 13, 13, 12, 13, // 0xE0
    13, 13, 12, 12, 12, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, // 0xF0
};

// Copy lengths: symbol s covers kLengthBase[s] .. kLengthBase[s] + 2^extra - 1.
inline constexpr uint8_t kLengthCodeLengths[16] = {3, 2, 3, 3, 4, 4, 4, 5, 5, 5, 5, 6, 6, 6, 7, 7};
inline constexpr uint8_t kLengthExtraBits[16] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8};
inline constexpr uint16_t kLengthBase[16] = {2,  3,  4,  5,  6,  7,  8,   9,
                                             10, 12, 16, 24, 40, 72, 136, 264};

// High part of a distance, 0..63.
inline constexpr uint8_t kDistanceCodeLengths[64] = {
    2, 4, 4, 5, 5, 5, 5, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7,
    7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8,
};

// Assigns canonical codes in (length, symbol) order and turns each into its
// stream pattern: complemented, first (most significant) bit taken first.
template <std::size_t N> constexpr std::array<Code, N> streamCodes(const uint8_t (&lengths)[N]) {
    std::array<Code, N> codes{};
    uint32_t code = 0;
    uint32_t codeLength = 0;
    bool first = true;
    for (uint32_t len = 1; len <= 16; ++len) {
        for (std::size_t sym = 0; sym < N; ++sym) {
            if (lengths[sym] != len) continue;
            if (first) {
                first = false;
            } else {
                code = (code + 1) << (len - codeLength);
            }
            codeLength = len;
            uint32_t pattern = 0;
            for (uint32_t i = 0; i < len; ++i) {
                const uint32_t canonicalBit = (code >> (len - 1 - i)) & 1u;
                pattern |= (canonicalBit ^ 1u) << i;
            }
            codes[sym] = Code{static_cast<uint16_t>(pattern), static_cast<uint8_t>(len)};
        }
    }
    return codes;
}

inline constexpr std::array<Code, 256> kLiteralCodes = streamCodes(kLiteralLengths);
inline constexpr std::array<Code, 16> kLengthCodes = streamCodes(kLengthCodeLengths);
inline constexpr std::array<Code, 64> kDistanceCodes = streamCodes(kDistanceCodeLengths);

// Length symbol of a copy length 2..519.
constexpr uint32_t lengthSymbol(uint32_t length) {
    uint32_t sym = 15;
    while (kLengthBase[sym] > length)
        --sym;
    return sym;
}

// Low distance bits of a copy: 2 for length 2, the dictionary code otherwise.
constexpr uint32_t lowDistanceBits(uint32_t length, uint32_t dictBits) {
    return length == kMinCopy ? 2u : dictBits;
}

} // namespace datlib::dcl

#endif
