// lzss.cpp - the LZSS stream decoder: lzssDecodeWithRing
// ----------------------------------------------------------------------------
// Output byte k sits at ring position (k + 1) mod 4096, so once 4096 bytes
// are out, every ring byte is also a byte of the destination and a
// reference is a plain copy from 1 to 4096 bytes back in the output.
//
// Two ways to decode a group (a flag byte and its eight tokens):
//
// - Checked: from the ring, with a limit check before every byte read or
//   written. A stream that reaches the end of its input or of its
//   destination stops there and keeps what it decoded; a reference cut in
//   half by the end of the input is dropped, one that does not fit the
//   destination writes as many of its bytes as fit.
// - Fast: from the destination, no checks, and every token copied as one
//   16-byte move (a 17-byte reference adds a byte; a reference that overlaps
//   its own output goes byte by byte). A move writes up to 15 bytes past the
//   token; the next tokens overwrite them. Used only where a group's worst
//   case fits both limits and no end marker can be near: the nearest pair of
//   zero bytes in the input (every end marker is one) or the input's end lies
//   at least kFastRunOut bytes past the group, so that enough tokens follow,
//   each writing a byte, to overwrite them before the stream can stop. No
//   stray byte outlives the call, and none is ever written past the
//   destination.
//
// The ring is brought up to date from the destination whenever the checked
// way takes over, so it always holds what the stream has written. It starts
// all zero, not only its first byte, so that a stream that refers to
// positions before writing them decodes the same every time.

#include "codecs/lzss.h"

#include <algorithm>
#include <cstring>
#include <span>

