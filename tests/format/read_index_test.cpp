// read_index_test.cpp - datLoadFileIndex, datUnloadFileIndex and datGetItemInfo

#include "format/archive.h"
#include "support/archive_image.h"
#include "support/temp_dir.h"
#include "support/test_memory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using datlib::DatFileHandle;
using datlib::datOpenFile;

namespace {

using testarchive::indexImage;
using testarchive::makeEntry;

// Three entries whose sorted order the tests rely on: sprites.bmp must end up as entry 2, which
// the lookup test compares byte for byte.
std::vector<DatEntry> sampleEntries() {
    std::vector<DatEntry> e = {
        makeEntry("music\\theme.wav", datlib::kCodecAdpcm, 100, 4000, 1016),
        makeEntry("readme.txt", datlib::kCodecStored, 0, 5, 5),
        makeEntry("sprites.bmp", datlib::kCodecPkzip, 5, 900, 95),
    };
    testarchive::sortEntries(e);
    return e;
}

// Gives each test a new folder, cleared allocation records and a valid three-entry game.idx. The
// leak check in TearDown covers the tests of refused files as well as the successful loads.
class IndexFile : public ::testing::Test {
  protected:
    void SetUp() override {
        // Cleared before the body runs, so that requests()[0] is the first allocation of the call
        // under test.
        testmem::reset();
        entries = sampleEntries();
        indexPath = dir.write("game.idx", indexImage(entries));
    }
    // Runs even when an ASSERT ends the body early, so a failure between load and unload can show
    // up here as a leak too.
    void TearDown() override { EXPECT_EQ(0, testmem::live()) << "blocks left allocated"; }

    /* The header bytes of a valid index with entryCount replaced. */
    std::vector<uint8_t> withCount(int32_t count, std::size_t keepBytes = SIZE_MAX) {
        std::vector<uint8_t> img = indexImage(entries);
        // The entry count is the 32-bit field at byte 20 of the 32-byte header.
        std::memcpy(img.data() + 20, &count, 4);
        // SIZE_MAX keeps the whole image; a smaller value cuts the file, for example 31 ends it
        // one byte before the header is complete.
        if (keepBytes < img.size()) img.resize(keepBytes);
        return img;
    }

