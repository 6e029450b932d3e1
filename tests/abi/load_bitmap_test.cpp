// load_bitmap_test.cpp - datLoadBitmap and the BMP to packed DIB conversion

#include "abi/codec_blocks.h"
#include "abi/loader_fixture.h"
#include "support/archive_image.h"
#include "support/bmp_builder.h"
#include "support/storm_peer.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using datlib::bmpDibSize;
using datlib::bmpToDib;
using datlib::bmpToDib8Bit;
using datlib::bmpToDibGeneral;

namespace {

using bmptest::blockBytes;
using bmptest::Bmp;
using bmptest::BmpShape;
using bmptest::buildBmp;
using bmptest::pattern;
using loadertest::expectClosed;
using loadertest::expectInfoIs;
using loadertest::isUntouched;
using loadertest::untouchedInfo;
using testarchive::Item;
using Bytes = std::vector<uint8_t>;

// The caller keeps from + n within the vector; there is no check here.
Bytes slice(const Bytes &v, std::size_t from, std::size_t n) {
    return Bytes(v.begin() + long(from), v.begin() + long(from + n));
}

Bytes join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A shape with table and bits of just the sizes given; nothing ties them to the bit count or the
// dimensions, so the refusal cases can make them too short. The table and the bits use different
// pattern arguments, 3 and 9, and tests that rebuild the expected bits have to use 9 as well.
BmpShape info(uint16_t bitCount, std::size_t tableBytes, std::size_t bitsBytes,
              uint32_t clrUsed = 0, uint32_t compression = 0, uint32_t gap = 0) {
    BmpShape s;
    s.bitCount = bitCount;
    s.clrUsed = clrUsed;
    s.compression = compression;
    s.table = pattern(tableBytes, 3);
    s.gap = gap;
    s.bits = pattern(bitsBytes, 9);
    return s;
}

/* Bytes in 'height' rows of 'width' pixels, each row whole 32-bit words. */
std::size_t rowsBytes(int32_t width, uint16_t bitCount, int32_t height) {
    // Rounds a row up to whole words before multiplying: 3 pixels of 24 bits are 72 bits, (72 +
    // 31) / 32 = 3 words or 12 bytes, and two such rows take 24.
    return (std::size_t(width) * bitCount + 31) / 32 * 4 * std::size_t(height);
}

/* A core-header image with exactly the bits that its rows need. */
BmpShape core(uint16_t bitCount, std::size_t triples, uint16_t width = 0x9003,
              uint16_t height = 2) {
    // The table has three bytes per colour, as core headers store RGBTRIPLEs. The bits are left
    // empty here and filled in below, once the width and height are known.
    BmpShape s = info(bitCount, 3 * triples, 0);
    s.headerSize = 12;
    s.width = width; // 0x9003 is above 32767: widened without sign
    s.height = height;
    s.bits = pattern(rowsBytes(width, bitCount, s.height), 9);
    return s;
}

// Works on its own copy, so it can wrap a call to info() inside the tables below. A sizeImage of 0
// leaves the size of the bits to the dimensions.
BmpShape sized(BmpShape s, int32_t width, int32_t height, uint32_t sizeImage = 0) {
    s.width = width;
    s.height = height;
    s.sizeImage = sizeImage;
    return s;
}

/* The 40-byte header that a core header becomes. */
Bytes rebuiltCoreHeader(const BmpShape &s) {
    // The fields from offset 16 on, compression, image size and colours used among them, stay zero
    // because a core header has nothing to fill them with.
    Bytes h(40, 0);
    bmptest::putLe32(h, 0, 40);
    // Going through uint16_t widens without a sign: 0x9003 must come out as 36867 and not as a
    // negative width.
    bmptest::putLe32(h, 4, uint32_t(uint16_t(s.width)));
    bmptest::putLe32(h, 8, uint32_t(uint16_t(s.height)));
    bmptest::putLe16(h, 12, s.planes);
    bmptest::putLe16(h, 14, s.bitCount);
    return h;
}

/* The file's RGBTRIPLEs widened to RGBQUADs with a zero fourth byte, zero-padded to 'size'. */
Bytes quads(const Bytes &triples, std::size_t size) {
    Bytes out;
    for (std::size_t i = 0; i + 3 <= triples.size(); i += 3) {
        out.insert(out.end(), triples.begin() + long(i), triples.begin() + long(i + 3));
        out.push_back(0);
    }
    // Pads where the DIB reserves more room than the file has colours: one triple with a size of
    // 12 gives 4 bytes of colour and 8 zeros, and no triples at all give 12 zeros.
    out.resize(size, 0);
    return out;
}

struct Conversion {
    const char *label;
    BmpShape shape;
    // For a 40-byte header: the table bytes that follow it in the DIB, taken from file offset 54.
    // For a core header: the RGBQUADs made from the file's triples, then zeros up to it.
    std::size_t tableBytes;
    bool wholeBlockCopy = false; // the 8-bit path: the file image behind its file header
};

// Colour tables take 4 bytes per colour: 1 bit gives 8 bytes, 4 bits give 64, and a clrUsed of 5
// gives 20. 16-bit and 32-bit images get 12 bytes whatever the compression field says. In
// "ThirtyTwoBitNoMasksInFile" the file has no table, so those 12 bytes are the first of the pixel
// bits, which then follow again in full. The 8-bit entries leave tableBytes at 0 because their
// expected DIB does not use it.
const Conversion kConversions[] = {
    {"EightBit", info(8, 1024, 24), 0, true},
    {"EightBitGapAndClrUsed", info(8, 40, 24, 10, 0, 6), 0, true},
    {"TwentyFourBitIgnoresClrUsed", info(24, 0, 24, 7), 0},
    {"TwentyFourBitSkipsStrayTable", info(24, 16, 24), 0},
    {"SixteenBitBitfields", info(16, 12, 24, 0, 3), 12},
    {"SixteenBitRgb", info(16, 12, 24, 0, 0), 12},
    {"ThirtyTwoBitBitfields", info(32, 12, 24, 0, 3), 12},
    {"ThirtyTwoBitNoMasksInFile", info(32, 0, 24, 0, 0), 12},
    {"OneBit", info(1, 8, 8), 8},
    {"OneBitClrUsedFive", info(1, 20, 8, 5), 20},
    {"FourBit", info(4, 64, 8), 64},
    {"FourBitClrUsedFiveWithGap", info(4, 20, 8, 5, 0, 10), 20},
    {"TopDown", sized(info(24, 0, 24), 3, -2), 0},
    // Compressed bits are biSizeImage bytes, fewer than the rows would take.
    {"EightBitRle", sized(info(8, 1024, 10, 0, 1), 64, 8, 10), 0, true},
    {"FourBitRle", sized(info(4, 64, 10, 0, 2), 64, 8, 10), 64},
    {"CoreOneBit", core(1, 2), 8},
    {"CoreFourBit", core(4, 16), 64},
    {"CoreEightBit", core(8, 256), 1024},
    {"CoreTwentyFourBit", core(24, 0), 0},
    {"CoreSixteenBitMaskRoomIsZero", core(16, 0), 12},
    {"CoreThirtyTwoBitOneColour", core(32, 1), 12},
    {"CoreTwentyFourBitTiny", core(24, 0, 1, 1), 0}, // 30 bytes: shorter than an info header
};

// Three forms of the expected result. The 8-bit path drops the 14-byte file header and keeps all
// that follows, a gap before the bits included. A core file gets a rebuilt header and a widened
// table. The others keep their header and table bytes, with the bits right behind them, so that a
// gap or a stray table is left out.
Bytes expectedDib(const Conversion &c, const Bmp &bmp) {
    if (c.wholeBlockCopy) return slice(bmp.file, 14, bmp.file.size() - 14);
    if (c.shape.headerSize == 12)
        return join({rebuiltCoreHeader(c.shape), quads(c.shape.table, c.tableBytes), c.shape.bits});
    return join({bmp.header, slice(bmp.file, 54, c.tableBytes), c.shape.bits});
}

/* An archive of BMP items (and others) written per test. */
class BitmapArchive : public ::testing::Test {
  protected:
    void SetUp() override { testmem::reset(); }
    // Runs after the test body, so a test has to unload what it loaded, an index included, before
    // it returns.
    void TearDown() override { EXPECT_EQ(0, testmem::live()) << "blocks left allocated"; }