namespace datlib {

namespace {

constexpr uint32_t kRingSize = kLzssRingSize;
constexpr uint32_t kRingMask = kRingSize - 1;
constexpr uint32_t kGroupTokens = 8;
constexpr uint32_t kMaxReference = 17;
constexpr uint32_t kMove = 16;
// A fast group's own bytes: a flag byte and eight references. A literal's
// move reads up to 15 bytes past them, inside the run-out.
constexpr uint32_t kFastInput = 1 + kGroupTokens * 2;
// Its output: eight 17-byte references, with room for the last move.
constexpr uint32_t kFastOutput = kGroupTokens * kMaxReference + kMove;
// Input that must follow a fast group before a zero pair or the input's end:
// at least 21 more tokens, so at least 20 more bytes written (more than a
// move's 15 stray bytes) before the stream can stop.
constexpr uint32_t kFastRunOut = 48;

inline uint32_t ringPosOf(uint32_t outputPos) {
    return (outputPos + 1) & kRingMask;
}

/*
 * Copies 1 to 17 bytes between blocks that do not overlap, in a few
 * fixed-size moves (a reference cut short by the destination can be 1).
 */
inline void copyShort(uint8_t *to, const uint8_t *from, uint32_t n) {
    if (n >= 8) {
        std::memcpy(to, from, 8);
        if (n > 16) std::memcpy(to + 8, from + 8, 8);
        std::memcpy(to + n - 8, from + n - 8, 8);
    } else if (n >= 4) {
        std::memcpy(to, from, 4);
        std::memcpy(to + n - 4, from + n - 4, 4);
    } else if (n >= 2) {
        std::memcpy(to, from, 2);
        std::memcpy(to + n - 2, from + n - 2, 2);
    } else {
        *to = *from;
    }
}

/* 16 bytes through a temporary, so 'from' may overlap the bytes being written. */
inline void move16(uint8_t *to, const uint8_t *from) {
    uint8_t bytes[kMove];
    std::memcpy(bytes, from, kMove);
    std::memcpy(to, bytes, kMove);
}

/*
 * Writes 'length' bytes of the ring from position 'from' to 'out' and into
 * the ring at 'ringPos'.
 */
inline void copyFromRing(uint8_t *out, uint8_t *ring, uint32_t from, uint32_t ringPos,
                         uint32_t length) {
    const bool apart = from >= ringPos || from + length <= ringPos;
    if (apart && from + length <= kRingSize && ringPos + length <= kRingSize) {
        copyShort(out, ring + from, length);
        copyShort(ring + ringPos, out, length);
        return;
    }
    for (uint32_t i = 0; i < length; ++i) {
        const uint8_t byte = ring[from];
        out[i] = byte;
        ring[ringPos] = byte;
        from = (from + 1) & kRingMask;
        ringPos = (ringPos + 1) & kRingMask;
    }
}

struct Stream {
    const uint8_t *src;
    uint32_t srcEnd;
    uint8_t *dst;
    uint32_t dstEnd;
    uint8_t *ring;
};

struct Cursor {
    uint32_t srcPos;
    uint32_t dstPos;
    bool more; // false once the stream has ended or reached a limit
};

/* One group, the checked way. The positions live in locals so that no byte store can alias them. */
Cursor checkedGroup(const Stream &s, Cursor c) {
    const uint8_t *const src = s.src;
    uint8_t *const dst = s.dst;
    uint8_t *const ring = s.ring;
    const uint32_t srcEnd = s.srcEnd;
    const uint32_t dstEnd = s.dstEnd;
    uint32_t srcPos = c.srcPos;
    uint32_t dstPos = c.dstPos;
    const auto stop = [&] { return Cursor{srcPos, dstPos, false}; };

    if (srcPos == srcEnd || dstPos == dstEnd) return stop();
    uint32_t flags = src[srcPos++];
    for (uint32_t token = 0; token < kGroupTokens; ++token, flags >>= 1) {
        if (dstPos == dstEnd) return stop();
        if (flags & 1) {
            if (srcPos == srcEnd) return stop();
            const uint8_t byte = src[srcPos++];
            ring[ringPosOf(dstPos)] = byte;
            dst[dstPos++] = byte;
            continue;
        }
        if (srcEnd - srcPos < 2) return stop();
        const uint32_t a = src[srcPos];
        const uint32_t b = src[srcPos + 1];
        srcPos += 2;
        if (a == 0 && b == 0) return stop(); // the end marker
        const uint32_t length = std::min((a & 0x0F) + 2, dstEnd - dstPos);
        copyFromRing(dst + dstPos, ring, ((a >> 4) << 8) | b, ringPosOf(dstPos), length);
        dstPos += length;
    }
    return Cursor{srcPos, dstPos, true};
}

/* One group, the fast way: needs 4096 bytes of output behind it and room on both sides. */
Cursor fastGroup(const Stream &s, Cursor c) {
    const uint8_t *const src = s.src;
    uint8_t *const dst = s.dst;
    uint32_t srcPos = c.srcPos;
    uint32_t dstPos = c.dstPos;

    uint32_t flags = src[srcPos++];
    for (uint32_t token = 0; token < kGroupTokens; ++token, flags >>= 1) {
        const uint32_t literal = flags & 1;
        const uint32_t a = src[srcPos];
        const uint32_t b = src[srcPos + 1];
        // One test, no branch on the flag: the end marker is a reference 00 00.
        if ((a | b | literal) == 0) return Cursor{srcPos + 2, dstPos, false};
        // Literal and reference take the same path, chosen by arithmetic and
        // a table rather than a branch on the flag, which is unpredictable.
        const uint32_t referenceMask = literal - 1;
        const uint32_t length = 1 + (((a & 0x0F) + 1) & referenceMask);
        // 1 to 4096 bytes back; for a literal the value is not used.
        const uint32_t distance = ((dstPos - (((a >> 4) << 8) | b)) & kRingMask) + 1;
        uint8_t *const to = dst + dstPos;
        const uint8_t *const sources[2] = {to - distance, src + srcPos};
        const uint8_t *const from = sources[literal];
        if (distance < length) { // overlaps its own output; never a literal (length 1)
            for (uint32_t i = 0; i < length; ++i)
                to[i] = from[i];
        } else {
            move16(to, from);
            if (length > kMove) to[kMove] = from[kMove];
        }
        srcPos += 2 - literal;
        dstPos += length;
    }
    return Cursor{srcPos, dstPos, true};
}

/* The first pair of zero bytes at or after 'from', or 'end'. */
uint32_t nextZeroPair(const uint8_t *src, uint32_t from, uint32_t end) {
    while (end - from >= 2) {
        const void *zero = std::memchr(src + from, 0, end - from - 1);
        if (zero == nullptr) break;
        const auto at = static_cast<uint32_t>(static_cast<const uint8_t *>(zero) - src);
        if (src[at + 1] == 0) return at;
        from = at + 2;
    }
    return end;
}

/* Writes output bytes [from, to) into their ring positions. */
void syncRing(const Stream &s, uint32_t from, uint32_t to) {
    if (to - from > kRingSize) from = to - kRingSize;
    while (from < to) {
        const uint32_t pos = ringPosOf(from);
        const uint32_t n = std::min(to - from, kRingSize - pos);
        std::memcpy(s.ring + pos, s.dst + from, n);
        from += n;
    }
}

/* Runs groups to the end marker or a limit; returns the bytes written. */
uint32_t run(const Stream &s) {
    Cursor c{0, 0, true};
    uint32_t zeroPair = nextZeroPair(s.src, 0, s.srcEnd);
    uint32_t ringDone = 0; // output below this is in the ring
    while (c.more) {
        if (zeroPair < c.srcPos) zeroPair = nextZeroPair(s.src, c.srcPos, s.srcEnd);
        const bool fast = c.dstPos >= kRingSize && s.dstEnd - c.dstPos >= kFastOutput &&
                          zeroPair - c.srcPos >= kFastInput + kFastRunOut;
        if (fast) {
            c = fastGroup(s, c);
            continue;
        }
        syncRing(s, ringDone, c.dstPos);
        c = checkedGroup(s, c);
        ringDone = c.dstPos;
    }
    return c.dstPos;
}

} // namespace

bool lzssCanExpandTo(uint64_t storedLength, uint64_t size) {
    return size <= kMaxReference * storedLength / 2;
}

uint32_t lzssDecodeWithRing(const void *storedBytes, uint32_t storedLength, std::span<uint8_t> out,
                            uint8_t *ring) {
    std::memset(ring, 0, kRingSize);
    const auto capacity = static_cast<uint32_t>(std::min<std::size_t>(out.size(), UINT32_MAX));
    const Stream stream{static_cast<const uint8_t *>(storedBytes), storedLength, out.data(),
                        capacity, ring};
    return run(stream);
}

} // namespace datlib
