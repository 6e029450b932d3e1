// bmp_to_dib.cpp - BMP file image to packed DIB: bmpDibSizeOf, bmpWriteDib
// ----------------------------------------------------------------------------
// No pixel is touched: the header, the colour table and the bits are moved in
// whole pieces, and only a core header's 3-byte colour entries are widened one
// by one. Every field that places a piece is checked against the size of the
// file image before anything is written, so a file image that is shorter than
// its headers say is refused instead of being read past its end.
//
// The sizes keep the widths that packed DIBs have always been built with: the
// colour count and the table size are 16-bit and wrap, the bits size is
// bfSize - bfOffBits. A core header whose colours do not fit the wrapped table
// (bit counts 14 and 15, modulo 32) is refused, and so is every DIB that
// would hold less than its own header implies.

#include "codecs/bitmap.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>

namespace datlib {

namespace {

// BITMAPFILEHEADER
constexpr uint32_t kFileHeaderSize = 14;
constexpr uint32_t kBfTypeOffset = 0;
constexpr uint32_t kBfSizeOffset = 2;
constexpr uint32_t kBfOffBitsOffset = 10;
constexpr uint16_t kBmpSignature = 0x4D42; // "BM"

// The bitmap header behind it, by its size word.
constexpr uint32_t kHeaderSizeOffset = 14;
constexpr uint32_t kInfoHeaderSize = 40;
constexpr uint32_t kCoreHeaderSize = 12;
constexpr uint32_t kBitCountOffset = 28; // biBitCount of a 40-byte header

// Compressions whose bits are biSizeImage bytes long rather than whole rows.
constexpr uint32_t kBiRle8 = 1;
constexpr uint32_t kBiRle4 = 2;
constexpr uint32_t kBiJpeg = 4;
constexpr uint32_t kBiPng = 5;

// BITMAPCOREHEADER fields, as file offsets
constexpr uint32_t kBcWidthOffset = 18;
constexpr uint32_t kBcHeightOffset = 20;
constexpr uint32_t kBcPlanesOffset = 22;
constexpr uint32_t kBcBitCountOffset = 24;

struct BitmapInfoHeader {
    uint32_t biSize;
    int32_t biWidth;
    int32_t biHeight;
    uint16_t biPlanes;
    uint16_t biBitCount;
    uint32_t biCompression;
    uint32_t biSizeImage;
    int32_t biXPelsPerMeter;
    int32_t biYPelsPerMeter;
    uint32_t biClrUsed;
    uint32_t biClrImportant;
};
static_assert(sizeof(BitmapInfoHeader) == kInfoHeaderSize, "BITMAPINFOHEADER is 40 bytes");

/* The file image and its size: every read goes through here. */
struct FileImage {
    const unsigned char *bytes;
    uint32_t size;

    explicit FileImage(std::span<const uint8_t> image)
        : bytes(image.data()),
          size(static_cast<uint32_t>(std::min<std::size_t>(image.size(), UINT32_MAX))) {}

    /* True when 'length' bytes from 'offset' lie inside the block. */
    bool holds(uint64_t offset, uint64_t length) const { return offset + length <= size; }

    uint16_t le16(uint32_t offset) const {
        return uint16_t(bytes[offset] | bytes[offset + 1] << 8);
    }
    uint32_t le32(uint32_t offset) const {
        return uint32_t(bytes[offset]) | uint32_t(bytes[offset + 1]) << 8 |
               uint32_t(bytes[offset + 2]) << 16 | uint32_t(bytes[offset + 3]) << 24;
    }

