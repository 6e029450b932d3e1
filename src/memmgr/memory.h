/*
 * memory.h - the memory-manager library as the archive library sees it
 * ----------------------------------------------------------------------------
 * Every block that the library keeps or hands to the host comes from
 * memAlloc_rel() and goes back through memFree_rel(). The three functions live
 * in a separate library (memmgr, or a host's or test's own); datlib_core only
 * declares them. The declarations carry no dllimport, so that calls reach
 * memmgr.dll through its import library and a test program can define the
 * three itself.
 */
#ifndef DATLIB_MEMMGR_MEMORY_H
#define DATLIB_MEMMGR_MEMORY_H

#ifndef DATLIB_INTERNAL
#error "internal header: not for library users"
#endif

#include "datlib/memmgr.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace datlib {

/* The flags of every allocation: 0x40 zero-fill | 0x02 movable (see memmgr.cpp). */
inline constexpr uint32_t kMemFlags = 66;

inline void *memAlloc(uint32_t size) {
    return memAlloc_rel(size, kMemFlags);
}

struct MemFree {
    void operator()(void *block) const noexcept {
        if (block != nullptr) memFree_rel(block);
    }
};

/* Owns one block until release(); frees it on every early return. */
template <typename T = std::byte> using MemBlock = std::unique_ptr<T, MemFree>;

template <typename T = std::byte> MemBlock<T> memAllocBlock(uint32_t size) {
    return MemBlock<T>(static_cast<T *>(memAlloc(size)));
}

} // namespace datlib

#endif
