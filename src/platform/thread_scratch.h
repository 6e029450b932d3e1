/*
 * thread_scratch.h - buffers that each thread keeps from one call to the next
 * ----------------------------------------------------------------------------
 * The codecs' work areas and the reader's buffer for stored bytes are made
 * once per thread and freed when the thread ends. A thread_local object with
 * a destructor cannot hold them on Windows: MinGW destroys such objects after
 * the emulated TLS block that holds them is freed, which corrupts the heap as
 * each thread ends. The Win32 backend hangs them from a fiber-local slot whose
 * callback needs nothing but the slot's value; the POSIX one is thread_local.
 */
#ifndef DATLIB_PLATFORM_THREAD_SCRATCH_H
#define DATLIB_PLATFORM_THREAD_SCRATCH_H

#ifndef DATLIB_INTERNAL
#error "internal header: not for library users"
#endif

#include <cstddef>
#include <cstdint>
#include <vector>

namespace datlib {

enum class ScratchSlot : std::size_t { ExplodeWork, ImplodeWork, StoredBytes, Count };

/* The calling thread's buffer for 'slot': empty at first, kept as the caller leaves it. */
std::vector<uint8_t> &platThreadScratch(ScratchSlot slot);

} // namespace datlib

#endif
