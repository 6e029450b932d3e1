// lzss_decode_fuzzer.cpp - the LZSS decoders take any stored bytes and any
// capacity without stepping outside either, agree with a plain reference
// decoder, and decode what the encoder writes back to its input
// ----------------------------------------------------------------------------
// Input: bytes 0 and 1 are the capacity (little-endian), byte 2 picks the
// allocation that a last lzssDecode() call loses (0: none); the rest is the
// stored stream.
//
// 1. lzssDecodeInto() into a heap buffer of exactly the capacity, prefilled
//    with a pattern: the count lies in 0..capacity, the bytes past it keep the
//    pattern, lzssRing is null again and no block stays allocated.
// 2. lzssDecodeReference() over the same bytes and capacity gives the same
//    count and bytes.
// 3. lzssDecode() with that capacity: a block of exactly the capacity holding
//    the same count and bytes.
// 4. With the ring's allocation failing, lzssDecodeInto() sets the count to 0
//    and writes nothing; with the chosen allocation of lzssDecode() failing,
//    it returns null and leaves no block behind.
// 5. The stream that lzssEncode() makes of the stored bytes decodes to them
//    through lzssDecode() (capacity exactly their length) and stops at its end
//    marker in lzssDecodeInto() with room to spare.

#include "abi/codec_blocks.h"
#include "codecs/lzss.h"
#include "fuzz_memory.h"
#include "fuzz_support.h"
#include "lzss_encoder.h"
#include "memmgr/memory.h"

#include <cstring>
#include <span>
#include <vector>

using datlib::lzssDecode;
using datlib::lzssDecodeInto;
using datlib::lzssRing;

namespace {

using Bytes = std::vector<uint8_t>;

uint8_t fillByte(size_t i) {
    return static_cast<uint8_t>(i * 37 + 11);
}

/* Step 1: the count, with the output in 'out'. */
uint32_t decodeIntoExact(std::span<const uint8_t> stored, uint32_t capacity, Bytes &out) {
    fuzzmem::Guarded guarded(capacity); // ends flush against a guard page
    uint8_t *dst = guarded.data();
    for (uint32_t i = 0; i < capacity; ++i)
        dst[i] = fillByte(i);
    int32_t count = static_cast<int32_t>(capacity);
    void *r = lzssDecodeInto(stored.data(), dst, static_cast<uint32_t>(stored.size()), &count);
    FUZZ_CHECK(r == dst);
    FUZZ_CHECK(count >= 0 && static_cast<uint32_t>(count) <= capacity);
    for (uint32_t i = static_cast<uint32_t>(count); i < capacity; ++i)
        FUZZ_CHECK(dst[i] == fillByte(i));
    FUZZ_CHECK(lzssRing == nullptr);
    FUZZ_CHECK(fuzzmem::live() == 0);
    out.assign(dst, dst + count);
    return static_cast<uint32_t>(count);
}

/* Step 3: lzssDecode() must match 'expected' in a block of exactly 'capacity' bytes. */
void checkDecode(std::span<const uint8_t> stored, uint32_t capacity, const Bytes &expected) {
    uint32_t size = capacity;
    void *block = lzssDecode(stored.data(), static_cast<uint32_t>(stored.size()), &size);
    FUZZ_CHECK(block != nullptr);
    FUZZ_CHECK(memSize_rel(block) == capacity);
    FUZZ_CHECK(size == expected.size());
    FUZZ_CHECK(expected.empty() || std::memcmp(block, expected.data(), expected.size()) == 0);
    memFree_rel(block);
    FUZZ_CHECK(fuzzmem::live() == 0);
}

void checkFailures(std::span<const uint8_t> stored, uint32_t capacity, unsigned failing) {
    uint8_t probe[4] = {1, 2, 3, 4};
    int32_t count = sizeof probe;
    fuzzmem::failAt(1); // the ring
    lzssDecodeInto(stored.data(), probe, static_cast<uint32_t>(stored.size()), &count);
    FUZZ_CHECK(fuzzmem::injected());
    FUZZ_CHECK(count == 0);
    FUZZ_CHECK(probe[0] == 1 && probe[1] == 2 && probe[2] == 3 && probe[3] == 4);

    if (failing == 0) return;
    uint32_t size = capacity;
    fuzzmem::failAt(failing);
    void *block = lzssDecode(stored.data(), static_cast<uint32_t>(stored.size()), &size);
    if (fuzzmem::injected()) {
        FUZZ_CHECK(block == nullptr);
    } else {
        FUZZ_CHECK(block != nullptr);
        memFree_rel(block);
    }
    fuzzmem::failAt(0);
    FUZZ_CHECK(fuzzmem::live() == 0);
}

void checkRoundTrip(std::span<const uint8_t> input) {
    const Bytes stream = datlib::tools::lzssEncode(input);
    const auto length = static_cast<uint32_t>(input.size());
    uint32_t size = length;
    void *block = lzssDecode(stream.data(), static_cast<uint32_t>(stream.size()), &size);
    FUZZ_CHECK(block != nullptr);
    FUZZ_CHECK(size == length);
    FUZZ_CHECK(length == 0 || std::memcmp(block, input.data(), length) == 0);
    memFree_rel(block);

    Bytes out;
    FUZZ_CHECK(decodeIntoExact(stream, length + 40, out) == length);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *input, size_t size) {
    if (size < 3) return 0;
    const fuzzmem::Guarded guarded(input, size); // ends flush against a guard page
    const uint8_t *data = guarded.data();
    const uint32_t capacity = fuzzsup::le16(data);
    const unsigned failing = data[2] % 4;
    const std::span<const uint8_t> stored(data + 3, size - 3);

    Bytes out;
    const uint32_t count = decodeIntoExact(stored, capacity, out);

    Bytes reference(capacity);
    const size_t n = datlib::tools::lzssDecodeReference(stored, reference);
    FUZZ_CHECK(n == count);
    FUZZ_CHECK(n == 0 || std::memcmp(reference.data(), out.data(), n) == 0);

    checkDecode(stored, capacity, out);
    checkFailures(stored, capacity, failing);
    checkRoundTrip(stored);
    return 0;
}
