// read_item_data.cpp - datReadItemData(): one item's stored bytes, one positioned read
// ----------------------------------------------------------------------------
// The block is exactly packedSize bytes and is filled by a single read. What
// the file does not hold (an item that runs past the end of a truncated data
// file, or a read that fails) is cleared to zero, so the caller never sees
// bytes that nothing wrote. A negative offset cannot name a position in the
// file and is refused before anything is opened or allocated.

#include "items/items.h"

#include "archive/archive.h"
#include "frame/memory.h"

#include <cstring>

extern "C" void *datReadItemData(const char *dataPath, const DatEntry *entry) {
    using namespace datlib;
    if (entry == nullptr || entry->offset < 0) return nullptr;

    const DatFileHandle file = datOpenFile(dataPath, kGenericRead, kOpenExisting);
    if (file == kInvalidFileHandle) return nullptr;
    FileCloser closer(file);

    const uint32_t size = entry->packedSize;
    auto *block = static_cast<unsigned char *>(memAlloc(size));
    if (block == nullptr) return nullptr;

    // A failed read gives nothing rather than the wrong bytes.
    int64_t got = platFileReadAt(file, entry->offset, block, size);
    if (got < 0) got = 0;
    const auto filled = static_cast<uint32_t>(got);
    if (filled < size) std::memset(block + filled, 0, size - filled);
    return block;
}
