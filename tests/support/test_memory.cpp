// test_memory.cpp - memAlloc_rel, memFree_rel and memSize_rel for the tests
// ----------------------------------------------------------------------------
// Each block carries a 16-byte prefix with its size and a magic word, so a
// free of something this manager did not hand out is caught at once.

#include "support/test_memory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {
// Implements the memory manager the library calls, with a log of requests, counts and a failure
// that tests can arm. A block starts with its size at byte 0 and the magic word at byte 4, and
// callers get the address 16 bytes in. The allocator writes that prefix, and memFree_rel and
// memSize_rel step back to read it. The mutex guards updates to the log and counters, while the
// live count is atomic.
constexpr std::size_t kPrefix = 16;
constexpr uint32_t kMagic = 0x6D656D21;

std::mutex g_mutex;
std::vector<testmem::Request> g_requests;
std::atomic<long> g_live{0};
unsigned g_allocsSinceArm = 0;
unsigned g_failAt = 0;
bool g_injected = false;
unsigned g_frees = 0;

unsigned char *prefixOf(void *block) {
    return static_cast<unsigned char *>(block) - kPrefix;
}
} // namespace

extern "C" void *memAlloc_rel(uint32_t size, uint32_t flags) {
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        // Logged before the failure check, so a request that is made to fail still appears in
        // requests().
        g_requests.push_back({size, flags});
        ++g_allocsSinceArm;
        // Equality makes the failure happen once: after failAt(2) the first allocation succeeds,
        // the second returns null and the third succeeds again.
        if (g_failAt != 0 && g_allocsSinceArm == g_failAt) {
            g_injected = true;
            return nullptr;
        }
    }
    auto *raw = static_cast<unsigned char *>(std::malloc(kPrefix + size));
    if (raw == nullptr) return nullptr;
    std::memcpy(raw, &size, sizeof size);
    std::memcpy(raw + 4, &kMagic, sizeof kMagic);
    std::memset(raw + kPrefix, testmem::kFillByte, size);
    ++g_live;
    return raw + kPrefix;
}

extern "C" void memFree_rel(void *block) {
    if (block == nullptr) {
        ADD_FAILURE() << "memFree_rel(NULL): the library never frees null";
        return;
    }
    uint32_t magic;
    std::memcpy(&magic, prefixOf(block) + 4, sizeof magic);
    if (magic != kMagic) {
        ADD_FAILURE() << "memFree_rel of a block that memAlloc_rel did not return";
        return;
    }
    std::memset(prefixOf(block) + 4, 0, sizeof magic);
    std::free(prefixOf(block));
    --g_live;
    std::lock_guard<std::mutex> lock(g_mutex);
    ++g_frees;
}

// Reads the prefix without checking the magic word, so the pointer must be a live block from
// memAlloc_rel.
extern "C" uint32_t memSize_rel(void *block) {
    uint32_t size;
    std::memcpy(&size, prefixOf(block), sizeof size);
    return size;
}

namespace testmem {

// The live count is left alone, because blocks may still be allocated and a LeakCheck in progress
// compares against it.
void reset() {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_requests.clear();
    g_allocsSinceArm = 0;
    g_failAt = 0;
    g_injected = false;
    g_frees = 0;
}

long live() {
    return g_live.load();
}

// The reference is to the log itself: later allocations add to it and reset() empties it.
const std::vector<Request> &requests() {
    return g_requests;
}

// Counting restarts here, so 'n' is relative to this call and 1 means the very next allocation. 0
// turns the failure off.
void failAt(unsigned n) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_allocsSinceArm = 0;
    g_failAt = n;
    g_injected = false;
}

bool injected() {
    return g_injected;
}

unsigned frees() {
    return g_frees;
}

// Remembers the starting count, so blocks that were already live do not matter; the destructor
// expects the same number again.
LeakCheck::LeakCheck() : before_(live()) {}
LeakCheck::~LeakCheck() {
    EXPECT_EQ(live(), before_) << "blocks left allocated";
}
// Negative when more blocks were freed than allocated since the start.
long LeakCheck::leaked() const {
    return live() - before_;
}

} // namespace testmem
