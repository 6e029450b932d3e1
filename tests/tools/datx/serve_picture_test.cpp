// serve_picture_test.cpp - packed DIBs of every depth drawn as the host finds them, and PNG
// files that read back to the same pixels

#include "serve_picture.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

void put32(Bytes &b, std::size_t at, uint32_t v) {
    for (int k = 0; k < 4; ++k)
        b[at + k] = uint8_t(v >> (8 * k));
}

// A packed DIB: the 40-byte header, then 'table' and 'bits' as given.
Bytes dib(int32_t width, int32_t height, uint16_t depth, uint32_t compression, const Bytes &table,
          const Bytes &bits, uint32_t coloursUsed = 0) {
    Bytes out(40);
    put32(out, 0, 40);
    put32(out, 4, uint32_t(width));
    put32(out, 8, uint32_t(height));
    out[12] = 1;
    out[14] = uint8_t(depth), out[15] = uint8_t(depth >> 8);
    put32(out, 16, compression);
    put32(out, 32, coloursUsed);
    out.insert(out.end(), table.begin(), table.end());
    out.insert(out.end(), bits.begin(), bits.end());
    return out;
}

// RGBQUADs from 0xRRGGBB colours.
Bytes palette(std::initializer_list<uint32_t> colours) {
    Bytes out;
    for (uint32_t c : colours)
        out.insert(out.end(), {uint8_t(c), uint8_t(c >> 8), uint8_t(c >> 16), 0});
    return out;
}

// The picture's pixels as 0xRRGGBBAA, top row first.
std::vector<uint32_t> pixels(const datx::Picture &p) {
    std::vector<uint32_t> out;
    for (std::size_t i = 0; i + 3 < p.rgba.size(); i += 4)
        out.push_back(uint32_t(p.rgba[i]) << 24 | uint32_t(p.rgba[i + 1]) << 16 |
                      uint32_t(p.rgba[i + 2]) << 8 | p.rgba[i + 3]);
    return out;
}

constexpr uint32_t kRed = 0xFF0000FF, kGreen = 0x00FF00FF, kBlue = 0x0000FFFF, kWhite = 0xFFFFFFFF,
                   kBlack = 0x000000FF, kNone = 0;

struct Drawn {
    const char *what;
    Bytes dib;
    uint32_t width, height;
    std::vector<uint32_t> want; // top row first
};

