// memmgr_test.cpp - the memory-manager stand-in: sizes, zero fill, requests it cannot meet
// ----------------------------------------------------------------------------
// Links memmgr itself rather than the tests' counting manager, and the
// shared library that uses it.

#include "datlib.h"
#include "memmgr/memory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

TEST(Memmgr, BlocksKeepTheirSizeAndComeZeroFilled) {
    for (uint32_t size : {0u, 1u, 15u, 16u, 17u, 4096u, 100000u}) {
        SCOPED_TRACE(size);
        auto *block = static_cast<unsigned char *>(memAlloc_rel(size, 66));
        ASSERT_NE(nullptr, block);
        EXPECT_EQ(size, memSize_rel(block));
        EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(block) % 16);
        EXPECT_EQ(std::vector<unsigned char>(size, 0),
                  std::vector<unsigned char>(block, block + size));
        memFree_rel(block);
    }
}

// Data can ask for sizes up to 4 GiB - 1 (a stored item's packed size; an
// expanded or decoded size plus the codec's slack). No 32-bit process can
// have such a block, so each request must fail instead of handing out a
// block that is smaller than its size says.
TEST(Memmgr, RequestsNear4GiBFailWhereAddressesAre32Bit) {
    if (sizeof(void *) > 4) GTEST_SKIP() << "a 64-bit process may meet these requests";
    for (uint32_t size = 0xFFFFFFF0u; size != 0; ++size) {
        SCOPED_TRACE(size);
        for (uint32_t flags : {66u, 0u}) {
            void *block = memAlloc_rel(size, flags);
            EXPECT_EQ(nullptr, block);
            if (block != nullptr) memFree_rel(block);
        }
    }
}

void put32(std::vector<unsigned char> &v, std::size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        v[at + std::size_t(i)] = static_cast<unsigned char>(value >> (8 * i));
}

void writeFile(const std::filesystem::path &path, const std::vector<unsigned char> &bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
}

// The same sizes reached from an archive through the shared library: a stored
// item's packed size, and a sound item's size plus the decoder's slack.
TEST(Memmgr, ItemsOfSizesNear4GiBLoadNothingWhereAddressesAre32Bit) {
    if (sizeof(void *) > 4) GTEST_SKIP() << "a 64-bit process may meet these requests";
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("datlib-memmgr-" + std::to_string(std::rand()));
    std::filesystem::create_directories(dir);
    const std::string indexPath = (dir / "big.idx").string(), dataPath = (dir / "big.dat").string();
    writeFile(dataPath, std::vector<unsigned char>(64, 0x77));
    struct Case {
        const char *codec;
        uint32_t unpackedSize, packedSize;
    } const cases[] = {
        {"0000", 0, 0xFFFFFFF0u},
        {"0000", 0, 0xFFFFFFFFu},
        {"ADPC", 0xFFFFF048u, 48},
        {"ADPC", 0xFFFFF057u, 48},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.codec) + " " + std::to_string(c.packedSize) + " " +
                     std::to_string(c.unpackedSize));
        std::vector<unsigned char> index(32 + 80, 0);
        put32(index, 0, 32);
        put32(index, 20, 1); // one entry: "big"
        index[32] = 'b', index[33] = 'i', index[34] = 'g';
        std::memcpy(&index[32 + 64], c.codec, 4);
        put32(index, 32 + 72, c.unpackedSize);
        put32(index, 32 + 76, c.packedSize);
        writeFile(indexPath, index);
        DatEntry info;
        std::memset(&info, 0x5A, sizeof info);
        void *item = datLoadItem(indexPath.c_str(), dataPath.c_str(), "big", nullptr, &info);
        EXPECT_EQ(nullptr, item);
        datUnloadItem(item);
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

} // namespace
