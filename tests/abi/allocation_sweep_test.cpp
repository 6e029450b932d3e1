// allocation_sweep_test.cpp - every exported call, failed at each of its
// allocations in turn, over each codec's road and each bitmap path
// ----------------------------------------------------------------------------
// A clean run of a call records how many allocations it makes; then the 1st,
// 2nd, ... up to that last one fails. Each failed run must give null (or 0),
// leave the live-block count and the open descriptors where they were, keep
// a DatIndex byte for byte, leave the info record as the caller filled it
// (unless the item had already been copied, before a bitmap conversion), and
// show exactly the box that the failed step calls for.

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
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using bmptest::BmpShape;
using datlib::adpcmEncode;
using datlib::codecWord;
using loadertest::Box;
using loadertest::isUntouched;
using loadertest::untouchedInfo;
using testarchive::Item;

/* What the item turns into by way of datLoadBitmap. */
enum class Bitmap {
    None,      // not "BM": the item itself comes back
    Converted, // a DIB: one more allocation after the item's
    Refused,   // "BM" but no conversion: null, with the entry already copied
};

struct Sample {
    Item item;
    unsigned decoderAllocations; // made by the decoder after the stored bytes
    Bitmap bitmap;
};

Bytes takeBlock(void *block, uint32_t size) {
    const auto *p = static_cast<const uint8_t *>(block);
    Bytes out(p, p + size);
    memFree_rel(block);
    return out;
}

Bytes adpcmItem(std::size_t samples) {
    std::vector<int16_t> pcm(samples);
    for (std::size_t i = 0; i < samples; ++i)
        pcm[i] = int16_t(9000 * std::sin(double(i) / 7));
    uint32_t count = 0;
    void *codes = adpcmEncode(pcm.data(), uint32_t(2 * samples), &count);
    Bytes item = takeBlock(codes, count);
    item.insert(item.end(), 16, 0); // the undecoded tail
    return item;
}

/* A 3 x 2 image: 'bits' must hold its rows, or the conversion refuses it. */
BmpShape shape(uint32_t headerSize, uint16_t bitCount, std::size_t table, std::size_t bits) {
    BmpShape s;
    s.headerSize = headerSize;
    s.bitCount = bitCount;
    s.table = bmptest::pattern(table, 3);
    s.bits = bmptest::pattern(bits, 9);
    return s;
}

std::vector<Sample> samples() {
    const Bytes text = bmptest::pattern(3000, 1);
    const Bytes bmp8 = bmptest::buildBmp(shape(40, 8, 1024, 24)).file;
    // A core header whose colour table puts 8 where an info header keeps its
    // bit count still takes the general path.
    BmpShape coreAsEight = shape(12, 4, 48, 16);
    coreAsEight.table[2] = 8;
    coreAsEight.table[3] = 0;
    std::vector<Sample> s = {
        {{"stored.txt", datlib::kCodecStored, text, 3000}, 0, Bitmap::None},
        {{"lzss.bin", datlib::kCodecLzss, text, 9999}, 0, Bitmap::None},
        {{"voice.ima", datlib::kCodecImaAdpcm, text, 0}, 0, Bitmap::None},
        {{"song.mp3", datlib::kCodecMp3, text, 1}, 0, Bitmap::None},
        {{"movie.qtv", datlib::kCodecQtpv, text, 2}, 0, Bitmap::None},
        {{"odd.bin", 0x12345678, text, 3}, 0, Bitmap::None},
        {{"nul.bin", 0, text, 4}, 0, Bitmap::None},
        {{"empty.txt", datlib::kCodecStored, {}, 0}, 0, Bitmap::None},
        {{"speech.adp", datlib::kCodecAdpcm, adpcmItem(2500), 5000}, 1, Bitmap::None},
        {{"packed.txt", datlib::kCodecPkzip, loadertest::implodeBytes(text), 3000},
         2,
         Bitmap::None},
        {{"eight.bmp", datlib::kCodecStored, bmp8, 0}, 0, Bitmap::Converted},
        {{"packed.bmp", datlib::kCodecPkzip, loadertest::implodeBytes(bmp8), uint32_t(bmp8.size())},
         2,
         Bitmap::Converted},
        {{"four.bmp", datlib::kCodecStored, bmptest::buildBmp(shape(40, 4, 64, 8)).file, 0},
         0,
         Bitmap::Converted},
        {{"true.bmp", datlib::kCodecStored, bmptest::buildBmp(shape(40, 24, 0, 24)).file, 0},
         0,
         Bitmap::Converted},
        {{"high.bmp", datlib::kCodecStored, bmptest::buildBmp(shape(40, 16, 12, 16)).file, 0},
         0,
         Bitmap::Converted},
        {{"core.bmp", datlib::kCodecStored, bmptest::buildBmp(shape(12, 4, 48, 16)).file, 0},
         0,
         Bitmap::Converted},
        {{"core8.bmp", datlib::kCodecStored, bmptest::buildBmp(coreAsEight).file, 0},
         0,
         Bitmap::Converted},
        {{"v5.bmp", datlib::kCodecStored, bmptest::buildBmp(shape(124, 8, 1024, 24)).file, 0},
         0,
         Bitmap::Refused},
    };
    return s;
}