TEST(DrawDib, EveryDepthAndOrientation) {
    const Bytes rgbw = palette({0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF});
    const Drawn cases[] = {
        // Bottom-up: the first row stored is the bottom one. Rows are padded to 32 bits.
        {"1 bit",
         dib(3, 2, 1, 0, palette({0x000000, 0xFFFFFF}), {0xA0, 0, 0, 0, 0x40, 0, 0, 0}),
         3,
         2,
         {kBlack, kWhite, kBlack, kWhite, kBlack, kWhite}},
        {"4 bits", dib(3, 1, 4, 0, rgbw, {0x12, 0x30, 0, 0}, 4), 3, 1, {kGreen, kBlue, kWhite}},
        // An index past the table has no colour: black.
        {"8 bits",
         dib(2, 1, 8, 0, palette({0xFF0000, 0x00FF00}), {1, 7, 0, 0}, 2),
         2,
         1,
         {kGreen, kBlack}},
        {"8 bits, a full table",
         dib(1, 1, 8, 0, Bytes(1024, 0x80), {200, 0, 0, 0}),
         1,
         1,
         {0x808080FF}},
        {"16 bits, 5-5-5",
         dib(3, 1, 16, 0, Bytes(12), {0x00, 0x7C, 0x1F, 0x00, 0xFF, 0x7F, 0, 0}),
         3,
         1,
         {kRed, kBlue, kWhite}},
        {"16 bits, 5-6-5 fields",
         dib(2, 1, 16, 3, {0x00, 0xF8, 0, 0, 0xE0, 0x07, 0, 0, 0x1F, 0, 0, 0},
             {0xE0, 0x07, 0x10, 0x00}),
         2,
         1,
         {kGreen, 0x000084FF}},
        // Top-down: a negative height, the first row stored is the top one.
        {"24 bits, top-down",
         dib(1, -2, 24, 0, {}, {0, 0, 255, 0, 0, 255, 0, 0}),
         1,
         2,
         {kRed, kGreen}},
        {"32 bits", dib(2, 1, 32, 0, Bytes(12), {255, 0, 0, 0, 0, 0, 255, 9}), 2, 1, {kBlue, kRed}},
        {"32 bits, fields",
         dib(1, 1, 32, 3, {0xFF, 0, 0, 0, 0, 0xFF, 0, 0, 0, 0, 0xFF, 0}, {0x11, 0x22, 0x33, 0}),
         1,
         1,
         {0x112233FF}},
        // RLE8: a run of 2, end of line, a literal run of 3 (padded), end of bitmap. Pixels no
        // run reaches stay transparent.
        {"RLE8",
         dib(3, 2, 8, 1, rgbw, {2, 1, 0, 0, 0, 3, 2, 3, 0, 0, 0, 1}, 4),
         3,
         2,
         {kBlue, kWhite, kRed, kGreen, kGreen, kNone}},
        // RLE4: a delta of one pixel right, then a run of 2 alternating indices.
        {"RLE4",
         dib(4, 1, 4, 2, rgbw, {0, 2, 1, 0, 2, 0x30, 0, 1}, 4),
         4,
         1,
         {kNone, kWhite, kRed, kNone}},
    };
    for (const Drawn &c : cases) {
        const datx::Picture p = datx::drawDib(c.dib);
        ASSERT_EQ(p.refusal, "") << c.what;
        EXPECT_EQ(p.width, c.width) << c.what;
        EXPECT_EQ(p.height, c.height) << c.what;
        EXPECT_EQ(pixels(p), c.want) << c.what;
    }
}

TEST(DrawDib, RefusesWhatItCannotDraw) {
    const struct {
        Bytes dib;
        const char *says;
    } cases[] = {
        {Bytes(39), "40-byte header"},
        {dib(0, 4, 24, 0, {}, {}), "no picture to draw: 0 by 4"},
        {dib(4, 0, 24, 0, {}, {}), "no picture to draw"},
        {dib(100000, 100000, 24, 0, {}, {}), "too large to draw"},
        {dib(1, 1, 2, 0, palette({0, 0, 0, 0}), {0, 0, 0, 0}), "2 bits a pixel"},
        {dib(1, 1, 24, 4, {}, {0, 0, 0, 0}), "compression 4"},
        {dib(1, 1, 24, 1, {}, {0, 0, 0, 0}), "run-length compression 1 at 24 bits"},
        {dib(2, 2, 24, 0, {}, Bytes(15)), "the bits end before the last row"},
        {dib(1, 1, 8, 0, Bytes(100), {}), "the colour table is cut short"},
    };
    for (const auto &c : cases) {
        const datx::Picture p = datx::drawDib(c.dib);
        EXPECT_NE(p.refusal.find(c.says), std::string::npos) << c.says << ": " << p.refusal;
        EXPECT_TRUE(p.rgba.empty()) << c.says;
    }
}

TEST(PngImage, ReadsBackToTheSamePixels) {
    datx::Picture p;
    p.width = 3;
    p.height = 2;
    p.rgba = {255, 0, 0, 255, 0, 255, 0, 255, 0,  0,  255, 255,
              1,   2, 3, 4,   9, 8,   7, 0,   50, 60, 70,  80};
    const Bytes file = datx::pngImage(p);
    ASSERT_GT(file.size(), 8u);
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_memory(&image, file.data(), file.size()));
    image.format = PNG_FORMAT_RGBA;
    Bytes back(PNG_IMAGE_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, back.data(), 0, nullptr));
    EXPECT_EQ(image.width, 3u);
    EXPECT_EQ(image.height, 2u);
    EXPECT_EQ(back, p.rgba);
}

} // namespace
