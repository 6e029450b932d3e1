// dcl_buffers.cpp - "PKZP" streams on whole buffers: dcl::compress, dcl::expand
// ----------------------------------------------------------------------------
// The engine's work areas are per thread; output goes to a growing buffer
// (compress) or the caller's own (expand), so nothing here touches the memory
// manager or shows a message.

#include "api/codec_buffers.h"
#include "api/errors.h"
#include "codecs/dcl.h"
#include "platform/thread_scratch.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <new>

namespace datlib {
namespace {

constexpr uint32_t kMinCopyBits = 22; // flag, the longest length's code and extra bits, a distance
constexpr uint32_t kMaxCopyLength = 518;
// Parts of a parallel compress: large enough that the dictionary's bytes
// each part re-reads in front of it cost little, small enough to spread.
constexpr std::size_t kSegment = 8 * kDclSegmentGrain;

struct CompressIo {
    ByteView in;
    std::size_t pos = 0;
    Bytes *out = nullptr;
    bool outOfMemory = false;
};

/* Hands the engine up to 'size' bytes of 'in' from 'pos' on. */
uint32_t deliver(ByteView in, std::size_t &pos, char *buffer, uint32_t size) {
    const std::size_t left = in.size() - pos;
    const std::size_t n = left < size ? left : size;
    if (n != 0) std::memcpy(buffer, in.data() + pos, n);
    pos += n;
    return static_cast<uint32_t>(n);
}

uint32_t compressRead(char *buffer, uint32_t *size, void *param) {
    auto &io = *static_cast<CompressIo *>(param);
    return deliver(io.in, io.pos, buffer, *size);
}

void compressWrite(char *buffer, uint32_t *size, void *param) {
    auto &io = *static_cast<CompressIo *>(param);
    if (io.outOfMemory) return;
    try {
        io.out->insert(io.out->end(), buffer, buffer + *size);
    } catch (const std::bad_alloc &) {
        io.outOfMemory = true;
    }
}

// The output block of an expand: first four times the stream, which holds the whole output of
// most items, so that a size the stream does not give costs no more than that. Past it the
// block grows eightfold, never beyond the size wanted. An item of runs (a 67 MB bitmap from a
// 0.4 MB stream) then takes two moves and reads as fast as into a block of its size; doubling
// took five moves, twice the time, and held 1.5 times the item's size at its peak.
constexpr uint64_t kFirstGuessRatio = 4;
constexpr uint64_t kFirstGuessMin = 4096;
constexpr uint64_t kGrowth = 8;
// An item that claims at most this much is expanded into a block of its size at once, as
// fast as the engine writes: a hostile claim that small costs no more than the claim.
constexpr uint64_t kWholeUpFront = 1 << 20;

struct ExpandIo {
    ByteView in;
    std::size_t pos = 0;
    Bytes *out = nullptr;
    std::size_t limit = 0; // the size the stream must give: the buffer never grows past it
    uint64_t written = 0;  // every byte the engine handed over, past the limit too
    bool outOfMemory = false;
};

uint32_t expandRead(char *buffer, uint32_t *size, void *param) {
    auto &io = *static_cast<ExpandIo *>(param);
    return deliver(io.in, io.pos, buffer, *size);
}

void expandWrite(char *buffer, uint32_t *size, void *param) {
    auto &io = *static_cast<ExpandIo *>(param);
    io.written += *size;
    Bytes &out = *io.out;
    const std::size_t take = std::min<std::size_t>(*size, io.limit - out.size());
    if (io.outOfMemory || take == 0) return;
    if (out.capacity() - out.size() < take) {
        // Never past the limit: an item that gives its size ends in a block of exactly that size.
        const uint64_t want = std::min<uint64_t>(
            io.limit, std::max<uint64_t>(out.size() + take, kGrowth * uint64_t{out.capacity()}));
        try {
            out.reserve(static_cast<std::size_t>(want));
        } catch (const std::bad_alloc &) {
            io.outOfMemory = true;
            return;
        }
    }
    out.insert(out.end(), buffer, buffer + take);
}

uint8_t *threadWorkArea() {
    std::vector<uint8_t> &work = platThreadScratch(ScratchSlot::ImplodeWork);
    if (work.size() < dclImplodeWorkSize) work.resize(dclImplodeWorkSize);
    return work.data();
}

// Parses 'plain' in 'mode' (or kDclBothModes) as segments, on 'parallel' when it is set and
// the input is large, else as one. Empty when memory ran out.
std::vector<DclTokens> parseInParts(ByteView plain, uint32_t mode, uint32_t dict, int32_t effort,
                                    const ParallelFor &parallel) {
    const bool split = parallel && plain.size() > kSegment;
    const std::size_t size = split ? kSegment : std::max<std::size_t>(plain.size(), 1);
    const std::size_t count = (std::max<std::size_t>(plain.size(), 1) + size - 1) / size;
    std::vector<DclTokens> tokens;
    std::atomic<bool> failed{false};
    auto task = [&](std::size_t i) {
        const std::size_t from = i * size;
        try {
            dclImplodeSegment(plain, from, std::min(plain.size(), from + size), mode, dict, effort,
                              threadWorkArea(), tokens[i]);
        } catch (const std::bad_alloc &) {
            failed = true;
        }
    };
    try {
        tokens.resize(count);
        if (split)
            parallel(count, task);
        else
            task(0);
    } catch (const std::bad_alloc &) {
        failed = true;
    }
    if (failed) return {};
    return tokens;
}

// The stream of the segments' tokens in 'mode'; false when memory ran out.
bool writeParts(const std::vector<DclTokens> &tokens, uint32_t mode, uint32_t dict, Bytes &out) {
    CompressIo io;
    io.out = &out;
    dclWriteSegments(tokens, mode, dict, compressWrite, &io, threadWorkArea());
    return !io.outOfMemory;
}

Error streamError(std::string detail) {
    return makeErrorU8(ErrorKind::CorruptStream, {}, {}, std::move(detail));
}

} // namespace

bool dclCanExpandTo(uint64_t packedSize, uint64_t unpackedSize) {
    const uint64_t bits = packedSize > 2 ? (packedSize - 2) * 8 : 0;
    return unpackedSize <= (bits / kMinCopyBits + 1) * kMaxCopyLength;
}

namespace {

/* The engine's result as a Status: 'written' bytes handed over of the 'size' wanted. The
 * message boxes' words belong to the C exports; here each says what is wrong. */
Status expandResult(ByteView stored, uint32_t code, uint64_t written, uint32_t size) {
    const auto n = [](uint64_t v) { return std::to_string(v); };
    std::string what;
    switch (code) {
    case DCL_EXPLODE_OK:
        if (written == size) return {};
        what = "expands to " + n(written) + " bytes, " + n(size) + " expected";
        break;
    case DCL_EXPLODE_BAD_DICT:
        what = "dictionary code " + n(stored[1]) + " in its header (4, 5 or 6 for 1, 2 or 4 KiB)";
        break;
    case DCL_EXPLODE_BAD_MODE:
        what = "literal mode " + n(stored[0]) + " in its header (0 or 1)";
        break;
    case DCL_EXPLODE_BAD_DATA:
        what = n(stored.size()) + " bytes, too few for a stream (at least 5)";
        break;
    default:
        what = "cut short: its " + n(stored.size()) + " bytes end before the end marker (" +
               n(written) + " of " + n(size) + " bytes expanded)";
        break;
    }
    return streamError("corrupt PKZP stream: " + what);
}

} // namespace

Status dclExpandInto(ByteView stored, std::span<uint8_t> out) {
    uint32_t written = 0;
    const uint32_t code = dclExplodeInto(stored, out, &written);
    return expandResult(stored, code, written, static_cast<uint32_t>(out.size()));
}

Result<Bytes> dclExpandNew(ByteView stored, uint32_t size) {
    if (size <= kWholeUpFront) {
        Bytes whole;
        if (!tryResize(whole, size)) return outOfMemory({});
        if (Status s = dclExpandInto(stored, whole); !s) return std::move(s).error();
        return whole;
    }
    Bytes out;
    ExpandIo io;
    io.in = stored;
    io.out = &out;
    io.limit = size;
    try {
        out.reserve(static_cast<std::size_t>(std::min<uint64_t>(
            size, std::max<uint64_t>(kFirstGuessMin, kFirstGuessRatio * uint64_t{stored.size()}))));
    } catch (const std::bad_alloc &) {
        return outOfMemory({});
    }
    std::vector<uint8_t> &work = platThreadScratch(ScratchSlot::ExplodeWork);
    if (work.size() < dclExplodeWorkSize && !tryResize(work, dclExplodeWorkSize))
        return outOfMemory({});
    const uint32_t code = dclExplode(expandRead, expandWrite, work.data(), &io);
    if (io.outOfMemory) return outOfMemory({});
    if (Status s = expandResult(stored, code, io.written, size); !s) return std::move(s).error();
    return out;
}

namespace dcl {

namespace {

/* The shortest stream that the expander accepts. */
constexpr std::size_t kShortestExpandable = 5;

// The expander refuses a stream of 4 bytes or fewer before decoding anything, and an empty
// input's stream is exactly 4; it ignores what follows the end marker, so one zero byte there
// keeps the stream readable.
void padToExpandable(Bytes &stream) {
    if (stream.size() < kShortestExpandable) stream.resize(kShortestExpandable, 0);
}

} // namespace

std::uint32_t defaultDictionary(std::uint64_t size) {
    if (size <= 1024) return 1024;
    if (size <= 2048) return 2048;
    return 4096;
}

Result<Bytes> compress(ByteView plain, int literalMode, uint32_t dictionarySize, Effort effort,
                       const ParallelFor &parallel) {
    if ((literalMode != 0 && literalMode != 1) ||
        (dictionarySize != 1024 && dictionarySize != 2048 && dictionarySize != 4096)) {
        return makeErrorU8(ErrorKind::InvalidArgument, {}, {},
                           "PKZP needs literal mode 0 or 1 and a dictionary of 1024, 2048 or 4096 "
                           "bytes");
    }
    const int32_t level = effort == Effort::Best ? DCL_EFFORT_BEST : DCL_EFFORT_NORMAL;
    Bytes out;
    CompressIo io;
    io.in = plain;
    io.out = &out;
    uint32_t mode = static_cast<uint32_t>(literalMode);
    uint32_t dict = dictionarySize;
    try {
        out.reserve(plain.size() / 2 + 64);
    } catch (const std::bad_alloc &) {
        io.outOfMemory = true;
    }
    if (io.outOfMemory) return outOfMemory({});
    if (parallel && plain.size() > kSegment) {
        const std::vector<DclTokens> tokens = parseInParts(plain, mode, dict, level, parallel);
        if (tokens.empty() || !writeParts(tokens, mode, dict, out)) return outOfMemory({});
        return out;
    }
    dclImplodeEx(compressRead, compressWrite, threadWorkArea(), &io, &mode, &dict, level);
    if (io.outOfMemory) return outOfMemory({});
    padToExpandable(out);
    return out;
}

Result<std::array<Bytes, 2>> compressBothModes(ByteView plain, uint32_t dictionarySize,
                                               Effort effort, const ParallelFor &parallel) {
    const int32_t level = effort == Effort::Best ? DCL_EFFORT_BEST : DCL_EFFORT_NORMAL;
    const std::vector<DclTokens> tokens =
        parseInParts(plain, kDclBothModes, dictionarySize, level, parallel);
    std::array<Bytes, 2> streams;
    if (tokens.empty()) return outOfMemory({});
    for (uint32_t mode : {0u, 1u}) {
        if (!writeParts(tokens, mode, dictionarySize, streams[mode])) return outOfMemory({});
        padToExpandable(streams[mode]);
    }
    return streams;
}

Result<Bytes> expand(ByteView stream, uint32_t size) {
    return datlib::decode(kCodecPkzip, stream, size);
}

} // namespace dcl
} // namespace datlib
