// read_item_data.cpp - datReadItemData(): one item's stored bytes, one positioned read
// ----------------------------------------------------------------------------
// The block is exactly packedSize bytes and is filled by a single read. What
// the file does not hold (an item that runs past the end of a truncated data
// file, or a read that fails) is cleared to zero, so the caller never sees
// bytes that nothing wrote. A negative offset cannot name a position in the
// file and is refused before anything is opened or allocated.
//
// Only a regular file serves as the data file, but on POSIX the test is a
// fifth system call beside open, flock, pread and close, on every load. So it
// waits for a read that comes up short (FileCheck::AfterShortRead): whatever
// it would refuse fails to read or reads short, and a regular file that
// delivers every byte needs no test. A refused file gives null, as a refused
// open does, once the block it took is freed again.

#include "abi/items.h"

#include "format/archive.h"
#include "memmgr/memory.h"

#include <cstring>

namespace datlib {

void *datReadItemData(const char *dataPath, const DatEntry *entry) {
    using namespace datlib;
    if (entry == nullptr || entry->offset < 0) return nullptr;

    const DatFileHandle file = datOpenFileCheckAfterRead(dataPath, kGenericRead, kOpenExisting);
    if (file == kInvalidFileHandle) return nullptr;
    FileCloser closer(file);

    const uint32_t size = entry->packedSize;
    MemBlock<unsigned char> block(static_cast<unsigned char *>(memAlloc(size)));
    if (!block) return nullptr;

    const int64_t got = platFileReadAt(file, entry->offset, block.get(), size);
    // An empty item reads nothing from a directory either, so it meets the test too.
    if (size == 0 || got < size) {
        if (!platFileAcceptable(file)) return nullptr;
        // A failed read gives nothing rather than the wrong bytes.
        const auto filled = static_cast<uint32_t>(got < 0 ? 0 : got);
        std::memset(block.get() + filled, 0, size - filled);
    }
    return block.release();
}

} // namespace datlib
