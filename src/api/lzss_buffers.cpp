// lzss_buffers.cpp - "LZSS" items on whole buffers: lzss::decode
// ----------------------------------------------------------------------------
// The host hands "LZSS" items over stored; this is the decode that tools offer
// beside it, with the entry's size held against what the stream can give
// before any buffer is made.

#include "api/errors.h"
#include "codecs/lzss.h"
#include "datlib/archive.hpp"
#include "memmgr/memory.h"

#include <cstdint>
#include <string>

namespace datlib::lzss {

Result<Bytes> decode(ByteView stored, std::uint32_t size) {
    // A lying size is refused before the block is made, so that it cannot cost gigabytes.
    if (!lzssCanExpandTo(stored.size(), size))
        return makeErrorU8(ErrorKind::CorruptStream, {}, {},
                           "corrupt LZSS stream: " + std::to_string(stored.size()) +
                               " bytes cannot expand to " + std::to_string(size));
    // The decoder counts in 32-bit signed integers.
    if (size > static_cast<std::uint32_t>(INT32_MAX))
        return makeErrorU8(ErrorKind::InvalidArgument, {}, {},
                           "LZSS item of " + std::to_string(size) +
                               " bytes: too large to decode (at most 2 GiB)");
    Bytes out;
    if (!tryResize(out, size)) return outOfMemory({});
    // The ring is a memory-manager block, as in the host's decode; without it nothing is decoded.
    MemBlock<std::uint8_t> ring = memAllocBlock<std::uint8_t>(kLzssRingSize);
    const std::uint32_t count =
        ring ? lzssDecodeWithRing(stored.data(), static_cast<std::uint32_t>(stored.size()), out,
                                  ring.get())
             : 0;
    if (static_cast<std::uint32_t>(count) != size)
        return makeErrorU8(ErrorKind::CorruptStream, {}, {},
                           "LZSS stream gives " + std::to_string(count) +
                               " bytes, the entry says " + std::to_string(size));
    return out;
}

} // namespace datlib::lzss
