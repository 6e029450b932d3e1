// load_item.cpp - datLoadItem() and datUnloadItem(): an item's contents, decoded by codec
// ----------------------------------------------------------------------------
// The road of one call: check the arguments, read a temporary index when the
// caller gave none, find the entry, read its stored bytes, decode them by
// CodecId, copy the entry into the caller's record with offset 0. The
// temporary entry table and the stored bytes are owned by MemBlocks, so every
// early return frees them; the caller's record is written only once the
// result is certain. Items under codes other than "ADPC" and "PKZP" are
// handed over in the very block they were read into.

#include "abi/codec_blocks.h"
#include "abi/items.h"
#include "codecs/dcl.h"
#include "format/archive.h"
#include "memmgr/memory.h"
#include "platform/msgbox.h"

#include <cstring>
#include <utility>

namespace datlib {
namespace {

bool argumentsMissing(const char *indexPath, const char *dataPath, const char *itemName,
                      const DatIndex *index, const DatEntry *info) {
    if (indexPath == nullptr && index == nullptr) return true;
    if (dataPath == nullptr || dataPath[0] == '\0') return true;
    return itemName == nullptr || info == nullptr;
}

} // namespace

/*
 * The decoder's block, or null when it could not be allocated. The info
 * record's unpackedSize field is the decoder's running count; it gets its old
 * value back on failure so that a failed call leaves the record as it was.
 */
void *loadAdpcmItem(const DatEntry &entry, MemBlock<> stored, DatEntry *info) {
    const uint32_t saved = info->unpackedSize;
    void *decoded = nullptr;
    adpcmDecodeItem(entry.packedSize, stored.get(), &decoded, entry.unpackedSize,
                    &info->unpackedSize);
    stored.reset();
    if (decoded == nullptr) info->unpackedSize = saved;
    return decoded;
}

/*
 * The adapter's block, or null after the allocation-failure box. The stored
 * bytes are let go before the box, which holds the thread until it is closed.
 */
void *loadPkzipItem(const DatEntry &entry, MemBlock<> stored, DatEntry *) {
    void *expanded = nullptr;
    const int32_t failed =
        dclExplodeItem(stored.get(), &expanded, entry.packedSize, entry.unpackedSize);
    stored.reset();
    if (failed != 0) {
        platMessageBox("Memory Allocation Error: Unable to allocate required memory.",
                       "Decompression Error", kMbOk | kMbIconWarning);
        return nullptr;
    }
    return expanded;
}

ItemLoader itemLoaderFor(uint32_t code) {
    switch (code) {
    case kCodecPkzip:
        return loadPkzipItem;
    case kCodecAdpcm:
        return loadAdpcmItem;
    default:
        return nullptr;
    }
}

} // namespace datlib

extern "C" DATLIB_API void *DATLIB_CALL datLoadItem(const char *indexPath, const char *dataPath,
                                                    const char *itemName, const DatIndex *index,
                                                    DatEntry *info) {
    using namespace datlib;
    if (argumentsMissing(indexPath, dataPath, itemName, index, info)) return nullptr;

    CallIndex call;
    if (!call.load(indexPath, index)) return nullptr;
    const int32_t position = datLocateEntry(call.get(), itemName);
    if (position < 0) return nullptr;
    const DatEntry &entry = call.get().entries[position];

    MemBlock<> stored(static_cast<std::byte *>(datReadItemData(dataPath, &entry)));
    if (!stored) return nullptr;

    const ItemLoader load = itemLoaderFor(entry.codec);
    void *result = load != nullptr ? load(entry, std::move(stored), info) : stored.release();
    if (result == nullptr) return nullptr;

    // Copied before the temporary table goes: 'entry' lies inside it.
    std::memcpy(info, &entry, sizeof *info);
    info->offset = 0;
    return result;
}

extern "C" DATLIB_API void DATLIB_CALL datUnloadItem(void *item) {
    if (item != nullptr) memFree_rel(item);
}
