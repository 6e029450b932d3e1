// layout_test.cpp - the DatIndex a host receives, byte by byte
// ----------------------------------------------------------------------------
// A 32-bit host reads the entry table's address from the word at offset 28 of
// a 32-byte block; wider builds carry the full address behind the header.

#include "support/archive_image.h"
#include "support/temp_dir.h"
#include "support/test_memory.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" uint32_t memSize_rel(void *block);

namespace {

TEST(DatIndexLayout, HostSeesTheTableWhereItsPointerWidthPutsIt) {
    testfs::TempDir dir;
    const std::string path =
        dir.write("a.idx", testarchive::indexImage({testarchive::makeEntry("a", 0, 0, 1, 1)}));
    testmem::LeakCheck leaks;
    DatIndex *index = datLoadFileIndex(path.c_str());
    ASSERT_NE(nullptr, index);
    const auto *bytes = reinterpret_cast<const unsigned char *>(index);
    int32_t count;
    std::memcpy(&count, bytes + 20, sizeof count);
    EXPECT_EQ(1, count);
    const uintptr_t table = reinterpret_cast<uintptr_t>(index->entries);
    if (sizeof(void *) == 4) {
        EXPECT_EQ(32u, sizeof(DatIndex));
        EXPECT_EQ(28u, offsetof(DatIndex, entries));
        EXPECT_EQ(32u, memSize_rel(index));
        uint32_t word;
        std::memcpy(&word, bytes + 28, sizeof word);
        EXPECT_EQ(table, uintptr_t{word});
    } else {
        EXPECT_EQ(32u, offsetof(DatIndex, entries));
        EXPECT_EQ(sizeof(DatIndex), memSize_rel(index));
        uintptr_t full;
        std::memcpy(&full, bytes + 32, sizeof full);
        EXPECT_EQ(table, full);
    }
    EXPECT_EQ(0, std::strcmp("a", index->entries[0].name));
    datUnloadFileIndex(index);
}

} // namespace
