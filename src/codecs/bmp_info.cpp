// bmp_info.cpp - bmpInfo(): what a BMP file image's headers say, read in one place

#include "datlib/archive.hpp"

namespace datlib {
namespace {

// Callers check the image length first, since nothing here does. Each byte is widened before its
// shift, so a top byte of 0x80 or more cannot run into a sign bit.
uint32_t le32(ByteView b, std::size_t at) {
    return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 |
           uint32_t{b[at + 3]} << 24;
}

uint16_t le16(ByteView b, std::size_t at) {
    return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}

BmpHeader headerBySize(uint32_t size) {
    switch (size) {
    case 12:
        return BmpHeader::Core;
    case 40:
        return BmpHeader::Info;
    case 108:
        return BmpHeader::V4;
    case 124:
        return BmpHeader::V5;
    default:
        return BmpHeader::Other;
    }
}

} // namespace

// Only a missing "BM" gives nullopt. An image cut short later still returns a BmpInfo, holding
// whatever fields its length allowed.
std::optional<BmpInfo> bmpInfo(ByteView image) {
    if (image.size() < 2 || image[0] != 'B' || image[1] != 'M') return std::nullopt;
    BmpInfo info;
    if (image.size() < 18) return info;
    info.headerSize = le32(image, 14);
    info.header = headerBySize(info.headerSize);
    if (info.header == BmpHeader::Core) {
        // 26 is the 14-byte file header plus the 12-byte core header, whose bit count ends at byte
        // 25.
        if (image.size() < 26) return info;
        info.width = le16(image, 18);
        info.height = le16(image, 20);
        info.bits = le16(image, 24);
    } else if (info.headerSize >= 40 && image.size() >= 30) {
        // Every longer header begins as the 40-byte one does.
        info.width = static_cast<int32_t>(le32(image, 18));
        info.height = static_cast<int32_t>(le32(image, 22));
        // The height keeps its sign: bytes 9C FF FF FF read as -100 and set topDown.
        info.topDown = info.height < 0;
        info.bits = le16(image, 28);
        if (image.size() >= 34) info.compression = le32(image, 30);
    }
    return info;
}

// Never null: None and Other fall out of the switch to the empty string.
const char *bmpHeaderName(BmpHeader header) {
    switch (header) {
    case BmpHeader::Core:
        return "BITMAPCOREHEADER";
    case BmpHeader::Info:
        return "BITMAPINFOHEADER";
    case BmpHeader::V4:
        return "BITMAPV4HEADER";
    case BmpHeader::V5:
        return "BITMAPV5HEADER";
    case BmpHeader::None:
    case BmpHeader::Other:
        break;
    }
    return "";
}

} // namespace datlib
