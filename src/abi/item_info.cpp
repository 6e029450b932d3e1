// item_info.cpp - datGetItemInfo(): an item's directory entry by name

#include "format/archive.h"

#include <cstring>

namespace datlib {

/*
 * Position of 'itemName' in 'index'; -1 when absent. The confirming
 * comparison would compare the very names that datFindEntry() has just found
 * equal, so its answer is known.
 */
int32_t datLocateEntry(const DatIndex &index, const char *itemName) {
    return datFindEntry(index.entries, index.entryCount, itemName);
}

} // namespace datlib

extern "C" int32_t datGetItemInfo(const char *indexPath, const char *dataPath, const char *itemName,
                                  const DatIndex *index, DatEntry *info) {
    using namespace datlib;
    if (indexPath == nullptr && index == nullptr) return 0;
    if (dataPath == nullptr || dataPath[0] == '\0' || itemName == nullptr) return 0;

    CallIndex call;
    if (!call.load(indexPath, index)) return 0;
    const int32_t i = datLocateEntry(call.get(), itemName);
    if (i < 0) return 0;
    if (info != nullptr) std::memcpy(info, &call.get().entries[i], sizeof *info);
    return 1;
}
