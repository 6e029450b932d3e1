// item_kind.cpp - recognising BMP images and text
// ----------------------------------------------------------------------------

#include "item_kind.h"

namespace datx {
namespace {

// Classifies an item from its bytes alone, reading BMP header fields as little-endian numbers or
// scanning for control characters. The two readers do not check bounds, so bmpShape tests the size
// before each group of reads.
uint32_t le32(std::span<const uint8_t> b, std::size_t at) {
    return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 |
           uint32_t{b[at + 3]} << 24;
}

uint16_t le16(std::span<const uint8_t> b, std::size_t at) {
    return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}

} // namespace

BmpShape bmpShape(std::span<const uint8_t> item) {
    BmpShape s;
    // 18 bytes cover the 14-byte file header and the header size at offset 14.
    if (item.size() < 18 || item[0] != 'B' || item[1] != 'M') return s;
    s.isBmp = true;
    s.headerSize = le32(item, 14);
    // The last field read ends at 24 + 2 = 26. When neither branch applies, isBmp stays true with
    // zero dimensions.
    if (s.headerSize == 12 && item.size() >= 26) {
        s.width = le16(item, 18);
        s.height = le16(item, 20);
        s.bits = le16(item, 24);
    } else if (s.headerSize >= 40 && item.size() >= 30) {
        s.width = static_cast<int32_t>(le32(item, 18));
        // The field is signed: 0xFFFFFFF6 gives -10, which in a BMP means rows stored top-down.
        s.height = static_cast<int32_t>(le32(item, 22));
        s.bits = le16(item, 28);
    }
    return s;
}

std::string bmpHeaderKind(uint32_t headerSize) {
    switch (headerSize) {
    case 12:
        return "BITMAPCOREHEADER (12 bytes)";
    case 40:
        return "BITMAPINFOHEADER (40 bytes)";
    case 108:
        return "BITMAPV4HEADER (108 bytes; the bitmap loader refuses it)";
    case 124:
        return "BITMAPV5HEADER (124 bytes; the bitmap loader refuses it)";
    default:
        return "a header of " + std::to_string(headerSize) +
               " bytes (the bitmap loader refuses it)";
    }
}

bool looksLikeText(std::span<const uint8_t> bytes) {
    // An empty item counts as text.
    for (uint8_t b : bytes)
        if ((b < 0x20 && b != '\t' && b != '\n' && b != '\r' && b != '\f') || b == 0x7F)
            return false;
    return true;
}

} // namespace datx
