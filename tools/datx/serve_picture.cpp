// serve_picture.cpp - drawing a packed DIB, and writing PNG files with libpng
// ----------------------------------------------------------------------------

#include "serve_picture.h"

#include <png.h>

#include <bit>
#include <cstring>

namespace datx {
namespace {

// Turns a packed DIB into RGBA pixels and RGBA pixels into a PNG in memory. drawDib() checks the
// header, size and colour table before it allocates the picture, then either hands the bits to
// drawRle() or walks fixed-length rows. Both ways write through Canvas, which hides whether rows
// are stored bottom-up, and indexed pixels pass through Palette first. What can't be drawn comes
// back as a Picture with its refusal set. pngImage() works on any filled Picture and needs nothing
// else from here.
constexpr uint32_t kInfoHeaderSize = 40;
constexpr uint32_t kBiRgb = 0, kBiRle8 = 1, kBiRle4 = 2, kBiBitfields = 3;

// Does no bounds check of its own: the caller must know that at + 3 lies inside the span. Joining
// single bytes works at any alignment and on any host byte order.
uint32_t le32(std::span<const uint8_t> b, std::size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
           uint32_t(b[at + 3]) << 24;
}
uint16_t le16(std::span<const uint8_t> b, std::size_t at) {
    return uint16_t(b[at] | b[at + 1] << 8);
}

Picture refused(std::string why) {
    Picture p;
    p.refusal = std::move(why);
    return p;
}

// One channel of a bit-field pixel, widened to 8 bits by repeating its high bits.
uint8_t channel(uint32_t pixel, uint32_t mask) {
    if (mask == 0) return 0;
    const int shift = std::countr_zero(mask);
    const int width = std::min(std::popcount(mask >> shift), 8);
    // Fields wider than 8 bits lose their low bits here: a 10-bit field is shifted down by 2 more.
    const uint32_t top = (pixel & mask) >> shift >> (std::popcount(mask >> shift) - width);
    uint32_t v = top << (8 - width);
    // With mask 0x7C00 a field of 16 becomes 128, then 128 | 128 >> 5 = 132, and 31 becomes 248 |
    // 7 = 255, so full intensity stays full. Each pass doubles the bits that are filled, so a
    // 1-bit field takes three.
    for (int have = width; have < 8; have *= 2)
        v |= v >> have;
    return uint8_t(v);
}

// Keeps a reference to the picture, whose width, height and rgba must be set before the first
// pixel is put. Coordinates aren't checked here, so callers keep row and x inside the picture.
class Canvas {
  public:
    Canvas(Picture &p, bool topDown) : p_(p), topDown_(topDown) {}
    // 'row' as the bits count them: 0 is the first row stored.
    uint8_t *at(uint32_t row, uint32_t x) {
        // Bottom-up, stored row 0 of a picture 3 high lands on y = 2.
        const uint32_t y = topDown_ ? row : p_.height - 1 - row;
        return &p_.rgba[(std::size_t(y) * p_.width + x) * 4];
    }
    void put(uint32_t row, uint32_t x, uint8_t r, uint8_t g, uint8_t b) {
        uint8_t *px = at(row, x);
        // The alpha of 255 tells a drawn black pixel from one never drawn, which keeps the 0 it
        // was filled with.
        px[0] = r, px[1] = g, px[2] = b, px[3] = 255;
    }

