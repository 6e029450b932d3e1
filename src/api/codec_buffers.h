/*
 * codec_buffers.h - the codecs on whole buffers for the C++ archive road
 * ----------------------------------------------------------------------------
 * Beside the entry forms that the C exports call (adpcm.h, dcl.h), which
 * allocate from the memory manager and show message boxes, these decode into
 * the caller's buffer and return the reason when a stream does not decode.
 * They keep no state between calls and may run on many threads at once.
 */
#ifndef DATLIB_API_CODEC_BUFFERS_H
#define DATLIB_API_CODEC_BUFFERS_H

#ifndef DATLIB_INTERNAL
#error "internal header: not for library users"
#endif

#include "datlib/archive.hpp"

#include <array>

namespace datlib {

/* Expands a "PKZP" stream into all of 'out'; CorruptStream saying what is wrong otherwise. */
Status dclExpandInto(ByteView stored, std::span<uint8_t> out);

/*
 * Expands a "PKZP" stream that must give exactly 'size' bytes into a new
 * buffer that grows with what the stream really gives and never past 'size',
 * so a size the stream cannot give costs no more memory than the bytes it does
 * give. CorruptStream as dclExpandInto(); OutOfMemory when the buffer cannot grow.
 */
Result<Bytes> dclExpandNew(ByteView stored, uint32_t size);

/*
 * False when no stream of 'packedSize' bytes can expand to 'unpackedSize'
 * bytes: a copy token is at least 22 bits long and repeats at most 518 bytes.
 */
bool dclCanExpandTo(uint64_t packedSize, uint64_t unpackedSize);

/* Decodes an "ADPC" item into all of 'out'; Truncated when its codes hold fewer bytes. */
Status adpcmDecodeInto(ByteView stored, std::span<uint8_t> out);

/* An "ADPC" item as 'size' new bytes of PCM; Truncated, before any block is made, when it holds
 * fewer. */
Result<Bytes> adpcmDecodeNew(ByteView stored, uint32_t size);

/* The PCM bytes that 'packedSize' stored bytes of "ADPC" decode to at most. */
uint64_t adpcmDecodedLimit(uint64_t packedSize);

/* Truncated when 'packedSize' stored bytes of "ADPC" cannot give 'size' PCM bytes. */
Status adpcmCheckSize(uint64_t packedSize, uint64_t size);

namespace dcl {
/*
 * The streams of 'plain' in literal modes 0 and 1 from one search, each the
 * bytes that compress() makes in that mode; parsed in parts on 'parallel'
 * when it is set and the input is large. The dictionary must be valid.
 */
Result<std::array<Bytes, 2>> compressBothModes(ByteView plain, uint32_t dictionarySize,
                                               Effort effort, const ParallelFor &parallel);
} // namespace dcl

} // namespace datlib

#endif
