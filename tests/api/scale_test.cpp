// scale_test.cpp - a 200,000-entry index over a sparse 2 GiB data file
// ----------------------------------------------------------------------------
// Names mix case, digits, hyphens, apostrophes and dots, so that the word
// sort's light characters matter; the table is sorted with the library's own
// comparison and checked strictly ascending, so every name must be found.
// Items are spread over the data file up to the last reachable offset,
// 2^31 - 1; the file is written sparse (only the items' bytes).

#include "format/archive.h"
#include "support/archive_image.h"
#include "support/temp_dir.h"
#include "support/test_memory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>

using datlib::datFindEntry;

namespace {

constexpr int32_t kEntries = 200000;
constexpr int32_t kLastOffset = 0x7FFFFFFF;

std::string randomName(std::mt19937 &rng) {
    static const char *const words[] = {"Intro", "menu",  "LEVEL", "door",   "walk",  "Boss",
                                        "hit",   "title", "back",  "x-ray",  "shot",  "ICON",
                                        "tree",  "wall",  "floor", "sky's",  "co-op", "fire",
                                        "Ab",    "a-b",   "ab",    "o'neil", "oneil", "zz"};
    static const char *const exts[] = {".wav", ".BMP", ".pal", "", ".t-x"};
    std::string s = words[rng() % std::size(words)];
    s += words[rng() % std::size(words)];
    s += std::to_string(rng() % 100000);
    s += exts[rng() % std::size(exts)];
    return s;
}

/* The item's stored bytes: its number, so a wrong hit shows. */
std::vector<uint8_t> storedOf(int32_t i, uint32_t size) {
    std::vector<uint8_t> b(size);
    for (uint32_t k = 0; k < size; ++k)
        b[k] = uint8_t((i >> (8 * (k % 4))) + k);
    return b;
}

class ScaleArchive : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir = new testfs::TempDir;
        std::mt19937 rng(20);
        std::vector<DatEntry> entries;
        std::set<std::string> seen;
        while (entries.size() < std::size_t(kEntries)) {
            const std::string n = randomName(rng);
            if (seen.insert(n).second)
                entries.push_back(testarchive::makeEntry(n, datlib::kCodecStored, 0, 0, 0));
        }
        testarchive::sortEntries(entries);
        // Names equal under the comparison (differing in case alone) would make
        // a lookup free to pick either: keep the first of each such run.
        std::vector<DatEntry> unique;
        for (const DatEntry &e : entries)
            if (unique.empty() || datlib::datCompareEntryName(unique.back().name, e.name) != 0)
                unique.push_back(e);
        // Offsets rise with the table position (any order would do) up to 2^31 - 1.
        const auto count = int32_t(unique.size());
        const int64_t spacing = (int64_t{kLastOffset} - 4096) / count;
        std::ofstream data(dir->path("scale.dat"), std::ios::binary | std::ios::trunc);
        for (int32_t i = 0; i < count; ++i) {
            DatEntry &e = unique[std::size_t(i)];
            const bool last = i == count - 1;
            e.offset = last ? kLastOffset : int32_t(i * spacing);
            e.packedSize = last ? 1 : 8 + uint32_t(i % 5);
            e.unpackedSize = e.packedSize;
            const std::vector<uint8_t> bytes = storedOf(i, e.packedSize);
            data.seekp(e.offset);
            data.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
        }
        data.close();
        ASSERT_TRUE(data.good());
        dir->write("scale.idx", testarchive::indexImage(unique));
        table = new std::vector<DatEntry>(std::move(unique));
    }
    static void TearDownTestSuite() {
        delete table;
        delete dir;
    }

    static inline testfs::TempDir *dir = nullptr;
    static inline std::vector<DatEntry> *table = nullptr;
    std::string indexPath = dir->path("scale.idx");
    std::string dataPath = dir->path("scale.dat");
};

TEST_F(ScaleArchive, TableIsStrictlyAscendingUnderTheComparison) {
    ASSERT_GT(table->size(), std::size_t(kEntries) * 9 / 10);
    for (std::size_t i = 1; i < table->size(); ++i)
        ASSERT_LT(datlib::datCompareEntryName((*table)[i - 1].name, (*table)[i].name), 0) << i;
}

TEST_F(ScaleArchive, EveryNameIsFoundThroughADatIndex) {
    testmem::LeakCheck leaks;
    DatIndex *index = datLoadFileIndex(indexPath.c_str());
    ASSERT_NE(nullptr, index);
    ASSERT_EQ(int32_t(table->size()), index->entryCount);
    for (std::size_t i = 0; i < table->size(); ++i) {
        const DatEntry &want = (*table)[i];
        ASSERT_EQ(int32_t(i), datFindEntry(index->entries, index->entryCount, want.name));
        // An upper-case spelling finds the same entry.
        std::string upper = want.name;
        for (char &c : upper)
            if (c >= 'a' && c <= 'z') c = char(c - 32);
        DatEntry info;
        ASSERT_EQ(1, datGetItemInfo(nullptr, dataPath.c_str(), upper.c_str(), index, &info))
            << want.name;
        ASSERT_EQ(0, std::memcmp(&info, &want, sizeof info)) << want.name;
    }
    datUnloadFileIndex(index);
}

TEST_F(ScaleArchive, NamesAreFoundThroughTheIndexPath) {
    // Each call reads the whole 16 MB table, so a spread of names stands in
    // for all of them: both ends and every 997th entry between.
    testmem::LeakCheck leaks;
    std::vector<std::size_t> picks;
    for (std::size_t i = 0; i < table->size(); i += 997)
        picks.push_back(i);
    picks.push_back(table->size() - 1);
    for (const std::size_t i : picks) {
        const DatEntry &want = (*table)[i];
        DatEntry info;
        ASSERT_EQ(1, datGetItemInfo(indexPath.c_str(), dataPath.c_str(), want.name, nullptr, &info))
            << want.name;
        ASSERT_EQ(0, std::memcmp(&info, &want, sizeof info)) << want.name;
    }
    EXPECT_EQ(
        0, datGetItemInfo(indexPath.c_str(), dataPath.c_str(), "no such item", nullptr, nullptr));
}

TEST_F(ScaleArchive, ItemsLoadUpToTheLastOffset) {
    testmem::LeakCheck leaks;
    DatIndex *index = datLoadFileIndex(indexPath.c_str());
    ASSERT_NE(nullptr, index);
    const auto count = int32_t(table->size());
    for (const int32_t i : {0, 1, count / 2, count - 2, count - 1}) {
        const DatEntry &want = (*table)[std::size_t(i)];
        SCOPED_TRACE(want.name);
        for (const DatIndex *given :
             {static_cast<const DatIndex *>(index), static_cast<const DatIndex *>(nullptr)}) {
            DatEntry info;
            void *item = datLoadItem(indexPath.c_str(), dataPath.c_str(), want.name, given, &info);
            ASSERT_NE(nullptr, item);
            const auto *bytes = static_cast<const uint8_t *>(item);
            EXPECT_EQ(storedOf(i, want.packedSize),
                      std::vector<uint8_t>(bytes, bytes + want.packedSize));
            EXPECT_EQ(0, info.offset);
            datUnloadItem(item);
        }
    }
    EXPECT_EQ(kLastOffset, table->back().offset);
    datUnloadFileIndex(index);
}

} // namespace
