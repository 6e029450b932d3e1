// bmp_builder.h - BMP file images for the bitmap tests, built piece by piece
// ----------------------------------------------------------------------------
// A file image is the 14-byte file header, a bitmap header (40-byte info,
// 12-byte core, or any other size with the info fields in front), the colour
// table bytes, an optional gap and the bits. The pieces stay at hand so a test
// can say what a converted DIB must hold without re-deriving it.
#ifndef DATLIB_TESTS_SUPPORT_BMP_BUILDER_H
#define DATLIB_TESTS_SUPPORT_BMP_BUILDER_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace bmptest {

struct BmpShape {
    uint32_t headerSize = 40; // 40, 12 (core) or another size (108, 124, ...)
    int32_t width = 3;        // cut to 16 bits in a core header
    int32_t height = 2;
    uint16_t planes = 1;
    uint16_t bitCount = 8;
    uint32_t compression = 0;
    uint32_t clrUsed = 0;
    uint32_t sizeImage = 0;
    std::vector<uint8_t> table; // bytes right behind the header
    uint32_t gap = 0;           // bytes between table and bits, filled with 0xEE
    std::vector<uint8_t> bits;
    std::optional<uint32_t> bfSize;    // default: the end of the bits
    std::optional<uint32_t> bfOffBits; // default: the start of the bits
};

struct Bmp {
    std::vector<uint8_t> file;
    std::vector<uint8_t> header; // the bitmap header as stored (file offset 14 on)
    uint32_t bitsOffset = 0;     // where the bits were placed
};

Bmp buildBmp(const BmpShape &shape);

/* 'n' bytes of a pattern that differs by 'seed' and never repeats within 251 bytes. */
std::vector<uint8_t> pattern(std::size_t n, uint8_t seed);

uint16_t le16(const uint8_t *p);
uint32_t le32(const uint8_t *p);
void putLe16(std::vector<uint8_t> &v, std::size_t offset, uint16_t value);
void putLe32(std::vector<uint8_t> &v, std::size_t offset, uint32_t value);

/* A memory-manager block holding 'bytes' (bmpToDib asks memSize_rel for its size). */
void *copyToBlock(const std::vector<uint8_t> &bytes);

/* The contents of a memory-manager block. */
std::vector<uint8_t> blockBytes(const void *block);

} // namespace bmptest

#endif
