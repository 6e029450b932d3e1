// dcl_explode_fuzzer.cpp - explode takes any bytes without stepping outside
// its work area and the callback buffers, and implode/explode round-trips
// ----------------------------------------------------------------------------
// Input: byte 0 caps the later read deliveries (0: as asked), byte 1 the
// first one (0: as asked), byte 2 picks the round trip's literal mode and
// dictionary; the rest is the payload.
//
// 1. The payload is exploded with those deliveries into a work area of exactly
//    dclExplodeWorkSize bytes; every block handed over is copied out of a
//    buffer of exactly the size handed over. Result 0 to 4; no output for
//    1 to 3; blocks of 4096 and then the rest.
// 2. The same stream, read in single bytes after the same first delivery,
//    yields the same result and bytes, written into a buffer of exactly the
//    size of the first run's output.
// 3. dclExplodeItem() with that size as unpackedSize: the block holds the
//    output and then zeros.
// 4. With the implode engine in the tree: the payload compressed and exploded
//    again is the payload.

#include "codecs/dcl.h"
#include "fuzz_memory.h"
#include "fuzz_support.h"
#include "memmgr/memory.h"
#include "platform/msgbox.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

using datlib::dclExplode;
using datlib::dclExplodeItem;
using datlib::dclExplodeWorkSize;
using datlib::dclImplode;
using datlib::dclImplodeWorkSize;
using datlib::DclReadFn;

namespace {

using Bytes = std::vector<uint8_t>;

struct Source {
    const uint8_t *data;
    size_t size;
    size_t pos = 0;
    size_t firstCap;
    size_t laterCap;
    unsigned reads = 0;
    bool ended = false;
};

struct Sink;
// What one engine call's callbacks share.
struct Run {
    Source *src;
    Sink *sink;
};

uint32_t readCb(char *buffer, uint32_t *size, void *param) {
    auto &s = *static_cast<Run *>(param)->src;
    FUZZ_CHECK(*size == 2048);
    FUZZ_CHECK(!s.ended); // nothing is read after the end
    size_t n = *size < s.size - s.pos ? *size : s.size - s.pos;
    const size_t cap = s.reads == 0 ? s.firstCap : s.laterCap;
    if (cap != 0 && n > cap) n = cap;
    ++s.reads;
    if (n != 0) std::memcpy(buffer, s.data + s.pos, n);
    s.pos += n;
    if (n == 0) s.ended = true;
    return static_cast<uint32_t>(n);
}

struct Sink {
    Bytes out;
    std::vector<uint32_t> writes;
    uint8_t *exact = nullptr; // a buffer of exactly 'exactSize' bytes, if set
    size_t exactSize = 0;
};

void writeCb(char *buffer, uint32_t *size, void *param) {
    auto &s = *static_cast<Run *>(param)->sink;
    // Read the bytes handed over through a copy of exactly that size.
    const fuzzmem::Guarded copy(reinterpret_cast<const uint8_t *>(buffer), *size);
    if (s.exact != nullptr && *size != 0) {
        FUZZ_CHECK(s.out.size() + *size <= s.exactSize);
        std::memcpy(s.exact + s.out.size(), copy.data(), *size);
    }
    s.out.insert(s.out.end(), copy.data(), copy.data() + *size);
    s.writes.push_back(*size);
}

uint32_t explodeWith(Source &src, Sink &sink) {
    fuzzmem::Guarded work(dclExplodeWorkSize);
    std::memset(work.data(), static_cast<int>(src.size * 131), dclExplodeWorkSize);
    Run run{&src, &sink};
    const uint32_t r = dclExplode(readCb, writeCb, work.data(), &run);
    FUZZ_CHECK(r <= 4);
    if (r >= 1 && r <= 3) {
        FUZZ_CHECK(sink.writes.empty());
    } else {
        FUZZ_CHECK(!sink.writes.empty());
        for (size_t i = 0; i + 1 < sink.writes.size(); ++i)
            FUZZ_CHECK(sink.writes[i] == 4096);
        FUZZ_CHECK(sink.writes.back() < 4096);
    }
    return r;
}

void checkItem(const uint8_t *payload, size_t size, const Bytes &out) {
    void *result = nullptr;
    const auto unpacked = static_cast<uint32_t>(out.size());
    FUZZ_CHECK(dclExplodeItem(payload, &result, static_cast<uint32_t>(size), unpacked) == 0);
    const auto *block = static_cast<const uint8_t *>(result);
    FUZZ_CHECK(memSize_rel(result) == unpacked + 32);
    FUZZ_CHECK(out.empty() || std::memcmp(block, out.data(), out.size()) == 0);
    for (size_t i = out.size(); i < out.size() + 32; ++i)
        FUZZ_CHECK(block[i] == 0);
    memFree_rel(result);
}

#ifdef DATLIB_FUZZ_HAVE_IMPLODE
void checkRoundTrip(const uint8_t *payload, size_t size, uint8_t params) {
    uint32_t mode = params & 1;
    uint32_t dict = 1024u << ((params >> 1) % 3);
    Source in{payload, size, 0, 0, 0};
    Sink stream;
    Run run{&in, &stream};
    fuzzmem::Guarded work(dclImplodeWorkSize);
    const DclReadFn read = [](char *buffer, uint32_t *want, void *param) -> uint32_t {
        auto &s = *static_cast<Run *>(param)->src;
        const size_t n = *want < s.size - s.pos ? *want : s.size - s.pos;
        if (n != 0) std::memcpy(buffer, s.data + s.pos, n);
        s.pos += n;
        return static_cast<uint32_t>(n);
    };
    FUZZ_CHECK(dclImplode(read, writeCb, work.data(), &run, &mode, &dict) == 0);
    FUZZ_CHECK(stream.out.size() >= 4 && stream.out[0] == mode);
    if (size == 0) return; // a 4-byte stream is "bad data" to explode
    Source back{stream.out.data(), stream.out.size(), 0, 0, 0};
    Sink again;
    FUZZ_CHECK(explodeWith(back, again) == 0);
    FUZZ_CHECK(again.out.size() == size && std::memcmp(again.out.data(), payload, size) == 0);
}
#endif

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *input, size_t size) {
    if (size < 3) return 0;
    const fuzzmem::Guarded guarded(input, size); // ends flush against a guard page
    const uint8_t *data = guarded.data();
    datlib::platSetMessageSink(fuzzsup::ignoreBox);
    const uint8_t *payload = data + 3;
    const size_t n = size - 3;

    Source first{payload, n, 0, data[1], data[0]};
    Sink sink;
    const uint32_t r = explodeWith(first, sink);

    // Byte by byte after the same first delivery: the same outcome. (A first
    // delivery of 1 to 4 bytes is "bad data" whatever follows.)
    if (data[1] == 0 || data[1] >= 5) {
        Source bytewise{payload, n, 0, data[1], 1};
        Sink exact;
        fuzzmem::Guarded buffer(sink.out.size());
        exact.exact = buffer.data();
        exact.exactSize = sink.out.size();
        FUZZ_CHECK(explodeWith(bytewise, exact) == r);
        FUZZ_CHECK(exact.out == sink.out);
    }

    // The adapter reads everything in one delivery, so its result may differ
    // from a capped first delivery; compare only when the first run had it all.
    if (data[0] == 0 && data[1] == 0) checkItem(payload, n, sink.out);

#ifdef DATLIB_FUZZ_HAVE_IMPLODE
    checkRoundTrip(payload, n, data[2]);
#endif
    datlib::platSetMessageSink(nullptr);
    return 0;
}
