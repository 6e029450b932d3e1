// memmgr.cpp - the project's stand-in for the memory-manager library
// ----------------------------------------------------------------------------
// A shared library of its own, loaded beside datlib. Each block carries its
// requested size in a 16-byte prefix, so memSize_rel() reports exactly what
// was asked for.
//
// Flags: bit 0x40 asks for a zero-filled block. Bit 0x02 asks for a movable
// block in the original manager; blocks here never move, so the bit is
// accepted and has no effect. Other bits are ignored.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

#if defined(_WIN32)
#define MEMMGR_API extern "C" __declspec(dllexport)
#else
#define MEMMGR_API extern "C" __attribute__((visibility("default")))
#endif

namespace {
constexpr uint32_t kZeroFill = 0x40;
constexpr std::size_t kPrefix = 16; // keeps the user block 16-byte aligned

unsigned char *prefixOf(void *block) {
    return static_cast<unsigned char *>(block) - kPrefix;
}
} // namespace

MEMMGR_API void *memAlloc_rel(uint32_t size, uint32_t flags) {
    // Where size_t is 32 bits wide the prefix would wrap the total of a size near 4 GiB.
    if (size > std::numeric_limits<std::size_t>::max() - kPrefix) return nullptr;
    void *raw = (flags & kZeroFill) ? std::calloc(1, kPrefix + size) : std::malloc(kPrefix + size);
    if (raw == nullptr) return nullptr;
    std::memcpy(raw, &size, sizeof size);
    return static_cast<unsigned char *>(raw) + kPrefix;
}

MEMMGR_API void memFree_rel(void *block) {
    if (block != nullptr) std::free(prefixOf(block));
}

MEMMGR_API uint32_t memSize_rel(void *block) {
    if (block == nullptr) return 0;
    uint32_t size;
    std::memcpy(&size, prefixOf(block), sizeof size);
    return size;
}
