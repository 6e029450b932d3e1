/*
 * serve_picture.h - a packed DIB drawn into pixels, and those pixels as a PNG file
 * ----------------------------------------------------------------------------
 * The DIB is what the bitmap loader hands the host (a 40-byte header, the
 * colour table, the bits); it is drawn as a host drawing that DIB finds it:
 * the bits straight behind the table, rows bottom-up unless the height is
 * negative. Browsers draw PNG alike everywhere, so the page shows this.
 */
#ifndef DATX_SERVE_PICTURE_H
#define DATX_SERVE_PICTURE_H

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace datx {

struct Picture {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> rgba; // top row first, 4 bytes a pixel
    std::string refusal;       // why it was not drawn; empty when it was
};

/* The most pixels drawn: a thumbnail of a larger claim would cost gigabytes. */
inline constexpr uint64_t kMaxPictureSize = uint64_t{1} << 26;

/* The DIB's pixels, or a refusal saying what is wrong with it. */
Picture drawDib(std::span<const uint8_t> dib);

/* The picture as a PNG file; empty when it cannot be encoded (out of memory). */
std::vector<uint8_t> pngImage(const Picture &picture);

} // namespace datx

#endif
