// memmgr_test.cpp - the memory-manager stand-in: sizes, zero fill, requests it cannot meet
// ----------------------------------------------------------------------------
// Links memmgr itself rather than the tests' counting manager.

#include "frame/memory.h"

#include <gtest/gtest.h>

#include <cstdint>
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

} // namespace
