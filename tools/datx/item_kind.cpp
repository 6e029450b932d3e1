// item_kind.cpp - recognising BMP images and text
// ----------------------------------------------------------------------------

#include "item_kind.h"

namespace datx {
// Words what an item holds for a reader: bmpHeaderKind() gives a BMP header's name and size and
// says whether the bitmap loader refuses it, and looksLikeText() stops at the first control byte
// that text would not hold.
std::string bmpHeaderKind(const datlib::BmpInfo &bmp) {
    const std::string bytes = std::to_string(bmp.headerSize) + " bytes";
    if (bmp.header == datlib::BmpHeader::Other)
        return "a header of " + bytes + " (the bitmap loader refuses it)";
    return std::string(datlib::bmpHeaderName(bmp.header)) + " (" + bytes +
           (bmp.loaderTakes() ? ")" : "; the bitmap loader refuses it)");
}

bool looksLikeText(std::span<const uint8_t> bytes) {
    // An empty span has no byte to refuse, so it counts as text.
    for (uint8_t b : bytes)
        if ((b < 0x20 && b != '\t' && b != '\n' && b != '\r' && b != '\f') || b == 0x7F)
            return false;
    return true;
}

} // namespace datx
