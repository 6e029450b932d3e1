// fuzz_memory.cpp - memAlloc_rel, memFree_rel and memSize_rel for the fuzz
// targets: plain malloc behind a size prefix, so that the sanitizer sees every
// block at its exact size and flags any access past its end
// ----------------------------------------------------------------------------

#include "frame/memory.h"

#include <cstdlib>
#include <cstring>

namespace {
constexpr std::size_t kPrefix = 16;
} // namespace

extern "C" void *memAlloc_rel(uint32_t size, uint32_t /*flags*/) {
    auto *raw = static_cast<unsigned char *>(std::malloc(kPrefix + size));
    if (raw == nullptr) return nullptr;
    std::memcpy(raw, &size, sizeof size);
    std::memset(raw + kPrefix, 0xA5, size); // nobody may rely on zeros
    return raw + kPrefix;
}

extern "C" void memFree_rel(void *block) {
    if (block != nullptr) std::free(static_cast<unsigned char *>(block) - kPrefix);
}

extern "C" uint32_t memSize_rel(void *block) {
    uint32_t size;
    std::memcpy(&size, static_cast<unsigned char *>(block) - kPrefix, sizeof size);
    return size;
}
