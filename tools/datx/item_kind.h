/*
 * item_kind.h - what an item holds, as datx info describes it
 */
#ifndef DATX_ITEM_KIND_H
#define DATX_ITEM_KIND_H

#include <cstdint>
#include <span>
#include <string>

namespace datx {

struct BmpShape {
    bool isBmp = false;
    int64_t width = 0, height = 0;
    unsigned bits = 0;
    uint32_t headerSize = 0; // 40, 12, or another size the bitmap loader refuses
};

/* The shape of a BMP file image ("BM" and a header), or isBmp false. */
BmpShape bmpShape(std::span<const uint8_t> item);

/* The name of a BMP header by its size ("BITMAPINFOHEADER", ...). */
std::string bmpHeaderKind(uint32_t headerSize);

/* True when the bytes read as text (printable, tabs, line ends, any byte above 0x7F). */
bool looksLikeText(std::span<const uint8_t> bytes);

} // namespace datx

#endif