    bool isBmp() const { return holds(0, 2) && le16(kBfTypeOffset) == kBmpSignature; }
    /* The bitmap header's own size word, or 0 when the block ends before it. */
    uint32_t headerSize() const {
        return holds(kHeaderSizeOffset, 4) ? le32(kHeaderSizeOffset) : 0;
    }
};

/* A 40-byte header as stored, or one rebuilt from a core header. False for anything else. */
bool readWorkingHeader(const FileImage &file, BitmapInfoHeader *header, bool *core) {
    const uint32_t size = file.headerSize();
    if (size == kInfoHeaderSize && file.holds(kFileHeaderSize, kInfoHeaderSize)) {
        std::memcpy(header, file.bytes + kFileHeaderSize, sizeof *header);
        *core = false;
        return true;
    }
    if (size == kCoreHeaderSize && file.holds(kFileHeaderSize, kCoreHeaderSize)) {
        std::memset(header, 0, sizeof *header);
        header->biSize = kInfoHeaderSize;
        header->biWidth = int32_t(file.le16(kBcWidthOffset));
        header->biHeight = int32_t(file.le16(kBcHeightOffset));
        header->biPlanes = file.le16(kBcPlanesOffset);
        header->biBitCount = file.le16(kBcBitCountOffset);
        *core = true;
        return true;
    }
    return false;
}

/* The header's colour count, unwrapped: biClrUsed, or 2 to the power of the bit count. */
uint32_t headerColours(const BitmapInfoHeader &h) {
    return h.biClrUsed != 0 ? h.biClrUsed : uint32_t{1} << (h.biBitCount % 32);
}

uint16_t colourCount(const BitmapInfoHeader &h) {
    return uint16_t(headerColours(h));
}

/* Room for three masks at 16 and 32 bits, none at 24, else one RGBQUAD a colour. */
uint64_t tableBytesFor(uint16_t bitCount, uint64_t colours) {
    switch (bitCount) {
    case 16:
    case 32:
        return 12;
    case 24:
        return 0;
    default:
        return 4 * colours;
    }
}

/* The table size that DIBs are built with: 16 bits, wrapping. */
uint16_t tableSize(const BitmapInfoHeader &h, uint16_t colours) {
    return uint16_t(tableBytesFor(h.biBitCount, colours));
}

/* The colour table's size as the DIB's own header gives it, without wrapping. */
uint64_t impliedTableSize(const BitmapInfoHeader &h) {
    return tableBytesFor(h.biBitCount, headerColours(h));
}

uint64_t magnitude(int32_t v) {
    return v < 0 ? uint64_t{0} - uint64_t(int64_t{v}) : uint64_t(v);
}

/*
 * True when a DIB of 'size' bytes holds everything its header promises: the
 * header, the colour table and the bits (rows of whole 32-bit words, or
 * biSizeImage bytes for a compressed image), so that a host that draws it
 * never reads past its end. Computed in 64 bits; nothing wraps.
 */
bool holdsWhatItsHeaderImplies(const BitmapInfoHeader &h, uint64_t size) {
    const uint64_t front = kInfoHeaderSize + impliedTableSize(h);
    if (size < front) return false;
    const uint64_t room = size - front;
    switch (h.biCompression) {
    case kBiRle8:
    case kBiRle4:
    case kBiJpeg:
    case kBiPng:
        return h.biSizeImage <= room;
    default:
        break;
    }
    const uint64_t rows = magnitude(h.biHeight);
    const uint64_t stride = (magnitude(h.biWidth) * h.biBitCount + 31) / 32 * 4;
    return rows == 0 || stride <= room / rows;
}

/* Widens the RGBTRIPLEs behind a core header; the rest of the table is zero. */
void widenCoreTable(const FileImage &file, uint16_t colours, unsigned char *table,
                    uint16_t tableBytes) {
    std::memset(table, 0, tableBytes);
    const unsigned char *triple = file.bytes + kFileHeaderSize + kCoreHeaderSize;
    for (uint32_t i = 0; i < colours; ++i, triple += 3, table += 4) {
        std::memcpy(table, triple, 3); // blue, green, red stay in that order
    }
}

// The two paths, with the DIB's room given by 'allocate' (a size to its room, or null):
// bmpDibSizeOf() runs every check through them without writing anything.
template <typename Allocate> void *general(std::span<const uint8_t> fileImage, Allocate allocate) {
    const FileImage file(fileImage);
    if (!file.isBmp()) return nullptr;
    BitmapInfoHeader header;
    bool core;
    if (!readWorkingHeader(file, &header, &core)) return nullptr;

    const uint16_t colours = colourCount(header);
    const uint16_t tableBytes = tableSize(header, colours);
    const uint32_t tableStart =
        core ? kFileHeaderSize + kCoreHeaderSize : kFileHeaderSize + kInfoHeaderSize;
    const uint32_t tableSource = core ? 3u * colours : tableBytes;
    if (core && 4u * colours > tableBytes) return nullptr;
    if (!file.holds(tableStart, tableSource)) return nullptr;

    const uint32_t fileSize = file.le32(kBfSizeOffset);
    const uint32_t bitsStart = file.le32(kBfOffBitsOffset);
    if (fileSize < bitsStart || fileSize > file.size) return nullptr;
    const uint32_t bitsBytes = fileSize - bitsStart;

    const uint64_t total = uint64_t{kInfoHeaderSize} + tableBytes + bitsBytes;
    if (total > UINT32_MAX || !holdsWhatItsHeaderImplies(header, total)) return nullptr;
    auto *dib = static_cast<unsigned char *>(allocate(uint32_t(total)));
    if (dib == nullptr) return nullptr;

    std::memcpy(dib, &header, kInfoHeaderSize);
    unsigned char *table = dib + kInfoHeaderSize;
    if (core)
        widenCoreTable(file, colours, table, tableBytes);
    else
        std::memcpy(table, file.bytes + tableStart, tableBytes);
    std::memcpy(table + tableBytes, file.bytes + bitsStart, bitsBytes);
    return dib;
}

template <typename Allocate> void *eightBit(std::span<const uint8_t> fileImage, Allocate allocate) {
    const FileImage file(fileImage);
    if (!file.holds(0, kFileHeaderSize + kInfoHeaderSize)) return nullptr;
    if (file.headerSize() != kInfoHeaderSize) return nullptr;
    const uint32_t size = file.size - kFileHeaderSize;
    BitmapInfoHeader header;
    std::memcpy(&header, file.bytes + kFileHeaderSize, sizeof header);
    if (!holdsWhatItsHeaderImplies(header, size)) return nullptr;
    void *dib = allocate(size);
    if (dib == nullptr) return nullptr;
    std::memcpy(dib, file.bytes + kFileHeaderSize, size);
    return dib;
}

template <typename Allocate> void *anyPath(std::span<const uint8_t> fileImage, Allocate allocate) {
    const FileImage file(fileImage);
    if (!file.isBmp()) return nullptr;
    // A core header has no bit count at offset 28 (colour entries lie there): it always
    // takes the general path, which converts core headers of every depth.
    const bool eightBitInfo = file.headerSize() == kInfoHeaderSize &&
                              file.holds(kBitCountOffset, 2) && file.le16(kBitCountOffset) == 8;
    return eightBitInfo ? eightBit(fileImage, allocate) : general(fileImage, allocate);
}

/* The path's conversion of 'image', with 'allocate' giving the DIB's room. */
template <typename Allocate>
void *convert(std::span<const uint8_t> image, DibPath path, Allocate allocate) {
    switch (path) {
    case DibPath::General:
        return general(image, allocate);
    case DibPath::EightBit:
        return eightBit(image, allocate);
    case DibPath::Any:
        break;
    }
    return anyPath(image, allocate);
}

} // namespace

uint32_t bmpDibSizeOf(std::span<const uint8_t> image, DibPath path) {
    uint32_t size = 0;
    convert(image, path, [&size](uint32_t n) -> void * {
        size = n;
        return nullptr;
    });
    return size;
}

bool bmpWriteDib(std::span<const uint8_t> image, DibPath path, std::span<uint8_t> dib) {
    return convert(image, path, [dib](uint32_t n) -> void * {
               return n == dib.size() ? dib.data() : nullptr;
           }) != nullptr;
}

} // namespace datlib