  private:
    Picture &p_;
    bool topDown_;
};

struct Palette {
    std::span<const uint8_t> table; // RGBQUADs: blue, green, red, reserved
    // An index past the table draws black, as no colour is defined for it.
    void paint(Canvas &c, uint32_t row, uint32_t x, uint32_t index) const {
        // The whole 4-byte entry must fit: a 16-byte table serves index 3 (bytes 12 to 15), and
        // index 4 draws black.
        if (std::size_t(index) * 4 + 3 < table.size())
            c.put(row, x, table[index * 4 + 2], table[index * 4 + 1], table[index * 4]);
        else
            c.put(row, x, 0, 0, 0);
    }
};

// Run-length bits: pixels that the runs skip stay transparent, as nothing draws them.
bool drawRle(std::span<const uint8_t> bits, unsigned depth, const Palette &pal, Canvas &c,
             uint32_t width, uint32_t height) {
    std::size_t i = 0;
    uint32_t x = 0, row = 0;
    const auto next = [&](uint8_t &out) {
        if (i >= bits.size()) return false;
        out = bits[i++];
        return true;
    };
    // Pixels outside the picture are dropped but still move x on, so a run past the right edge is
    // clipped and never wraps to the next row.
    const auto paint = [&](uint32_t index) {
        if (x < width && row < height) pal.paint(c, row, x, index);
        ++x;
    };
    for (;;) {
        uint8_t count, value;
        if (!next(count) || !next(value)) return true; // bits that end early end the picture
        if (count > 0) {
            // At 4 bits the value holds two colours that alternate: count 5 with 0x1A paints 1,
            // 10, 1, 10, 1.
            for (unsigned k = 0; k < count; ++k)
                paint(depth == 8 ? value : (k % 2 == 0 ? value >> 4 : value & 15));
            continue;
        }
        switch (value) {
        case 0: // end of line
            x = 0;
            ++row;
            break;
        case 1: // end of bitmap
            return true;
        // Both offsets are unsigned, so the position moves only right and down.
        case 2: { // delta
            uint8_t dx, dy;
            if (!next(dx) || !next(dy)) return true;
            x += dx;
            row += dy;
            break;
        }
        default: { // 'value' literal pixels, padded to a 16-bit boundary
            // Five 4-bit pixels take 3 bytes, the last half used, and the padding below makes the
            // step 4.
            const std::size_t bytes = depth == 8 ? value : (value + 1u) / 2;
            // A literal run that is cut short is dropped whole, which keeps the reads below inside
            // the bits.
            if (i + bytes > bits.size()) return true;
            for (unsigned k = 0; k < value; ++k) {
                const uint8_t b = bits[i + (depth == 8 ? k : k / 2)];
                paint(depth == 8 ? b : (k % 2 == 0 ? b >> 4 : b & 15));
            }
            // The padding byte may be absent at the very end; i then stands one past the size,
            // which next() treats as the end.
            i += bytes + (bytes & 1);
            break;
        }
        }
        // The row never goes back up, so nothing after this point could be seen.
        if (row >= height) return true;
    }
}

} // namespace

Picture drawDib(std::span<const uint8_t> dib) {
    // The size is tested first, as le32() and the field reads below rely on all 40 bytes being
    // there.
    if (dib.size() < kInfoHeaderSize || le32(dib, 0) != kInfoHeaderSize)
        return refused("not a packed DIB with a 40-byte header");
    const auto width = static_cast<int32_t>(le32(dib, 4));
    const auto height = static_cast<int32_t>(le32(dib, 8));
    const unsigned depth = le16(dib, 14);
    const uint32_t compression = le32(dib, 16);
    const uint32_t coloursUsed = le32(dib, 32);
    // INT32_MIN is refused because its negation below would overflow.
    if (width <= 0 || height == 0 || height == INT32_MIN)
        return refused("no picture to draw: " + std::to_string(width) + " by " +
                       std::to_string(height) + " pixels");
    const uint32_t w = uint32_t(width), h = uint32_t(height < 0 ? -height : height);
    // Multiplied in 64 bits so that the product can't wrap past the limit, and tested before any
    // pixel memory is allocated.
    if (uint64_t{w} * h > kMaxPictureSize)
        return refused(std::to_string(w) + " by " + std::to_string(h) +
                       " pixels is too large to draw");

    // The table as the DIB was built with it: masks at 16 and 32 bits, none at 24.
    uint32_t tableBytes;
    switch (depth) {
    case 1:
    case 4:
    case 8:
        // A count of 0 means the full table for the depth: at 4 bits, 16 entries or 64 bytes.
        tableBytes = uint16_t(4 * (coloursUsed != 0 ? coloursUsed : 1u << depth));
        break;
    case 16:
    case 32:
        tableBytes = 12;
        break;
    case 24:
        tableBytes = 0;
        break;
    default:
        return refused(std::to_string(depth) + " bits a pixel is not a depth that is drawn");
    }
    // Must come before the subspan() calls, which need the table to lie within the DIB.
    if (dib.size() < kInfoHeaderSize + tableBytes) return refused("the colour table is cut short");
    const auto table = dib.subspan(kInfoHeaderSize, tableBytes);
    const auto bits = dib.subspan(kInfoHeaderSize + tableBytes);
    const Palette pal{table};

    Picture p;
    p.width = w;
    p.height = h;
    // All zero is transparent, which is what pixels skipped by run-length bits keep.
    p.rgba.assign(std::size_t(w) * h * 4, 0);
    // A negative height marks rows stored top-down.
    Canvas canvas(p, height < 0);

    if (compression == kBiRle8 || compression == kBiRle4) {
        if ((compression == kBiRle8) != (depth == 8) || (compression == kBiRle4) != (depth == 4))
            return refused("run-length compression " + std::to_string(compression) + " at " +
                           std::to_string(depth) + " bits a pixel");
        drawRle(bits, depth, pal, canvas, w, h);
        return p;
    }
    const bool fields = compression == kBiBitfields && (depth == 16 || depth == 32);
    if (compression != kBiRgb && !fields)
        return refused("compression " + std::to_string(compression) + " is not drawn");

    // Rows are padded to 4 bytes: 5 pixels at 24 bits are 120 bits, so (120 + 31) / 32 * 4 = 16
    // bytes for 15 of data.
    const uint64_t stride = (uint64_t{w} * depth + 31) / 32 * 4;
    // This one test covers every read in the loops below, and it counts the last row's padding
    // too.
    if (stride * h > bits.size()) return refused("the bits end before the last row");
    uint32_t masks[3] = {0x7C00, 0x03E0, 0x001F}; // 16-bit BI_RGB: 5 bits each
    if (depth == 32) masks[0] = 0xFF0000, masks[1] = 0xFF00, masks[2] = 0xFF;
    if (fields)
        for (int k = 0; k < 3; ++k)
            masks[k] = le32(table, 4 * k);
    for (uint32_t row = 0; row < h; ++row) {
        const uint8_t *line = bits.data() + stride * row;
        for (uint32_t x = 0; x < w; ++x) {
            switch (depth) {
            case 1:
                // The leftmost pixel is the highest bit, so x = 0 shifts by 7.
                pal.paint(canvas, row, x, (line[x / 8] >> (7 - x % 8)) & 1);
                break;
            case 4:
                pal.paint(canvas, row, x, x % 2 == 0 ? line[x / 2] >> 4 : line[x / 2] & 15);
                break;
            case 8:
                pal.paint(canvas, row, x, line[x]);
                break;
            case 24:
                // Stored as blue, green, red, hence the reversed offsets.
                canvas.put(row, x, line[3 * x + 2], line[3 * x + 1], line[3 * x]);
                break;
            default: {
                const uint32_t v =
                    depth == 16 ? le16({line, stride}, 2 * x) : le32({line, stride}, 4 * x);
                canvas.put(row, x, channel(v, masks[0]), channel(v, masks[1]),
                           channel(v, masks[2]));
            }
            }
        }
    }
    return p;
}

std::vector<uint8_t> pngImage(const Picture &picture) {
    png_image image;
    // libpng's simplified API needs the opaque pointer null before the first call, and the fields
    // not set below must be zero.
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = picture.width;
    image.height = picture.height;
    image.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    // With a null buffer this only works out the size; the second call writes. A failure in either
    // gives an empty vector.
    if (!png_image_write_to_memory(&image, nullptr, &size, 0, picture.rgba.data(), 0, nullptr))
        return {};
    std::vector<uint8_t> out(size);
    if (!png_image_write_to_memory(&image, out.data(), &size, 0, picture.rgba.data(), 0, nullptr))
        return {};
    // The second call sets size to the bytes really written, so the buffer is cut to that.
    out.resize(size);
    return out;
}

} // namespace datx
