/*
 * lzss.h - the LZSS stream decoder
 * ----------------------------------------------------------------------------
 * Byte-oriented LZ77 with a 4096-byte ring, a flag byte per eight tokens
 * (bit 0 first, 1 = literal) and two-byte references of 2 to 17 bytes; the
 * reference 00 00 ends the stream. The caller owns the ring, so decodes on
 * different threads may run at the same time.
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
#include <span>

namespace datlib {

inline constexpr uint32_t kLzssRingSize = 4096;

/*
 * lzssDecodeWithRing() decodes into 'out', at most out.size() bytes, with the
 * caller's kLzssRingSize bytes at 'ring' as the window (cleared first), and
 * returns the number of bytes written.
 */
uint32_t lzssDecodeWithRing(const void *storedBytes, uint32_t storedLength, std::span<uint8_t> out,
                            uint8_t *ring);

/*
 * False when no stream of 'storedLength' bytes can decode to 'size' bytes: a
 * reference takes two stored bytes and gives at most 17, a literal takes one
 * and gives one.
 */
bool lzssCanExpandTo(uint64_t storedLength, uint64_t size);

} // namespace datlib

#endif
