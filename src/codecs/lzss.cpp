// lzss.cpp - the LZSS stream decoder: lzssDecodeInto, lzssDecode, lzssDecodeItem
// ----------------------------------------------------------------------------
// One loop serves both forms; it decodes a group (flag byte and eight tokens)
// at a time. While at least a whole group's worst case is left on both sides
// (a flag byte and eight references in, eight 17-byte copies out) the group
// runs without limit checks; near either end the same code runs with a check
// before every byte it reads or writes, so a stream that is cut short or too
// large for its destination stops there and keeps what it decoded. A
// reference cut in half by the end of the input is dropped; one that does not
// fit the destination writes as many of its bytes as fit.
//
// A reference is copied in one move when its source neither overlaps the
// bytes it writes nor wraps the ring; otherwise byte by byte, so that an
// overlapping reference repeats the output that it has just written.
//
// The whole ring starts at zero, not only its first byte, so that a stream
// that refers to positions before writing them decodes the same every time.

#include "codecs/lzss.h"
#include "frame/memory.h"

#include <algorithm>
#include <cstring>

extern "C" {
uint8_t *lzssRing = nullptr;
}

namespace datlib {
namespace {

constexpr uint32_t kRingSize = 4096;
constexpr uint32_t kRingMask = kRingSize - 1;
constexpr uint32_t kGroupTokens = 8;
constexpr uint32_t kMaxReference = 17;
constexpr uint32_t kGroupInputMax = 1 + kGroupTokens * 2;
constexpr uint32_t kGroupOutputMax = kGroupTokens * kMaxReference;

struct Decoder {
    const uint8_t *src;
    uint32_t srcPos;
    uint32_t srcEnd;
    uint8_t *dst;
    uint32_t dstPos;
    uint32_t dstEnd;
    uint8_t *ring;
    uint32_t ringPos;

    void literal(uint8_t byte) {
        dst[dstPos++] = byte;
        ring[ringPos] = byte;
        ringPos = (ringPos + 1) & kRingMask;
    }

    void reference(uint32_t from, uint32_t length) {
        const bool apart = from >= ringPos || from + length <= ringPos;
        if (apart && from + length <= kRingSize && ringPos + length <= kRingSize) {
            std::memcpy(dst + dstPos, ring + from, length);
            std::memcpy(ring + ringPos, dst + dstPos, length);
            dstPos += length;
            ringPos = (ringPos + length) & kRingMask;
            return;
        }
        for (uint32_t i = 0; i < length; ++i) {
            literal(ring[from]);
            from = (from + 1) & kRingMask;
        }
    }

    bool roomForGroup() const {
        return srcEnd - srcPos >= kGroupInputMax && dstEnd - dstPos >= kGroupOutputMax;
    }

    /* One group; false once the stream has ended or reached a limit. */
    template <bool kChecked> bool group() {
        if constexpr (kChecked) {
            if (srcPos == srcEnd || dstPos == dstEnd) return false;
        }
        uint32_t flags = src[srcPos++];
        for (uint32_t token = 0; token < kGroupTokens; ++token, flags >>= 1) {
            if constexpr (kChecked) {
                if (dstPos == dstEnd) return false;
            }
            if (flags & 1) {
                if constexpr (kChecked) {
                    if (srcPos == srcEnd) return false;
                }
                literal(src[srcPos++]);
                continue;
            }
            if constexpr (kChecked) {
                if (srcEnd - srcPos < 2) return false;
            }
            const uint32_t a = src[srcPos];
            const uint32_t b = src[srcPos + 1];
            srcPos += 2;
            if (a == 0 && b == 0) return false; // the end marker
            uint32_t length = (a & 0x0F) + 2;
            if constexpr (kChecked) length = std::min(length, dstEnd - dstPos);
            reference(((a >> 4) << 8) | b, length);
        }
        return true;
    }

    void run() {
        for (;;) {
            const bool more = roomForGroup() ? group<false>() : group<true>();
            if (!more) return;
        }
    }
};

/*
 * Decodes 'stored' into 'capacity' bytes at 'destination' and sets *written
 * to the number written. False, with nothing written, when the ring cannot
 * be had.
 */
bool decode(const void *stored, uint32_t storedLength, void *destination, uint32_t capacity,
            uint32_t *written) {
    *written = 0;
    MemBlock<uint8_t> ring = memAllocBlock<uint8_t>(kRingSize);
    if (!ring) return false;
    std::memset(ring.get(), 0, kRingSize);
    lzssRing = ring.get();

    Decoder decoder{static_cast<const uint8_t *>(stored),
                    0,
                    storedLength,
                    static_cast<uint8_t *>(destination),
                    0,
                    capacity,
                    ring.get(),
                    1};
    decoder.run();

    ring.reset();
    lzssRing = nullptr;
    *written = decoder.dstPos;
    return true;
}

} // namespace
} // namespace datlib

extern "C" void *lzssDecodeInto(const void *storedBytes, void *destination, uint32_t storedLength,
                                int32_t *count) {
    const uint32_t capacity = *count > 0 ? static_cast<uint32_t>(*count) : 0;
    uint32_t written;
    datlib::decode(storedBytes, storedLength, destination, capacity, &written);
    *count = static_cast<int32_t>(written); // never above the capacity
    return destination;
}

extern "C" void *lzssDecode(const void *storedBytes, uint32_t storedLength, uint32_t *size) {
    datlib::MemBlock<> block = datlib::memAllocBlock(*size);
    uint32_t decoded = 0;
    const bool done =
        block && datlib::decode(storedBytes, storedLength, block.get(), *size, &decoded);
    *size = decoded;
    return done ? block.release() : nullptr;
}

extern "C" void *lzssDecodeItem(uint32_t storedLength, const void *storedBytes, void **result,
                                uint32_t *size) {
    *result = lzssDecode(storedBytes, storedLength, size);
    return *result;
}