    void write(const std::vector<Item> &items) {
        indexPath = dir.path("bmp.idx");
        dataPath = dir.path("bmp.dat");
        // A fatal failure here ends this helper and not the test that called it.
        ASSERT_TRUE(testarchive::writeArchive(indexPath, dataPath, items));
    }

    // With a null index the entry is looked up through the index file; with a DatIndex the loader
    // uses the one given. The allocation test runs both ways, as they differ by one allocation.
    void *loadBitmap(const char *name, DatEntry *info, const DatIndex *index = nullptr) {
        return datLoadBitmap(indexPath.c_str(), dataPath.c_str(), name, index, info);
    }

    /* Loads 'name' as a bitmap and compares the result with 'want'. */
    void expectDib(const char *name, const Bytes &want) {
        SCOPED_TRACE(name);
        // Starts from a recognisable record, so the check below shows that the entry was really
        // stored and is not left over from an earlier load.
        DatEntry info = untouchedInfo();
        void *dib = loadBitmap(name, &info);
        ASSERT_NE(nullptr, dib);
        EXPECT_EQ(want, blockBytes(dib));
        expectClosed({indexPath, dataPath});
        expectInfoIs(info, loadertest::storedEntry(indexPath, name));
        datUnloadItem(dib);
    }

    testfs::TempDir dir;
    std::string indexPath, dataPath;
    loadertest::BoxCapture capture;
};

TEST_F(BitmapArchive, ConvertsEachFormToAPackedDib) {
    std::vector<Item> items;
    std::vector<Bmp> bmps;
    for (const Conversion &c : kConversions) {
        // Kept in the order of kConversions, because the loop below pairs the two by position; the
        // special file added later is the last element.
        bmps.push_back(buildBmp(c.shape));
        items.push_back({c.label, datlib::kCodecStored, bmps.back().file, 0});
    }
    // A core file whose word at offset 28 (colour bytes there) reads 8 still converts.
    Conversion tricky = {"CoreEightBitWordAt28IsEight", core(8, 256), 1024};
    tricky.shape.table[2] = 8; // file offset 28: first entry's red
    tricky.shape.table[3] = 0; // file offset 29: second entry's blue
    bmps.push_back(buildBmp(tricky.shape));
    // Makes sure that the file really sets the trap. A 40-byte header has its bit count at 14 + 14
    // = 28, but here the headers end at 26 and offset 28 is table byte 2. The header size has to
    // be looked at before that word, or this file would take the 8-bit path.
    ASSERT_EQ(8, bmptest::le16(bmps.back().file.data() + 28));
    items.push_back({tricky.label, datlib::kCodecStored, bmps.back().file, 0});
    write(items);

    for (std::size_t i = 0; i < std::size(kConversions); ++i)
        expectDib(kConversions[i].label, expectedDib(kConversions[i], bmps[i]));
    expectDib(tricky.label, expectedDib(tricky, bmps.back()));
    EXPECT_TRUE(loadertest::boxes().empty());
}

TEST_F(BitmapArchive, ImageMagickFilesConvert) {
    const std::string dataDir = DATLIB_TEST_DATA "/bitmap/";
    const Bytes eight = testfs::readFile(dataDir + "imagemagick-8bit.bmp");
    const Bytes truecolour = testfs::readFile(dataDir + "imagemagick-24bit.bmp");
    // The offsets below depend on these sizes: 54 + 1024 + 40 = 1118 for the 8-bit file and 54 +
    // 48 = 102 for the 24-bit one.
    ASSERT_EQ(1118u, eight.size());
    ASSERT_EQ(102u, truecolour.size());
    write({{"im8.bmp", datlib::kCodecStored, eight, 0},
           {"im24.bmp", datlib::kCodecStored, truecolour, 0}});

    DatEntry info = untouchedInfo();
    void *dib = loadBitmap("im8.bmp", &info);
    ASSERT_NE(nullptr, dib);
    const Bytes d8 = blockBytes(dib);
    // The file less its 14-byte file header: 1118 - 14 = 1104.
    ASSERT_EQ(1104u, d8.size());
    EXPECT_EQ(slice(eight, 14, 40), slice(d8, 0, 40));      // header
    EXPECT_EQ(slice(eight, 54, 1024), slice(d8, 40, 1024)); // 256 RGBQUADs
    EXPECT_EQ(slice(eight, 1078, 40), slice(d8, 1064, 40)); // 5 rows of 8 bytes
    // The width is 7 while the rows compared above have 8 bytes, so the padding byte of a row is
    // part of the DIB.
    EXPECT_EQ(7, int32_t(bmptest::le32(d8.data() + 4)));
    datUnloadItem(dib);

    dib = loadBitmap("im24.bmp", &info);
    ASSERT_NE(nullptr, dib);
    EXPECT_EQ(join({slice(truecolour, 14, 40), slice(truecolour, 54, 48)}), blockBytes(dib));
    datUnloadItem(dib);
}

#ifdef DATLIB_HAVE_STORM
TEST_F(BitmapArchive, CompressedBmpConvertsAfterExpansion) {
    const Bmp eight = buildBmp(info(8, 1024, 60));
    const Bmp truecolour = buildBmp(info(24, 0, 60));
    auto packed = [](const Bmp &b) { return stormpeer::implodeBuffer(b.file, 0, 1024); };
    write({{"eight", datlib::kCodecPkzip, packed(eight), uint32_t(eight.file.size())},
           {"truecolour", datlib::kCodecPkzip, packed(truecolour),
            uint32_t(truecolour.file.size())}});
    // The 8-bit path copies the whole expanded block, with the adapter's 32 spare bytes.
    expectDib("eight", join({slice(eight.file, 14, eight.file.size() - 14), Bytes(32, 0)}));
    // The general path stops at bfSize.
    expectDib("truecolour", join({truecolour.header, pattern(60, 9)}));
    EXPECT_TRUE(loadertest::boxes().empty());
}
#endif

TEST_F(BitmapArchive, OtherItemsComeBackAsLoaded) {
    Bytes adpcm(200, 0x21);
    write({{"mb.bin", datlib::kCodecStored, {'M', 'B', 1, 2, 3}, 0},
           {"lower.bin", datlib::kCodecStored, {'b', 'm', 1, 2, 3}, 0},
           {"one.bin", datlib::kCodecStored, {'B'}, 0},
           {"empty.bin", datlib::kCodecStored, {}, 0},
           {"sound.adp", datlib::kCodecAdpcm, adpcm, 600}});
    // None of these begins with a capital "BM": swapped letters, small letters, one byte, no
    // bytes, and decoded sound. They must pass through without being taken for a damaged bitmap.
    for (const char *name : {"mb.bin", "lower.bin", "one.bin", "empty.bin", "sound.adp"}) {
        SCOPED_TRACE(name);
        DatEntry info = untouchedInfo();
        // The first load gives the yardstick: the block's bytes and the requests and frees that
        // datLoadItem() makes by itself. They are read before the unload, which would add a free
        // of its own. The second load then starts from a fresh log.
        testmem::reset();
        void *item = datLoadItem(indexPath.c_str(), dataPath.c_str(), name, nullptr, &info);
        ASSERT_NE(nullptr, item);
        const Bytes want = blockBytes(item);
        const auto itemRequests = testmem::requests().size();
        const unsigned itemFrees = testmem::frees();
        datUnloadItem(item);

        testmem::reset();
        void *got = loadBitmap(name, &info);
        ASSERT_NE(nullptr, got);
        EXPECT_EQ(want, blockBytes(got));
        EXPECT_EQ(itemRequests, testmem::requests().size()) << "no block beyond the item's";
        EXPECT_EQ(itemFrees, testmem::frees()) << "the item itself is handed over";
        datUnloadItem(got);
    }
}

/* File images that begin with "BM" and cannot be converted: null, and the item is freed. */
struct Refusal {
    const char *label;
    Bytes file;
};

// Takes the file by value and returns the changed copy, so that calls can be nested. In the cases
// below, offset 2 is the file size field and offset 10 the offset of the bits.
Bytes withField32(Bytes f, std::size_t offset, uint32_t value) {
    bmptest::putLe32(f, offset, value);
    return f;
}

// Drops bytes at the end only. The size fields in the file keep their old values unless
// withField32() changes them as well.
Bytes cut(Bytes f, std::size_t size) {
    f.resize(size);
    return f;
}

std::vector<Refusal> refusals() {
    BmpShape v4 = info(24, 0, 24), v5 = info(24, 0, 24), odd = info(24, 0, 24);
    // Header sizes of 12 and 40 convert; 108, 124 and 64 are refused even though the rest of the
    // file is complete.
    v4.headerSize = 108;
    v5.headerSize = 124;
    odd.headerSize = 64;
    const Bytes eight = buildBmp(info(8, 1024, 24)).file;
    const Bytes four = buildBmp(info(4, 64, 8)).file;
    const Bytes core8 = buildBmp(core(8, 256)).file;
    // The cuts are one byte short of what is needed: 53 of the 54 header bytes, 63 of 64 table
    // bytes, 767 of 768 triple bytes. Where a table is cut, the size and offset fields are
    // rewritten too, so that they do not cause the refusal by themselves. "BfSizeBelowBfOffBits"
    // puts the end at 117 with the bits at 118.
    std::vector<Refusal> r = {
        {"InfoHeaderV4", buildBmp(v4).file},
        {"InfoHeaderV5", buildBmp(v5).file},
        {"HeaderSize64", buildBmp(odd).file},
        {"OnlyTheSignature", {'B', 'M'}},
        {"InfoHeaderCut", cut(four, 53)},
        {"EightBitHeaderCut", cut(eight, 53)},
        {"ColourTableCut", withField32(withField32(cut(four, 54 + 63), 2, 54 + 63), 10, 54 + 63)},
        {"CoreTableCut", withField32(withField32(cut(core8, 26 + 767), 2, 0), 10, 0)},
        {"BitsBeyondTheItem", withField32(four, 2, uint32_t(four.size() + 1))},
        {"BfSizeBelowBfOffBits", withField32(four, 2, 54 + 64 - 1)},
        {"BitsStartBeyondTheItem", withField32(withField32(four, 10, 0x7FFFFFF0), 2, 0x7FFFFFFF)},
    };
    // DIBs whose own header promises more than they would hold.
    BmpShape eightNoTable = sized(info(8, 0, 6), 4, 4);
    eightNoTable.bfOffBits = 0xFFFFFFF0;
    BmpShape coreShort = core(24, 0, 5);
    // Takes one byte off bits that had exactly the size of their rows.
    coreShort.bits.pop_back();
    // The numbers aim at sums that go wrong in narrow types. 300 colours need 1200 bytes where
    // table and bits have 1032. 2^31 pixels of 4 bytes in 2^31 rows make 2^64, which is 0 in 64
    // bits. A clrUsed of 0x10002 needs 0x40008 bytes, whose low 16 bits are 8, the size of a
    // proper 1-bit table. The RLE images declare 11 bytes of bits and have 10.
    const std::pair<const char *, BmpShape> promising[] = {
        {"EightBitHeaderPromisesATable", eightNoTable}, // 60 bytes
        {"EightBitClrUsedBeyondTheBlock", info(8, 1024, 8, 300)},
        {"EightBitRleShortOfSizeImage", sized(info(8, 1024, 10, 0, 1), 64, 8, 11)},
        {"TwentyFourBitRowsShortByOne", info(24, 0, 23)},
        {"TwentyFourBitHugeRows", sized(info(24, 0, 60), 0x40000000, -0x40000000)},
        {"ThirtyTwoBitRowsWrap64Bits", sized(info(32, 12, 24), INT32_MIN, INT32_MIN)},
        {"OneBitClrUsedWrapsTheTable", info(1, 8, 8, 0x10002)},
        {"FourBitRleShortOfSizeImage", sized(info(4, 64, 10, 0, 2), 64, 8, 11)},
        {"CoreRowsShortByOne", coreShort},
    };
    for (const auto &[label, shape] : promising)
        r.push_back({label, buildBmp(shape).file});
    // Colours that the 16-bit table size cannot hold, with every triple in the file.
    for (uint16_t bits : {14, 15, 46, 47}) {
        // 14 bits mean 16384 colours, and 4 * 16384 = 65536 is 0 in 16 bits; 15 bits give twice
        // that, again 0. The counts 46 and 47 have the same remainders modulo 32, so a shift that
        // drops the higher bits would give the same colours. The file holds all the triples, so a
        // lack of input cannot be the cause of the refusal.
        BmpShape s = core(bits, std::size_t{1} << (bits % 32), 5);
        // The label is also the item's name in the archive, so the four need names of their own.
        r.push_back({bits == 14   ? "CoreFourteenBit"
                     : bits == 15 ? "CoreFifteenBit"
                     : bits == 46 ? "CoreFortySixBit"
                                  : "CoreFortySevenBit",
                     buildBmp(s).file});
    }
    return r;
}

TEST_F(BitmapArchive, UnconvertibleBmpGivesNullAndFreesTheItem) {
    const std::vector<Refusal> cases = refusals();
    std::vector<Item> items;
    for (const Refusal &c : cases)
        items.push_back({c.label, datlib::kCodecStored, c.file, 0});
    write(items);
    for (const Refusal &c : cases) {
        SCOPED_TRACE(c.label);
        DatEntry info = untouchedInfo();
        EXPECT_EQ(nullptr, loadBitmap(c.label, &info));
        // The item was loaded before its conversion was refused, so datLoadBitmap() has to free
        // it: the caller gets null and has nothing to unload.
        EXPECT_EQ(0, testmem::live());
        expectClosed({indexPath, dataPath});
        // datLoadItem succeeded: the record holds its copy of the entry.
        expectInfoIs(info, loadertest::storedEntry(indexPath, c.label));
        // Straight into the conversion as well, on a block of exactly the file's size.
        void *block = bmptest::copyToBlock(c.file);
        EXPECT_EQ(nullptr, bmpToDib(block));
        EXPECT_EQ(nullptr, bmpToDibGeneral(block));
        // The size query has to agree with the conversion and answers 0 for a file that would be
        // refused.
        EXPECT_EQ(0u, bmpDibSize(block));
        datUnloadItem(block);
    }
}

TEST(BmpToDib, PathsRefuseWhatIsNotTheirs) {
    // This test uses no fixture, so it clears the allocation log itself and checks the live count
    // at its end.
    testmem::reset();
    const Bytes eight = buildBmp(info(8, 1024, 24)).file;
    Bytes swapped = eight;
    swapped[0] = 'M';
    swapped[1] = 'B';
    Bytes coreFile = buildBmp(core(8, 256)).file;
    // The last three fields say which of the functions accept the file. The general path takes
    // 8-bit files as well, while the 8-bit path turns down a core header, and all of them refuse a
    // header that is one byte short.
    struct Case {
        const char *label;
        Bytes file;
        bool dib, general, eightBit;
    } const cases[] = {
        {"NotBm", swapped, false, false, true}, // the 8-bit path reads no signature
        {"Core", coreFile, true, true, false},
        {"EightBit", eight, true, true, true},
        {"EightBitCutTo53", cut(eight, 53), false, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        void *block = bmptest::copyToBlock(c.file);
        for (auto [fn, want] : {std::pair{&bmpToDib, c.dib}, std::pair{&bmpToDibGeneral, c.general},
                                std::pair{&bmpToDib8Bit, c.eightBit}}) {
            void *dib = fn(block);
            EXPECT_EQ(want, dib != nullptr);
            datUnloadItem(dib);
        }
        // bmpToDib()'s size, or 0 where it refuses, found without taking a block.
        void *dib = bmpToDib(block);
        // Taken after the conversion has made its block, so that any further request can only come
        // from bmpDibSize().
        const std::size_t requests = testmem::requests().size();
        EXPECT_EQ(dib != nullptr ? memSize_rel(dib) : 0u, bmpDibSize(block));
        EXPECT_EQ(requests, testmem::requests().size());
        datUnloadItem(dib);
        datUnloadItem(block);
    }
    EXPECT_EQ(0, testmem::live());
}

/* Every allocation fails once in turn; the record tells whose allocation it was. */
TEST_F(BitmapArchive, AllocationFailureAnywhereGivesNullAndLeavesNothing) {
    // One item per way through the loader: the 8-bit copy, the general path with a 40-byte and
    // with a core header, and one that is not converted at all.
    std::vector<Item> items = {
        {"eight", datlib::kCodecStored, buildBmp(info(8, 1024, 24)).file, 0},
        {"four", datlib::kCodecStored, buildBmp(info(4, 64, 8)).file, 0},
        {"core", datlib::kCodecStored, buildBmp(core(4, 16)).file, 0},
        {"text", datlib::kCodecStored, {'h', 'e', 'l', 'l', 'o'}, 0},
    };
#ifdef DATLIB_HAVE_STORM
    const Bmp packed = buildBmp(info(8, 1024, 60));
    items.push_back({"packed", datlib::kCodecPkzip, stormpeer::implodeBuffer(packed.file, 0, 1024),
                     uint32_t(packed.file.size())});
#endif
    write(items);
    // Loaded once and kept through the sweeps, so its own allocations are not among those that
    // fail.
    DatIndex *index = datLoadFileIndex(indexPath.c_str());
    ASSERT_NE(nullptr, index);
    for (const Item &item : items) {
        const char *name = item.name.c_str();
        const bool bmp = item.name != "text";
        for (const DatIndex *given :
             {static_cast<const DatIndex *>(nullptr), static_cast<const DatIndex *>(index)}) {
            SCOPED_TRACE(item.name + (given ? " with DatIndex" : " from file"));
            // datLoadItem's allocations come first; a BMP's conversion adds the last one.
            testmem::reset();
            DatEntry info = untouchedInfo();
            // Counts the item's allocations by loading it once with the index at hand. A load
            // through the index file needs one more, for the entry table, which is added to the
            // count below.
            void *loaded = datLoadItem(nullptr, dataPath.c_str(), name, index, &info);
            ASSERT_NE(nullptr, loaded);
            datUnloadItem(loaded);
            const unsigned itemAllocations =
                unsigned(testmem::requests().size()) + (given ? 0u : 1u);
            const unsigned own = given ? 1u : 2u; // [table,] stored bytes
            // The first function is the load under test, run again with another allocation
            // failing; the second checks a run that failed at request n, the third the run that
            // got through. The return value is the number of allocations that were made to fail.
            const std::size_t made = loadertest::sweepAllocations(
                [&] {
                    info = untouchedInfo();
                    loadertest::boxes().clear();
                    return loadBitmap(name, &info, given);
                },
                [&](unsigned n, void *dib) {
                    EXPECT_EQ(nullptr, dib);
                    datUnloadItem(dib);
                    expectClosed({indexPath, dataPath});
                    // Beyond the item's own allocations there is only the conversion's. By then
                    // the item has been loaded and the record filled in, so it holds the entry
                    // although the result is null.
                    if (n > itemAllocations)
                        expectInfoIs(info, loadertest::storedEntry(indexPath, name));
                    else
                        EXPECT_TRUE(isUntouched(info));
                    // For the packed item, the requests after the table and the stored bytes, up
                    // to the last of the item's own, are those of the expansion. A failure there
                    // shows one box; one before or after them shows none.
                    const bool adapter =
                        item.codec == datlib::kCodecPkzip && n > own && n <= itemAllocations;
                    EXPECT_EQ(adapter ? 1u : 0u, loadertest::boxes().size());
                },
                [&](void *dib) {
                    EXPECT_NE(nullptr, dib);
                    datUnloadItem(dib);
                });
            // Guards the sweep itself: a bitmap must have had exactly one allocation more than its
            // item and the text none, or the checks by n above would have judged the wrong
            // requests.
            EXPECT_EQ(itemAllocations + (bmp ? 1u : 0u), made);
        }
    }
    // Must come before TearDown, which expects no live blocks.
    datUnloadFileIndex(index);
}

} // namespace
