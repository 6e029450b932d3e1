/*
 * codec_table.h - the codec table: each CodecId with its name, decoders and encoder
 * ----------------------------------------------------------------------------
 * The one place that knows what each code means. datLoadItem() dispatches on
 * 'load', codecNameFromId() and codecNameFromIndex() read 'info.name', the
 * C++ road decodes with 'check' and 'decode' or 'decodeNew' and encodes with 'encode'.
 */
#ifndef DATLIB_FORMAT_CODEC_TABLE_H
#define DATLIB_FORMAT_CODEC_TABLE_H

#ifndef DATLIB_INTERNAL
#error "internal header: not for library users"
#endif

#include "datlib.h"
#include "datlib/archive.hpp"
#include "memmgr/memory.h"

namespace datlib {

/* datLoadItem's decoding: takes the stored-bytes block, returns the host's block or null. */
using ItemLoader = void *(*)(const DatEntry &entry, MemBlock<> stored, DatEntry *info);

struct CodecSlot {
    CodecInfo info;
    ItemLoader load; // null: the stored bytes are the item
    /* Before anything is allocated: can 'packedSize' stored bytes give 'unpackedSize'? */
    Status (*check)(uint64_t packedSize, uint64_t unpackedSize);
    /* Decodes into all of 'out' (unpackedSize bytes). */
    Status (*decode)(ByteView stored, std::span<uint8_t> out);
    /* Decodes into a new buffer of 'size' bytes, made no larger than what 'stored' can give. */
    Result<Bytes> (*decodeNew)(ByteView stored, uint32_t size);
    /* The stored form of 'plain'. */
    Result<EncodedItem> (*encode)(ByteView plain, const PkzpOptions &options);
};

/* The eight slots, in slot order; the last closes the table (code 0, no name). */
std::span<const CodecSlot> codecSlots();

/* The first slot whose code is 'code', or null. */
const CodecSlot *codecSlotFor(uint32_t code);

} // namespace datlib

#endif
