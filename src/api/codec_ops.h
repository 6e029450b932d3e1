/*
 * codec_ops.h - the C++ API's codecs: each decoded or encoded CodecId with its routines
 * ----------------------------------------------------------------------------
 * Archive::read(), readInto(), decode() and encode() dispatch here; the names
 * and what each code reads as are the codec table's (src/format), and the C
 * exports decode through their own loaders (src/abi).
 */
#ifndef DATLIB_API_CODEC_OPS_H
#define DATLIB_API_CODEC_OPS_H

#ifndef DATLIB_INTERNAL
#error "internal header: not for library users"
#endif

#include "datlib/archive.hpp"

namespace datlib {

struct CodecOps {
    uint32_t code;
    /* Before anything is allocated: can 'packedSize' stored bytes give 'unpackedSize'? */
    Status (*check)(uint64_t packedSize, uint64_t unpackedSize);
    /* Decodes into all of 'out' (unpackedSize bytes). */
    Status (*decode)(ByteView stored, std::span<uint8_t> out);
    /* Decodes into a new buffer of 'size' bytes, made no larger than what 'stored' can give. */
    Result<Bytes> (*decodeNew)(ByteView stored, uint32_t size);
    /* The stored form of 'plain'. */
    Result<EncodedItem> (*encode)(ByteView plain, const PkzpOptions &options);
};

/* The routines for 'code', or null when the API neither decodes nor encodes it. */
const CodecOps *codecOpsFor(uint32_t code);

} // namespace datlib

#endif
