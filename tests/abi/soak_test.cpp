// soak_test.cpp - many datLoadItem / datLoadBitmap calls over a mixed archive
// ----------------------------------------------------------------------------
// Random names, present and absent (unknown ones, near misses, other case),
// through a DatIndex or the index path, under every codec and bitmap path.
// Each result must equal what the first call for that name gave, no box may
// show, and at the end the live-block count and the open descriptors are
// back where they started. The default run makes 20,000 calls; the million
// runs on request:
//
//   build/release/tests/soak_test --gtest_also_run_disabled_tests --gtest_filter='*Million*'

#include "abi/codec_blocks.h"
#include "abi/loader_fixture.h"
#include "codecs/adpcm.h"
#include "codecs/dcl.h"
#include "memmgr/memory.h"
#include "support/archive_image.h"
#include "support/bmp_builder.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

using datlib::adpcmEncode;

namespace {

using Bytes = std::vector<uint8_t>;
using testarchive::Item;

// Copies the whole block, taking its length from memSize_rel() instead of from the entry, so a
// block of the wrong size fails the comparison as well as wrong bytes. The caller still owns the
// block.
Bytes blockCopy(void *block) {
    const auto *p = static_cast<const uint8_t *>(block);
    return Bytes(p, p + memSize_rel(block));
}

Bytes adpcmCodes(std::size_t samples) {
    std::vector<int16_t> pcm(samples);
    for (std::size_t i = 0; i < samples; ++i)
        pcm[i] = int16_t(12000 * std::sin(double(i) / 5) * std::cos(double(i) / 300));
    uint32_t count = 0;
    // The encoder takes the PCM length in bytes, two per sample: 3000 samples are passed as 6000,
    // the unpacked size mixedItems() declares for them. The block it returns comes from the
    // library's allocator, hence memFree_rel() after the copy.
    void *codes = adpcmEncode(pcm.data(), uint32_t(2 * samples), &count);
    Bytes out(static_cast<const uint8_t *>(codes), static_cast<const uint8_t *>(codes) + count);
    memFree_rel(codes);
    out.insert(out.end(), 16, 0x11);
    return out;
}

// Builds the archive's contents. Each bitmap shape starts as a copy of an earlier one, so the
// order of the edits matters: four takes its 16 x 16 size and its 256 bytes of bits from eight,
// and core takes the 4-bit depth from four. The colour tables follow the depth and header: 256 * 4
// = 1024 bytes, 16 * 4 = 64, and 16 * 3 = 48 under the 12-byte header.
std::vector<Item> mixedItems() {
    bmptest::BmpShape eight;
    eight.table = bmptest::pattern(1024, 2);
    eight.bits = bmptest::pattern(4 * 64, 3);
    eight.width = 16;
    eight.height = 16;
    bmptest::BmpShape four = eight;
    four.bitCount = 4;
    four.table = bmptest::pattern(64, 4);
    bmptest::BmpShape core = four;
    core.headerSize = 12;
    core.table = bmptest::pattern(48, 5);
    bmptest::BmpShape v5 = eight;
    v5.headerSize = 124;
    const Bytes text = bmptest::pattern(6000, 7);
    const Bytes bmp8 = bmptest::buildBmp(eight).file;
    return {
        {"readme.txt", datlib::kCodecStored, text, 6000},
        {"Speech/Hello.ADP", datlib::kCodecAdpcm, adpcmCodes(3000), 6000},
        {"speech/short.adp", datlib::kCodecAdpcm, adpcmCodes(100), 900}, // runs out early
        {"packed.txt", datlib::kCodecPkzip, loadertest::implodeBytes(text), 6000},
        {"packed-bad.txt", datlib::kCodecPkzip, Bytes(3, 0), 10},
        {"gfx/eight.bmp", datlib::kCodecStored, bmp8, 0},
        {"gfx/four.bmp", datlib::kCodecStored, bmptest::buildBmp(four).file, 0},
        {"gfx/core.bmp", datlib::kCodecStored, bmptest::buildBmp(core).file, 0},
        {"gfx/v5.bmp", datlib::kCodecStored, bmptest::buildBmp(v5).file, 0},
        {"gfx/packed.bmp", datlib::kCodecPkzip, loadertest::implodeBytes(bmp8),
         uint32_t(bmp8.size())},
        {"code.lzs", datlib::kCodecLzss, bmptest::pattern(500, 8), 2000},
        {"music.mp3", datlib::kCodecMp3, bmptest::pattern(700, 9), 700},
        {"empty", datlib::kCodecStored, {}, 0},
        {"it's-a-name", datlib::kCodecQtpv, bmptest::pattern(64, 10), 64},
    };
}

class Soak : public ::testing::Test {
  protected:
    // Writes the archive, loads its index, then derives four names from each item: as stored, in
    // upper case, with an extra letter and with the last letter cut off. Fourteen items give 56
    // names, and the unknown one makes 57.
    void SetUp() override {
        items = mixedItems();
        ASSERT_TRUE(testarchive::writeArchive(indexPath, dataPath, items));
        index = datLoadFileIndex(indexPath.c_str());
        ASSERT_NE(nullptr, index);
        for (const Item &it : items) {
            names.push_back(it.name);
            std::string upper = it.name;
            for (char &c : upper)
                if (c >= 'a' && c <= 'z') c = char(c - 32);
            names.push_back(upper);
            names.push_back(it.name + "x");                         // absent
            names.push_back(it.name.substr(0, it.name.size() - 1)); // absent unless it was ""
        }
        names.push_back("zzz-not-here");
    }
    void TearDown() override { datUnloadFileIndex(index); }

