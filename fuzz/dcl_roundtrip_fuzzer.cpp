// dcl_roundtrip_fuzzer.cpp - implode then explode gives any input back, at
// either literal mode, each dictionary size and either effort, through the
// engine and through the adapters
// ----------------------------------------------------------------------------
// Input: byte 0 picks literal mode (bit 0), effort (bit 1) and dictionary
// (bits 2-3, mod 3); byte 1 caps the engine's read deliveries (0: as asked);
// byte 2 repeats the payload up to 8 times, each copy with its first byte
// bumped, so that long inputs with far and near repeats occur; the rest is
// the payload.
//
// 1. dclImplodeEx() with those settings, fed in the capped deliveries, returns
//    0 and a stream whose first two bytes are the mode and the dictionary's
//    code; dclExplode() of it, read from a copy that ends at a guard page,
//    returns 0 and hands over exactly the input, in blocks of 4096 and a rest.
// 2. dclCompressBuffer() returns 0 and the same stream as the engine at
//    literal mode 0, normal effort and the dictionary for the input's size,
//    within its block; dclExplodeItem() of that stream, with packedSize the
//    compressed size and unpackedSize the input size, gives the input back
//    followed by 32 zero bytes, and shows no message.
// 3. Neither leaves a block behind.
// 4. The input parsed in parts cut at every segment grain, each part with a
//    work area of its own and both literal modes from one search, gives the
//    engine's stream of step 1.

#include "codecs/dcl.h"
#include "fuzz_memory.h"
#include "fuzz_support.h"
#include "memmgr/memory.h"
#include "platform/msgbox.h"

#include <cstring>
#include <vector>

using datlib::DCL_EFFORT_BEST;
using datlib::DCL_EFFORT_NORMAL;
using datlib::DCL_EXPLODE_OK;
using datlib::DCL_IMPLODE_OK;
using datlib::dclCompressBuffer;
using datlib::dclExplode;
using datlib::dclExplodeItem;
using datlib::dclExplodeWorkSize;
using datlib::dclImplodeEx;
using datlib::dclImplodeWorkSize;

