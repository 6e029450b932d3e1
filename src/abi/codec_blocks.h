/*
 * codec_blocks.h - the codecs in the host's forms: memory-manager blocks in and out
 * ----------------------------------------------------------------------------
 * Each routine wraps a buffer core of src/codecs and takes its blocks from
 * memAlloc_rel(); a null return has allocated nothing that outlives the call.
 */
#ifndef DATLIB_ABI_CODEC_BLOCKS_H
#define DATLIB_ABI_CODEC_BLOCKS_H

#ifndef DATLIB_INTERNAL
#error "internal header: not for library users"
#endif

#include <cstdint>

namespace datlib {

/*
 * adpcmDecode() decodes one stored item into a new block of unpackedSize +
 * 4008 bytes and sets *count to the PCM bytes written; the rest of the block
 * is zero. Returns null with *count 0, before the coder's scratch is touched,
 * when the block cannot be allocated or its size would not fit 32 bits.
 */
void *adpcmDecode(const void *storedBytes, uint32_t packedSize, uint32_t unpackedSize,
                  uint32_t *count);

/* adpcmDecode() in the entry form: the block is stored through 'result' and returned. */
void *adpcmDecodeItem(uint32_t packedSize, const void *storedBytes, void **result,
                      uint32_t unpackedSize, uint32_t *count);

/*
 * adpcmEncode() encodes 'length' bytes of 16-bit PCM into a new block of
 * length / 4 + 2008 bytes and sets *count to the code bytes written. Returns
 * null with *count 0 when the block cannot be allocated.
 */
void *adpcmEncode(const void *pcm, uint32_t length, uint32_t *count);

/* adpcmEncode() in the entry form: the block is stored through 'result' and returned. */
void *adpcmEncodeItem(uint32_t length, const void *pcm, void **result, uint32_t *count);

/* The ring of the calling thread's LZSS decode, while one runs; null otherwise. */
extern constinit thread_local uint8_t *lzssRing;

/*
 * lzssDecodeInto() decodes into 'destination' with a ring block of its own.
 * On entry *count is the destination's capacity in bytes, on return the
 * number of bytes written. Returns 'destination'; when the ring cannot be
 * allocated, *count is 0.
 */
void *lzssDecodeInto(const void *storedBytes, void *destination, uint32_t storedLength,
                     int32_t *count);

/*
 * lzssDecode() decodes into a new block of *size bytes and sets *size to the
 * bytes decoded. Returns the block, or null (nothing allocated) when the
 * block or the ring cannot be allocated.
 */
void *lzssDecode(const void *storedBytes, uint32_t storedLength, uint32_t *size);

/* lzssDecode() in the entry form: the block is stored through 'result' and returned. */
void *lzssDecodeItem(uint32_t storedLength, const void *storedBytes, void **result, uint32_t *size);

/*
 * bmpToDib() converts the BMP file image in the memory-manager block
 * 'fileImage' (its size from memSize_rel) into a new packed DIB, by the
 * header's choice of path (bmpDibSizeOf). 'fileImage' is neither changed nor
 * freed. Returns null when the image is refused or memory runs out.
 */
void *bmpToDib(const void *fileImage);

/*
 * bmpDibSize() is the size of the DIB that bmpToDib() makes of 'fileImage',
 * or 0 when it refuses the image, found without taking a block: so a null
 * from bmpToDib() can be told apart as a refusal or a failed allocation.
 */
uint32_t bmpDibSize(const void *fileImage);

/* bmpToDib() on one path alone: DibPath::General and DibPath::EightBit. */
void *bmpToDibGeneral(const void *fileImage);
void *bmpToDib8Bit(const void *fileImage);

} // namespace datlib

#endif
