// codec_table_test.cpp - display names of the codec table, and the decoders that match it

#include "abi/items.h"
#include "api/codec_ops.h"
#include "format/archive.h"

#include <gtest/gtest.h>

#include <vector>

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

// The table says what each code reads as; the C exports' loaders and the C++ API's codecs live
// in their own layers, and each must decode exactly the codes that the table marks.
TEST(CodecTable, DecodersFollowTheTable) {
    std::vector<uint32_t> codes{datlib::codecWord("adpc"), 0x12345678};
    for (const datlib::CodecInfo &info : datlib::codecTable())
        codes.push_back(info.code);
    for (uint32_t code : codes) {
        SCOPED_TRACE(datlib::codecText(code));
        const datlib::CodecInfo *info = datlib::findCodec(code);
        const bool decodes = info != nullptr && info->decodes;
        const bool encodes = info != nullptr && info->encodes;
        const datlib::CodecOps *ops = datlib::codecOpsFor(code);
        EXPECT_EQ(decodes, ops != nullptr && ops->decode != nullptr);
        EXPECT_EQ(decodes, ops != nullptr && ops->check != nullptr && ops->decodeNew != nullptr);
        EXPECT_EQ(encodes, ops != nullptr && ops->encode != nullptr);
        EXPECT_EQ(decodes, datlib::itemLoaderFor(code) != nullptr);
    }
}

} // namespace