enum class Call { LoadItem, LoadBitmap, GetInfo, GetInfoNoRecord };

const char *label(Call c) {
    switch (c) {
    case Call::LoadItem:
        return "datLoadItem";
    case Call::LoadBitmap:
        return "datLoadBitmap";
    case Call::GetInfo:
        return "datGetItemInfo";
    case Call::GetInfoNoRecord:
        return "datGetItemInfo without a record";
    }
    return "";
}

class AllocationSweep : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const Sample &s : all)
            items.push_back(s.item);
        ASSERT_TRUE(testarchive::writeArchive(indexPath, dataPath, items));
        index = datLoadFileIndex(indexPath.c_str());
        ASSERT_NE(nullptr, index);
        indexBytes = loadertest::snapshot(index);
    }
    void TearDown() override { datUnloadFileIndex(index); }

    /* The call's result as a pointer (1 or 0 for datGetItemInfo), and its record. */
    void *run(Call call, const char *name, const DatIndex *given, DatEntry *info) {
        const char *ip = given ? nullptr : indexPath.c_str();
        switch (call) {
        case Call::LoadItem:
            return datLoadItem(ip, dataPath.c_str(), name, given, info);
        case Call::LoadBitmap:
            return datLoadBitmap(ip, dataPath.c_str(), name, given, info);
        case Call::GetInfo:
        case Call::GetInfoNoRecord: {
            DatEntry *record = call == Call::GetInfo ? info : nullptr;
            return datGetItemInfo(ip, dataPath.c_str(), name, given, record) ? info : nullptr;
        }
        }
        return nullptr;
    }

    /* Each of the call's allocations fails in turn. */
    void sweep(Call call, const Sample &s, const DatIndex *given) {
        const char *name = s.item.name.c_str();
        const bool loads = call == Call::LoadItem || call == Call::LoadBitmap;
        const unsigned table = given ? 0 : 1;
        const unsigned item = loads ? table + 1 + s.decoderAllocations : table;
        const bool converts = call == Call::LoadBitmap && s.bitmap == Bitmap::Converted;
        const bool refused = call == Call::LoadBitmap && s.bitmap == Bitmap::Refused;
        const DatEntry stored = loadertest::storedEntry(indexPath, name);
        DatEntry loaded = stored;
        loaded.offset = 0;

        const long blocks = testmem::live();
        const int descriptors = loadertest::openDescriptors();
        testmem::reset();
        DatEntry info = untouchedInfo();
        loadertest::boxes().clear();
        void *clean = run(call, name, given, &info);
        const auto made = unsigned(testmem::requests().size());
        EXPECT_EQ(refused, clean == nullptr);
        if (call != Call::GetInfo && call != Call::GetInfoNoRecord) datUnloadItem(clean);
        EXPECT_TRUE(loadertest::boxes().empty());
        if (call == Call::GetInfoNoRecord)
            EXPECT_TRUE(isUntouched(info));
        else
            EXPECT_EQ(0, std::memcmp(&info, loads ? &loaded : &stored, sizeof info));
        EXPECT_EQ(item + (converts ? 1 : 0), made);

        for (unsigned n = 1; n <= made; ++n) {
            SCOPED_TRACE("allocation " + std::to_string(n) + " of " + std::to_string(made));
            testmem::reset();
            testmem::failAt(n);
            info = untouchedInfo();
            loadertest::boxes().clear();
            void *result = run(call, name, given, &info);
            EXPECT_TRUE(testmem::injected());
            EXPECT_EQ(nullptr, result);
            EXPECT_EQ(blocks, testmem::live());
            EXPECT_EQ(descriptors, loadertest::openDescriptors());
            loadertest::expectClosed({indexPath, dataPath});
            if (n > item) // the bitmap conversion: the item had been copied
                EXPECT_EQ(0, std::memcmp(&info, &loaded, sizeof info));
            else
                EXPECT_TRUE(isUntouched(info));
            const bool adapter =
                s.item.codec == datlib::kCodecPkzip && loads && n > table + 1 && n <= item;
            EXPECT_EQ(adapter ? std::vector<Box>{loadertest::kAllocationBox} : std::vector<Box>{},
                      loadertest::boxes());
        }
        testmem::reset();
        EXPECT_EQ(blocks, testmem::live());
        EXPECT_EQ(indexBytes, loadertest::snapshot(index));
    }

    loadertest::BoxCapture capture;
    testfs::TempDir dir;
    std::string indexPath = dir.path("sweep.idx");
    std::string dataPath = dir.path("sweep.dat");
    std::vector<Sample> all = samples();
    std::vector<Item> items;
    DatIndex *index = nullptr;
    std::vector<uint8_t> indexBytes;
};