    testfs::TempDir dir;
    std::vector<DatEntry> entries;
    std::string indexPath;
};

TEST_F(IndexFile, LoadsHeaderAndTable) {
    DatIndex *index = datLoadFileIndex(indexPath.c_str());
    ASSERT_NE(nullptr, index);
    EXPECT_EQ(32, index->headerSize);
    EXPECT_EQ(3, index->entryCount);
    ASSERT_NE(nullptr, index->entries);
    EXPECT_EQ(0, std::memcmp(index->entries, entries.data(), 3 * sizeof(DatEntry)));
    // Exactly two allocations in this order: the DatIndex itself, then the table of 3 * 80 = 240
    // bytes.
    ASSERT_EQ(2u, testmem::requests().size());
    EXPECT_EQ(sizeof(DatIndex), testmem::requests()[0].size);
    EXPECT_EQ(240u, testmem::requests()[1].size);
    for (const auto &r : testmem::requests())
        EXPECT_EQ(66u, r.flags);
    datUnloadFileIndex(index);
    // Unloading null must do nothing.
    datUnloadFileIndex(nullptr);
}

TEST_F(IndexFile, HeaderFieldsThatAreNotReadDoNotMatter) {
    std::vector<uint8_t> img = indexImage(entries);
    const int32_t oddHeaderSize = 7;
    std::memcpy(img.data(), &oddHeaderSize, 4);
    // The two fills cover bytes 4 to 19 and 24 to 31 and step around the entry count at 20 to 23,
    // the one header field the loader has to trust.
    std::memset(img.data() + 4, 0xEE, 16);
    std::memset(img.data() + 24, 0xEE, 8);
    img.insert(img.end(), 100, 0x5A); // bytes behind the table
    DatIndex *index = datLoadFileIndex(dir.write("odd.idx", img).c_str());
    ASSERT_NE(nullptr, index);
    // The odd header size is handed back as stored, yet the table is still read from byte 32, so
    // the field does not steer where the table starts.
    EXPECT_EQ(7, index->headerSize);
    EXPECT_EQ(0, std::memcmp(index->entries, entries.data(), 3 * sizeof(DatEntry)));
    datUnloadFileIndex(index);
}

TEST_F(IndexFile, EmptyDirectoryLoadsAndFindsNothing) {
    const std::string path = dir.write("empty.idx", indexImage({}));
    DatIndex *index = datLoadFileIndex(path.c_str());
    ASSERT_NE(nullptr, index);
    EXPECT_EQ(0, index->entryCount);
    // With no entries even an empty name finds nothing. The data path "d" names no file made here;
    // the lookup just needs it to be given.
    EXPECT_EQ(0, datGetItemInfo(nullptr, "d", "", index, nullptr));
    datUnloadFileIndex(index);
    EXPECT_EQ(0, datGetItemInfo(path.c_str(), "d", "readme.txt", nullptr, nullptr));
}

// A way to damage the valid index: the count to write into it and how many bytes of the file to
// keep.
struct BadIndex {
    const char *label;
    int32_t count;
    std::size_t keepBytes;
};

// IndexFile already derives from testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would add a second Test base.
class RefusedIndex : public IndexFile, public ::testing::WithParamInterface<BadIndex> {};

// Refused before any name could be compared that was not read from the file.
TEST_P(RefusedIndex, GivesNullAndZeroWithNothingLeft) {
    const BadIndex &c = GetParam();
    const std::string path = dir.write("bad.idx", withCount(c.count, c.keepBytes));
    EXPECT_EQ(nullptr, datLoadFileIndex(path.c_str()));
    DatEntry info;
    // The fill pattern shows whether a failed lookup wrote to the caller's struct: the first name
    // byte must still be 0x11 afterwards.
    std::memset(&info, 0x11, sizeof info);
    EXPECT_EQ(0, datGetItemInfo(path.c_str(), "d", "readme.txt", nullptr, &info));
    EXPECT_EQ(0x11, static_cast<unsigned char>(info.name[0]));
    // The product is taken in 64 bits because it can wrap in 32. 53687092 * 80 is 4294967360,
    // which wraps to 64, so a loader that multiplied in 32 bits would ask for a tiny table. The
    // requests checked are those of both calls above.
    if (c.count < 0 || uint64_t(uint32_t(c.count)) * 80 > UINT32_MAX) {
        // Refused before any allocation beyond the handle.
        for (const auto &r : testmem::requests())
            EXPECT_EQ(sizeof(DatIndex), r.size);
    }
}

// A full file is 32 + 3 * 80 = 272 bytes. TableCut keeps 271, one byte short, and
// CountLargerThanTable claims a fourth entry that the whole file does not hold.
const BadIndex kBadIndexes[] = {
    {"EmptyFile", 3, 0},
    {"HeaderCut", 3, 31},
    {"TableCut", 3, 32 + 2 * 80 + 79},
    {"CountLargerThanTable", 4, SIZE_MAX},
    {"NegativeCount", -1, SIZE_MAX},
    {"MostNegativeCount", INT32_MIN, SIZE_MAX},
    {"TableSizeBeyond32Bits", 53687092, SIZE_MAX}, // 53687092 * 80 > 2^32
    {"HugeCount", INT32_MAX, SIZE_MAX},
};

INSTANTIATE_TEST_SUITE_P(Index, RefusedIndex, ::testing::ValuesIn(kBadIndexes),
                         [](const auto &i) { return std::string(i.param.label); });

TEST_F(IndexFile, MissingOrUnreadableFileIsRefused) {
    EXPECT_EQ(nullptr, datLoadFileIndex(dir.path("missing.idx").c_str()));
    EXPECT_EQ(nullptr, datLoadFileIndex(""));
    EXPECT_EQ(nullptr, datLoadFileIndex(nullptr));
    // A directory opens but cannot be read: a failed read refuses the index.
    EXPECT_EQ(nullptr, datLoadFileIndex(dir.path("").c_str()));
    EXPECT_EQ(0, datGetItemInfo(dir.path("").c_str(), "d", "readme.txt", nullptr, nullptr));
    EXPECT_TRUE(testmem::requests().size() <= 1u); // at most the handle, freed again
    // A missing file is never created.
    EXPECT_TRUE(testfs::readFile(dir.path("missing.idx")).empty());
    EXPECT_EQ(datlib::kInvalidFileHandle, datOpenFile(dir.path("missing.idx").c_str(),
                                                      datlib::kGenericRead, datlib::kOpenExisting));
}

TEST_F(IndexFile, FileHeldOpenCannotBeLoaded) {
    // While this handle is open, a second open of the same file must fail, even from the same
    // process.
    DatFileHandle held =
        datOpenFile(indexPath.c_str(), datlib::kGenericRead, datlib::kOpenExisting);
    ASSERT_NE(datlib::kInvalidFileHandle, held);
    EXPECT_EQ(nullptr, datLoadFileIndex(indexPath.c_str()));
    EXPECT_EQ(0, datGetItemInfo(indexPath.c_str(), "d", "readme.txt", nullptr, nullptr));
    datlib::platFileClose(held);
    // Closed again after every call: the next open succeeds.
    DatIndex *index = datLoadFileIndex(indexPath.c_str());
    ASSERT_NE(nullptr, index);
    // Opened while the index is still loaded, which shows that the loader closes its file before
    // it returns and does not hold it for the life of the index.
    held = datOpenFile(indexPath.c_str(), datlib::kGenericRead, datlib::kOpenExisting);
    EXPECT_NE(datlib::kInvalidFileHandle, held);
    datlib::platFileClose(held);
    datUnloadFileIndex(index);
}

TEST_F(IndexFile, GetItemInfoFromFileAndFromIndex) {
    DatIndex *index = datLoadFileIndex(indexPath.c_str());
    ASSERT_NE(nullptr, index);
    // A copy of the table, compared at the end to show that lookups leave a loaded index
    // unchanged.
    std::vector<uint8_t> before(reinterpret_cast<uint8_t *>(index->entries),
                                reinterpret_cast<uint8_t *>(index->entries + 3));
    // Runs the same checks with the index read from the file and with the loaded one. The casts
    // give both list elements one type, without which the loop's list would not compile.
    for (const DatIndex *given :
         {static_cast<const DatIndex *>(nullptr), static_cast<const DatIndex *>(index)}) {
        SCOPED_TRACE(given ? "with DatIndex" : "from file");
        DatEntry info;
        std::memset(&info, 0x33, sizeof info);
        // The name is found in another case, and the entry comes back spelled as stored. "x" is no
        // real data file: the lookup needs the argument but not the file.
        ASSERT_EQ(1, datGetItemInfo(indexPath.c_str(), "x", "SPRITES.BMP", given, &info));
        EXPECT_STREQ("sprites.bmp", info.name);
        EXPECT_EQ(5, info.offset); // kept as stored
        EXPECT_EQ(0, std::memcmp(&info, &entries[2], sizeof info));
        EXPECT_EQ(1, datGetItemInfo(indexPath.c_str(), "x", "readme.txt", given, nullptr));
        // Filled again because the successful lookup overwrote it; the miss below must leave these
        // bytes alone.
        std::memset(&info, 0x33, sizeof info);
        EXPECT_EQ(0, datGetItemInfo(indexPath.c_str(), "x", "nothing", given, &info));
        EXPECT_EQ(0x33, static_cast<unsigned char>(info.name[0]));
    }
    // With a DatIndex no file is opened: a missing index path still works.
    EXPECT_EQ(1, datGetItemInfo(nullptr, "x", "readme.txt", index, nullptr));
    EXPECT_EQ(1, datGetItemInfo(dir.path("missing").c_str(), "x", "readme.txt", index, nullptr));
    EXPECT_EQ(0, std::memcmp(index->entries, before.data(), before.size()));
    datUnloadFileIndex(index);
}

TEST_F(IndexFile, GetItemInfoArgumentChecks) {
    DatIndex *index = datLoadFileIndex(indexPath.c_str());
    ASSERT_NE(nullptr, index);
    // Forgets the requests made by the load above, so that the list checked at the end holds those
    // of the refused calls alone.
    testmem::reset();
    DatEntry info;
    std::memset(&info, 0x44, sizeof info);
    // Without a DatIndex the index path is required. The next calls pass a loaded index, which
    // does not excuse a null or empty data path or a null name.
    EXPECT_EQ(0, datGetItemInfo(nullptr, "x", "readme.txt", nullptr, &info));
    EXPECT_EQ(0, datGetItemInfo(indexPath.c_str(), nullptr, "readme.txt", index, &info));
    EXPECT_EQ(0, datGetItemInfo(indexPath.c_str(), "", "readme.txt", index, &info));
    EXPECT_EQ(0, datGetItemInfo(indexPath.c_str(), "x", nullptr, index, &info));
    EXPECT_EQ(0x44, static_cast<unsigned char>(info.name[0]));
    EXPECT_TRUE(testmem::requests().empty()); // nothing allocated for a failed check
    datUnloadFileIndex(index);
}

TEST_F(IndexFile, AllocationFailureAtEveryStepLeavesNothing) {
    // Fails the nth allocation of a load, for n from 1 up, until a run ends without reaching the
    // planned failure. The handle fails at 1 and the table at 2, so the run with n = 3 is the
    // first to succeed.
    for (unsigned n = 1;; ++n) {
        testmem::failAt(n);
        DatIndex *index = datLoadFileIndex(indexPath.c_str());
        if (!testmem::injected()) {
            ASSERT_NE(nullptr, index) << n;
            datUnloadFileIndex(index);
            EXPECT_EQ(3u, n) << "two allocations expected";
            break;
        }
        EXPECT_EQ(nullptr, index) << n;
        EXPECT_EQ(0, testmem::live()) << n;
    }
    // The same sweep for a lookup that reads the file itself. It sets no number of allocations,
    // just that every failed run gives 0 and leaves no block behind.
    for (unsigned n = 1;; ++n) {
        testmem::failAt(n);
        const int32_t r = datGetItemInfo(indexPath.c_str(), "x", "readme.txt", nullptr, nullptr);
        if (!testmem::injected()) {
            EXPECT_EQ(1, r);
            break;
        }
        EXPECT_EQ(0, r) << n;
        EXPECT_EQ(0, testmem::live()) << n;
    }
    // Allocations count from 1, so 0 leaves no failure planned for whatever runs next.
    testmem::failAt(0);
}

} // namespace
