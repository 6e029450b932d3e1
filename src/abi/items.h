/*
 * items.h - the item loader (internal routines beside datLoadItem)
 */
#ifndef DATLIB_ABI_ITEMS_H
#define DATLIB_ABI_ITEMS_H

#ifndef DATLIB_INTERNAL
#error "internal header: not for library users"
#endif

#include "datlib.h"

namespace datlib {

/*
 * datReadItemData() reads the 'entry->packedSize' stored bytes of an item
 * from 'dataPath' at 'entry->offset' into a new block, with one positioned
 * read. Bytes that the file does not hold are zero. Returns null when 'entry'
 * is null, the offset is negative, the file cannot be opened or is not a
 * regular file, or the block cannot be allocated.
 */
void *datReadItemData(const char *dataPath, const DatEntry *entry);

} // namespace datlib

#include "memmgr/memory.h"

namespace datlib {

/* datLoadItem's decoding: takes the stored-bytes block, returns the host's block or null. */
using ItemLoader = void *(*)(const DatEntry &entry, MemBlock<> stored, DatEntry *info);

/* The loader for 'code'; null for every code the codec table does not mark as decoded. */
ItemLoader itemLoaderFor(uint32_t code);

/*
 * datLoadItem's decoders: each takes the
 * stored-bytes block and returns the host's block, or null after any message.
 * loadAdpcmItem() uses the info record's unpackedSize field as the decoder's
 * running count and gives it its old value back on failure.
 */
void *loadAdpcmItem(const DatEntry &entry, MemBlock<> stored, DatEntry *info);
void *loadPkzipItem(const DatEntry &entry, MemBlock<> stored, DatEntry *info);

} // namespace datlib

#endif
