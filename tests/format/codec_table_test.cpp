// codec_table_test.cpp - display names of the codec table

#include "format/archive.h"

#include <gtest/gtest.h>

using datlib::codecNameFromId;
using datlib::codecNameFromIndex;

namespace {

TEST(CodecTable, NameFromId) {
    EXPECT_STREQ("ADPCM", codecNameFromId(datlib::kCodecAdpcm));
    EXPECT_STREQ("PKZip", codecNameFromId(datlib::kCodecPkzip));
    EXPECT_STREQ("MP3", codecNameFromId(0x2033504D));
    EXPECT_STREQ("", codecNameFromId(datlib::kCodecStored));
    EXPECT_STREQ("", codecNameFromId(datlib::codecWord("adpc"))); // case matters
    EXPECT_STREQ("", codecNameFromId(0x12345678));
    EXPECT_EQ(nullptr, codecNameFromId(0)); // the closing slot
}

TEST(CodecTable, NameFromIndex) {
    const char *const want[8] = {"",          "LZSS", "PKZip", "ADPCM",
                                 "IMA ADPCM", "MP3",  "QT-PV", nullptr};
    for (int32_t slot = 0; slot < 7; ++slot)
        EXPECT_STREQ(want[slot], codecNameFromIndex(slot));
    EXPECT_EQ(nullptr, codecNameFromIndex(7));
    for (int32_t slot : {8, -1, INT32_MIN, INT32_MAX})
        EXPECT_STREQ("", codecNameFromIndex(slot));
}

} // namespace