    /* One call; its result's bytes, or nothing for null. */
    std::optional<Bytes> call(bool bitmap, const std::string &name, const DatIndex *given) {
        // Passes either the index or its path, with null for the other. The block is released
        // before returning, so a call leaves nothing behind for the final live-block check. An
        // empty item gives an empty vector, which differs from the nullopt of a name that did not
        // load.
        DatEntry info;
        void *r = (bitmap ? datLoadBitmap : datLoadItem)(
            given ? nullptr : indexPath.c_str(), dataPath.c_str(), name.c_str(), given, &info);
        if (r == nullptr) return std::nullopt;
        Bytes b = blockCopy(r);
        datUnloadItem(r);
        return b;
    }

    // Records what every name gives through both loaders, checks that record against the items,
    // then repeats random calls and compares each with the record. Only the first pass is checked
    // against known bytes; the loop proves that results stay the same.
    void soak(unsigned calls) {
        loadertest::BoxCapture capture;
        // What each (function, name) gives, from the first call; the boxes of
        // the damaged item are expected then and not again.
        using Key = std::pair<bool, std::string>;
        std::map<Key, std::optional<Bytes>> first;
        for (bool bitmap : {false, true})
            for (const std::string &n : names)
                first[Key(bitmap, n)] = call(bitmap, n, index);
        loadertest::boxes().clear();
        for (const Item &it : items) {
            const std::optional<Bytes> &item = first.at(Key(false, it.name));
            ASSERT_TRUE(item.has_value()) << it.name;
            // ADPCM and PKZIP items come back decoded. Items of the other codecs, LZSS and MP3
            // included, must come back as their stored bytes.
            if (it.codec != datlib::kCodecAdpcm && it.codec != datlib::kCodecPkzip) {
                EXPECT_EQ(it.stored, *item) << it.name;
            }
            EXPECT_FALSE(first.at(Key(false, it.name + "x")).has_value()) << it.name;
        }

        // The counts are taken after the first pass, so whatever that pass leaves allocated or
        // open is part of the baseline and only growth during the loop fails.
        const long blocks = testmem::live();
        const int descriptors = loadertest::openDescriptors();
        // The fixed seed makes every run draw the same calls, so a failure can be repeated. Adding
        // a name or a further draw changes the whole sequence.
        std::mt19937 rng(7);
        unsigned found = 0;
        for (unsigned i = 0; i < calls; ++i) {
            const std::string &name = names[rng() % names.size()];
            const bool bitmap = rng() % 2 == 0;
            // One call in four goes through the index path, while the record was made with the
            // loaded index, so the two routes are held to the same result.
            const DatIndex *given = rng() % 4 == 0 ? nullptr : index;
            // Lookup ignores case, so both spellings reach the damaged item, and each load of it
            // shows one box. Clearing the boxes here keeps the check after the loop meaningful.
            if (name == "packed-bad.txt" || name == "PACKED-BAD.TXT") {
                ASSERT_TRUE(first.at(Key(bitmap, name)) == call(bitmap, name, given));
                ASSERT_EQ(1u, loadertest::boxes().size()); // "Explode bad data"
                loadertest::boxes().clear();
                continue;
            }
            const std::optional<Bytes> got = call(bitmap, name, given);
            ASSERT_TRUE(first.at(Key(bitmap, name)) == got) << name << (bitmap ? " as bitmap" : "");
            found += got.has_value();
        }
        // Guards against a run that finds almost nothing. The 13 undamaged items in two spellings
        // are 26 of 57 names, which gives the item half of the calls about 23% of the total; some
        // bitmap loads must succeed too to pass a quarter.
        EXPECT_GT(found, calls / 4);
        EXPECT_TRUE(loadertest::boxes().empty());
        EXPECT_EQ(blocks, testmem::live());
        EXPECT_EQ(descriptors, loadertest::openDescriptors());
    }

    testfs::TempDir dir;
    // The two paths are built from dir by member initializers, which run in declaration order, so
    // dir must stay above them.
    std::string indexPath = dir.path("mixed.idx");
    std::string dataPath = dir.path("mixed.dat");
    std::vector<Item> items;
    std::vector<std::string> names;
    DatIndex *index = nullptr;
};

TEST_F(Soak, TwentyThousandCalls) {
    soak(20000);
}

TEST_F(Soak, DISABLED_OneMillionCalls) {
    soak(1000000);
}

} // namespace
