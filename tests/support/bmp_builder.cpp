// bmp_builder.cpp - BMP file images for the bitmap tests

#include "support/bmp_builder.h"

#include "memmgr/memory.h"

#include <cstring>

namespace bmptest {

// Assembles BMP images from separately chosen pieces and moves bytes in and out of memory-manager
// blocks. The header is built first, the pieces are appended in file order, and the size and
// offset fields are patched last, once the positions are known. The little-endian helpers work
// byte by byte, so the host's byte order doesn't matter.
uint16_t le16(const uint8_t *p) {
    return uint16_t(p[0] | p[1] << 8);
}

// Each byte is widened before the shift, so a top byte of 0x80 or more never reaches the sign bit
// of an int.
uint32_t le32(const uint8_t *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Overwrites in place and never grows the vector, which must already hold offset + 2 bytes.
void putLe16(std::vector<uint8_t> &v, std::size_t offset, uint16_t value) {
    v[offset] = uint8_t(value);
    v[offset + 1] = uint8_t(value >> 8);
}

void putLe32(std::vector<uint8_t> &v, std::size_t offset, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        v[offset + i] = uint8_t(value >> (8 * i));
}

std::vector<uint8_t> pattern(std::size_t n, uint8_t seed) {
    std::vector<uint8_t> out(n);
    // Since 7 and 251 share no factor, values recur only after 251 bytes. Seed 2 starts 63, 70,
    // 77.
    for (std::size_t i = 0; i < n; ++i)
        out[i] = uint8_t((i * 7 + seed * 31 + 1) % 251);
    return out;
}

namespace {

std::vector<uint8_t> bitmapHeader(const BmpShape &s) {
    // Even a headerSize of 0 gets four bytes, room for the size field itself.
    std::vector<uint8_t> h(s.headerSize < 4 ? 4 : s.headerSize, 0);
    putLe32(h, 0, s.headerSize);
    if (s.headerSize == 12) {
        putLe16(h, 4, uint16_t(s.width));
        putLe16(h, 6, uint16_t(s.height));
        putLe16(h, 8, s.planes);
        putLe16(h, 10, s.bitCount);
        return h;
    }
    // Other sizes below 40 carry only the size field; bytes past 40 stay zero.
    if (h.size() < 40) return h;
    putLe32(h, 4, uint32_t(s.width));
    putLe32(h, 8, uint32_t(s.height));
    putLe16(h, 12, s.planes);
    putLe16(h, 14, s.bitCount);
    putLe32(h, 16, s.compression);
    putLe32(h, 20, s.sizeImage);
    putLe32(h, 24, 2835); // 72 dpi
    putLe32(h, 28, 2835);
    putLe32(h, 32, s.clrUsed);
    putLe32(h, 36, 0);
    return h;
}

} // namespace

Bmp buildBmp(const BmpShape &shape) {
    Bmp bmp;
    bmp.header = bitmapHeader(shape);
    std::vector<uint8_t> &f = bmp.file;
    f.assign(14, 0);
    f[0] = 'B';
    f[1] = 'M';
    f.insert(f.end(), bmp.header.begin(), bmp.header.end());
    f.insert(f.end(), shape.table.begin(), shape.table.end());
    f.insert(f.end(), shape.gap, 0xEE);
    bmp.bitsOffset = uint32_t(f.size());
    f.insert(f.end(), shape.bits.begin(), shape.bits.end());
    // A test may override either field with a false value; bitsOffset still tells where the bits
    // really are. With a 40-byte header, a 1024-byte table and no gap, that is 14 + 40 + 1024 =
    // 1078.
    putLe32(f, 2, shape.bfSize.value_or(uint32_t(f.size())));
    putLe32(f, 10, shape.bfOffBits.value_or(bmp.bitsOffset));
    return bmp;
}

void *copyToBlock(const std::vector<uint8_t> &bytes) {
    void *block = memAlloc_rel(uint32_t(bytes.size()), 66);
    if (block != nullptr && !bytes.empty()) std::memcpy(block, bytes.data(), bytes.size());
    return block;
}

// The length comes from the memory manager, so the block must be one of its own.
std::vector<uint8_t> blockBytes(const void *block) {
    const auto *p = static_cast<const uint8_t *>(block);
    return std::vector<uint8_t>(p, p + memSize_rel(const_cast<void *>(block)));
}

} // namespace bmptest
