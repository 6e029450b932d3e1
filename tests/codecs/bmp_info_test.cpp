// bmp_info_test.cpp - bmpInfo(): the header kinds and fields that datx and dib() go by

#include "datlib/archive.hpp"
#include "support/bmp_builder.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using datlib::BmpHeader;

TEST(BmpInfo, ReadsEachHeaderKind) {
    struct Case {
        const char *what;
        bmptest::BmpShape shape;
        BmpHeader header;
        // The height keeps its sign, and topDown must agree with it: a negative height means that
        // the top row comes first.
        int64_t height;
        bool topDown, loaderTakes;
    };
    // Sets the five fields under test and leaves the others at the defaults of BmpShape.
    const auto shape = [](uint32_t size, int32_t width, int32_t height, uint16_t bits,
                          uint32_t compression) {
        bmptest::BmpShape s;
        s.headerSize = size;
        s.width = width;
        s.height = height;
        s.bitCount = bits;
        s.compression = compression;
        return s;
    };
    // The header size alone decides the kind: 12, 40, 108 and 124 have names, while 64 falls to
    // Other although its fields are still read. Of these rows only Core and Info are ones the
    // loader takes.
    const Case cases[] = {
        {"core", shape(12, 300, 7, 24, 0), BmpHeader::Core, 7, false, true},
        {"info, top-down RLE", shape(40, 300, -7, 8, 1), BmpHeader::Info, -7, true, true},
        {"V4", shape(108, 300, 7, 32, 3), BmpHeader::V4, 7, false, false},
        {"V5", shape(124, 300, 7, 32, 3), BmpHeader::V5, 7, false, false},
        {"other", shape(64, 300, 7, 16, 3), BmpHeader::Other, 7, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const auto info = datlib::bmpInfo(bmptest::buildBmp(c.shape).file);
        // Must stop the test on failure, since the lines below dereference info.
        ASSERT_TRUE(info);
        EXPECT_EQ(info->header, c.header);
        EXPECT_EQ(info->headerSize, c.shape.headerSize);
        EXPECT_EQ(info->width, 300);
        EXPECT_EQ(info->height, c.height);
        EXPECT_EQ(info->topDown, c.topDown);
        EXPECT_EQ(info->bits, c.shape.bitCount);
        EXPECT_EQ(info->compression, c.shape.compression);
        EXPECT_EQ(info->loaderTakes(), c.loaderTakes);
    }
    EXPECT_STREQ(datlib::bmpHeaderName(BmpHeader::Core), "BITMAPCOREHEADER");
    EXPECT_STREQ(datlib::bmpHeaderName(BmpHeader::V5), "BITMAPV5HEADER");
}

TEST(BmpInfo, ShortAndForeignImages) {
    // The two letters are enough to get a result; without a size word the kind is None.
    const std::vector<uint8_t> justBm = {'B', 'M', 0, 0, 0};
    const auto shortInfo = datlib::bmpInfo(justBm);
    ASSERT_TRUE(shortInfo); // still a BMP to whoever checks it: the loader says why it refuses
    EXPECT_EQ(shortInfo->header, BmpHeader::None);
    EXPECT_FALSE(shortInfo->loaderTakes());

    // The size word is there, the fields behind it are not: they stay zero.
    std::vector<uint8_t> cut = bmptest::buildBmp({}).file;
    // The file header takes 14 bytes and the size word 4, so the width would need bytes 18 to 21.
    // Only two of them are left, and the width must read as 0, not as half a number.
    cut.resize(20);
    const auto cutInfo = datlib::bmpInfo(cut);
    ASSERT_TRUE(cutInfo);
    EXPECT_EQ(cutInfo->header, BmpHeader::Info);
    EXPECT_EQ(cutInfo->width, 0);

    // Both letters must be there and in order; otherwise there is no result at all.
    for (const std::vector<uint8_t> &notBmp :
         {std::vector<uint8_t>{}, std::vector<uint8_t>{'B'}, std::vector<uint8_t>{'M', 'B', 40, 0}})
        EXPECT_FALSE(datlib::bmpInfo(notBmp));
}

} // namespace