namespace {

using Bytes = std::vector<uint8_t>;

struct Feed {
    const uint8_t *data;
    size_t size;
    size_t cap; // 0: as much as asked
    size_t pos = 0;
};

struct Io {
    Feed in;
    Bytes out;
    std::vector<uint32_t> writes;
};

uint32_t readCb(char *buffer, uint32_t *want, void *param) {
    Feed &f = static_cast<Io *>(param)->in;
    size_t n = std::min<size_t>(*want, f.size - f.pos);
    if (f.cap != 0) n = std::min(n, f.cap);
    if (n != 0) std::memcpy(buffer, f.data + f.pos, n);
    f.pos += n;
    return static_cast<uint32_t>(n);
}

void writeCb(char *buffer, uint32_t *size, void *param) {
    auto &io = *static_cast<Io *>(param);
    io.out.insert(io.out.end(), buffer, buffer + *size);
    io.writes.push_back(*size);
}

Bytes implode(const Bytes &input, size_t cap, uint32_t mode, uint32_t dict, int32_t effort) {
    fuzzmem::Guarded work(dclImplodeWorkSize);
    Io io{{input.data(), input.size(), cap}, {}, {}};
    FUZZ_CHECK(dclImplodeEx(readCb, writeCb, work.data(), &io, &mode, &dict, effort) ==
               DCL_IMPLODE_OK);
    FUZZ_CHECK(io.in.pos == input.size());
    return io.out;
}

void explodeBack(const Bytes &stream, const Bytes &input) {
    const fuzzmem::Guarded src(stream.data(), stream.size());
    fuzzmem::Guarded work(dclExplodeWorkSize);
    Io io{{src.data(), src.size(), 0}, {}, {}};
    FUZZ_CHECK(dclExplode(readCb, writeCb, work.data(), &io) == DCL_EXPLODE_OK);
    FUZZ_CHECK(io.out == input);
    for (size_t i = 0; i + 1 < io.writes.size(); ++i)
        FUZZ_CHECK(io.writes[i] == 4096);
    FUZZ_CHECK(!io.writes.empty() && io.writes.back() < 4096);
}

uint32_t dictCode(uint32_t dict) {
    return dict == 1024 ? 4 : dict == 2048 ? 5 : 6;
}

void inParts(const Bytes &input, uint32_t mode, uint32_t dict, int32_t effort, const Bytes &whole) {
    const size_t grain = datlib::kDclSegmentGrain;
    std::vector<datlib::DclTokens> parts;
    for (size_t from = 0; from < input.size(); from += grain) {
        fuzzmem::Guarded work(dclImplodeWorkSize);
        parts.emplace_back();
        datlib::dclImplodeSegment(input, from, std::min(input.size(), from + grain),
                                  datlib::kDclBothModes, dict, effort, work.data(), parts.back());
    }
    fuzzmem::Guarded work(dclImplodeWorkSize);
    Io io{{nullptr, 0, 0}, {}, {}};
    datlib::dclWriteSegments(parts, mode, dict, writeCb, &io, work.data());
    FUZZ_CHECK(io.out == whole);
}

unsigned g_boxes = 0;
void countBox(const char *, const char *, uint32_t) {
    ++g_boxes;
}

void throughAdapters(const Bytes &input) {
    const auto size = static_cast<uint32_t>(input.size());
    const fuzzmem::Guarded in(input.data(), input.size());
    void *stream = nullptr;
    uint32_t packed = 0;
    FUZZ_CHECK(dclCompressBuffer(in.data(), &stream, &packed, size) == 0);
    FUZZ_CHECK(stream != nullptr && packed <= memSize_rel(stream));
    const uint32_t dict = size < 2048 ? 1024 : size < 4096 ? 2048 : 4096;
    const Bytes engine = implode(input, 0, 0, dict, DCL_EFFORT_NORMAL);
    FUZZ_CHECK(engine.size() == packed && std::memcmp(engine.data(), stream, packed) == 0);

    if (size != 0) { // a 4-byte stream is "bad data" to explode
        g_boxes = 0;
        void *block = nullptr;
        FUZZ_CHECK(dclExplodeItem(stream, &block, packed, size) == 0);
        FUZZ_CHECK(g_boxes == 0);
        FUZZ_CHECK(memSize_rel(block) == size + 32);
        const auto *bytes = static_cast<const uint8_t *>(block);
        FUZZ_CHECK(std::memcmp(bytes, input.data(), size) == 0);
        for (uint32_t i = size; i < size + 32; ++i)
            FUZZ_CHECK(bytes[i] == 0);
        memFree_rel(block);
    }
    memFree_rel(stream);
    FUZZ_CHECK(fuzzmem::live() == 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 3) return 0;
    const uint32_t mode = data[0] & 1;
    const int32_t effort = (data[0] & 2) != 0 ? DCL_EFFORT_BEST : DCL_EFFORT_NORMAL;
    const uint32_t dict = 1024u << ((data[0] >> 2) % 3);
    Bytes input;
    for (unsigned copy = 0; copy <= data[2] % 8; ++copy) {
        const size_t at = input.size();
        input.insert(input.end(), data + 3, data + size);
        if (at != input.size()) input[at] = static_cast<uint8_t>(input[at] + copy);
    }
    const auto oldSink = datlib::platSetMessageSink(countBox);

    const Bytes stream = implode(input, data[1], mode, dict, effort);
    FUZZ_CHECK(stream.size() >= 4 && stream[0] == mode && stream[1] == dictCode(dict));
    if (!input.empty()) explodeBack(stream, input);
    inParts(input, mode, dict, effort, stream);
    throughAdapters(input);

    datlib::platSetMessageSink(oldSink);
    return 0;
}