TEST_F(AllocationSweep, EveryCallOverEveryRoad) {
    for (const Sample &s : all)
        for (Call call : {Call::LoadItem, Call::LoadBitmap, Call::GetInfo, Call::GetInfoNoRecord})
            for (const DatIndex *given :
                 {static_cast<const DatIndex *>(nullptr), static_cast<const DatIndex *>(index)}) {
                SCOPED_TRACE(std::string(label(call)) + " of " + s.item.name +
                             (given ? " with a DatIndex" : " from the index file"));
                sweep(call, s, given);
            }
}

TEST_F(AllocationSweep, LoadFileIndex) {
    const long blocks = testmem::live();
    const int descriptors = loadertest::openDescriptors();
    for (unsigned n = 1; n <= 2; ++n) { // the header block, then the table
        SCOPED_TRACE("allocation " + std::to_string(n));
        testmem::reset();
        testmem::failAt(n);
        EXPECT_EQ(nullptr, datLoadFileIndex(indexPath.c_str()));
        EXPECT_TRUE(testmem::injected());
        EXPECT_EQ(blocks, testmem::live());
        EXPECT_EQ(descriptors, loadertest::openDescriptors());
        loadertest::expectClosed({indexPath});
    }
    testmem::reset();
    DatIndex *clean = datLoadFileIndex(indexPath.c_str());
    ASSERT_NE(nullptr, clean);
    EXPECT_EQ(2u, testmem::requests().size());
    // The same header fields and table as the fixture's handle; the addresses differ.
    EXPECT_EQ(0, std::memcmp(clean, index, 28));
    ASSERT_EQ(index->entryCount, clean->entryCount);
    EXPECT_EQ(0, std::memcmp(clean->entries, index->entries,
                             sizeof(DatEntry) * std::size_t(index->entryCount)));
    datUnloadFileIndex(clean);
    EXPECT_EQ(blocks, testmem::live());
}

} // namespace
