/*
 * lzss.h - the LZSS stream decoder
 * ----------------------------------------------------------------------------
 * Byte-oriented LZ77 with a 4096-byte ring, a flag byte per eight tokens
 * (bit 0 first, 1 = literal) and two-byte references of 2 to 17 bytes; the
 * reference 00 00 ends the stream. The ring's address lives in lzssRing, one
 * per thread, for the length of a call, so decodes on different threads may
 * run at the same time.
 *
 * Bounds: the decoders never read past the stored length nor write past the
 * destination. A stream that reaches either limit before its end marker stops
 * there and keeps what it decoded; a token cut by the end of the input is not
 * decoded, a reference cut by the end of the destination writes what fits.
 * Bytes of the destination past the count are left as they were.
 */
#ifndef DATLIB_CODECS_LZSS_H
#define DATLIB_CODECS_LZSS_H

#ifndef DATLIB_INTERNAL
#error "internal header: not for library users"
#endif

#include <cstdint>

namespace datlib {

extern constinit thread_local uint8_t *lzssRing;

/*
 * lzssDecodeInto() decodes into 'destination'. On entry *count is the
 * destination's capacity in bytes, on return the number of bytes written.
 * Returns 'destination'; when the ring cannot be allocated, *count is 0.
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
 * False when no stream of 'storedLength' bytes can decode to 'size' bytes: a
 * reference takes two stored bytes and gives at most 17, a literal takes one
 * and gives one.
 */
bool lzssCanExpandTo(uint64_t storedLength, uint64_t size);

} // namespace datlib

#endif
