// fuzz_memory.cpp - memAlloc_rel, memFree_rel and memSize_rel for the fuzz
// targets: plain malloc behind a size prefix, so that the sanitizer sees every
// block at its exact size and flags any access past its end
// ----------------------------------------------------------------------------
// New blocks are filled with 0xA5 even when the flags ask for zeros, so that
// no check passes because memory happened to be clear. The counters are
// plain globals: the targets run one input at a time on one thread.

#include "fuzz_memory.h"

#include "frame/memory.h"

#include <cstdlib>
#include <cstring>

namespace {
constexpr std::size_t kPrefix = 16;

long g_live = 0;
uint32_t g_limit = 256u << 20;
unsigned g_failIn = 0; // allocations until the armed failure; 0: none armed
bool g_injected = false;
} // namespace

namespace fuzzmem {

long live() {
    return g_live;
}

uint32_t setLimit(uint32_t bytes) {
    const uint32_t old = g_limit;
    g_limit = bytes;
    return old;
}

void failAt(unsigned n) {
    g_failIn = n;
    g_injected = false;
}

bool injected() {
    return g_injected;
}

} // namespace fuzzmem

extern "C" void *memAlloc_rel(uint32_t size, uint32_t /*flags*/) {
    if (g_failIn != 0 && --g_failIn == 0) {
        g_injected = true;
        return nullptr;
    }
    if (size > g_limit) return nullptr;
    auto *raw = static_cast<unsigned char *>(std::malloc(kPrefix + size));
    if (raw == nullptr) return nullptr;
    std::memcpy(raw, &size, sizeof size);
    std::memset(raw + kPrefix, 0xA5, size); // nobody may rely on zeros
    ++g_live;
    return raw + kPrefix;
}

extern "C" void memFree_rel(void *block) {
    if (block == nullptr) return;
    --g_live;
    std::free(static_cast<unsigned char *>(block) - kPrefix);
}

extern "C" uint32_t memSize_rel(void *block) {
    uint32_t size;
    std::memcpy(&size, static_cast<unsigned char *>(block) - kPrefix, sizeof size);
    return size;
}
