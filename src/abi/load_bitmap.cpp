// load_bitmap.cpp - datLoadBitmap(): an item as a packed DIB when it is a BMP file image
// ----------------------------------------------------------------------------
// Only the loaded contents decide: whatever begins with "BM" is converted and
// the loaded item freed, whatever else comes back as the very block that
// datLoadItem() returned. An item too short to hold the signature is not a
// BMP.

#include "abi/codec_blocks.h"
#include "datlib.h"
#include "memmgr/memory.h"

#include <cstdint>

namespace {

constexpr uint16_t kBmpSignature = 0x4D42; // "BM"

bool startsWithSignature(void *item) {
    if (memSize_rel(item) < sizeof kBmpSignature) return false;
    const auto *bytes = static_cast<const unsigned char *>(item);
    return uint16_t(bytes[0] | bytes[1] << 8) == kBmpSignature;
}

} // namespace

extern "C" DATLIB_API void *DATLIB_CALL datLoadBitmap(const char *indexPath, const char *dataPath,
                                                      const char *itemName, const DatIndex *index,
                                                      DatEntry *info) {
    void *item = datLoadItem(indexPath, dataPath, itemName, index, info);
    if (item == nullptr || !startsWithSignature(item)) return item;
    void *dib = datlib::bmpToDib(item);
    datUnloadItem(item);
    return dib;
}
