// memmgr.cpp - the project's stand-in for the memory-manager library
// ----------------------------------------------------------------------------
// A shared library of its own, loaded beside datlib. Each block carries its
// requested size in a 16-byte prefix, so memSize_rel() reports exactly what
// was asked for.
//
// Flags: bit 0x40 asks for a zero-filled block. Bit 0x02 asks for a movable
// block in the original manager; blocks here never move, so the bit is
// accepted and has no effect. Other bits are ignored.

#include "datlib/memmgr.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#if defined(_WIN32)
#include <malloc.h>
#endif

namespace {
constexpr uint32_t kZeroFill = 0x40;
constexpr std::size_t kPrefix = 16; // keeps the user block 16-byte aligned

unsigned char *prefixOf(void *block) {
    return static_cast<unsigned char *>(block) - kPrefix;
}

// A raw block aligned to 16 bytes: glibc's malloc gives that on x86 and
// x86-64, the 32-bit Windows C runtime's only 8.
void *allocRaw(std::size_t size) {
#if defined(_WIN32)
    return _aligned_malloc(size, 16);
#else
    return std::malloc(size);
#endif
}

void freeRaw(void *raw) {
#if defined(_WIN32)
    _aligned_free(raw);
#else
    std::free(raw);
#endif
}
} // namespace

extern "C" void *memAlloc_rel(uint32_t size, uint32_t flags) {
    // Where size_t is 32 bits wide the prefix would wrap the total of a size near 4 GiB.
    if (size > std::numeric_limits<std::size_t>::max() - kPrefix) return nullptr;
    void *raw = allocRaw(kPrefix + size);
    if (raw == nullptr) return nullptr;
    if (flags & kZeroFill) std::memset(raw, 0, kPrefix + size);
    std::memcpy(raw, &size, sizeof size);
    return static_cast<unsigned char *>(raw) + kPrefix;
}

extern "C" void memFree_rel(void *block) {
    if (block != nullptr) freeRaw(prefixOf(block));
}

extern "C" uint32_t memSize_rel(void *block) {
    if (block == nullptr) return 0;
    uint32_t size;
    std::memcpy(&size, prefixOf(block), sizeof size);
    return size;
}
