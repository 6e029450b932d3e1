// adpcm_decode_fuzzer.cpp - the ADPCM drivers take any stored bytes and sizes
// without stepping outside their blocks, decode and encode bit for bit like
// the plain per-sample coder, and stay in step with each other
// ----------------------------------------------------------------------------
// Input: bytes 0 and 1 are unpackedSize (little-endian); byte 2 bit 0 moves
// it just below the 32-bit limit instead, bit 1 fails the block's
// allocation; the rest is the stored item (packedSize is its length) and,
// read as 16-bit PCM, the sound to encode.
//
// 1. adpcmDecode(): a block of exactly unpackedSize + 4008 bytes; the count is
//    min(unpackedSize, 4 x (packedSize - 16)) (0 for 16 bytes or fewer); the
//    PCM is what the per-sample coder makes of the decoded codes from a zero
//    state; every byte behind it is zero; no other block stays allocated.
//    adpcmDecodeItem() returns the block it stores.
// 2. A size near the 32-bit limit, or a failed allocation: null, count 0,
//    nothing allocated.
// 3. adpcmEncode() of the PCM: a block of exactly length / 4 + 2008 bytes and
//    length / 4 code bytes, those of the per-sample coder; null and count 0
//    when the block cannot be had.
// 4. Those codes, decoded again, end on the sample that the encoder last
//    predicted (the two coders stay in step).

#include "abi/codec_blocks.h"
#include "adpcm_reference.h"
#include "codecs/adpcm.h"
#include "fuzz_memory.h"
#include "fuzz_support.h"
#include "memmgr/memory.h"

#include <algorithm>
#include <cstring>
#include <span>
#include <vector>

using datlib::adpcmDecode;
using datlib::adpcmDecodeItem;
using datlib::adpcmEncode;
using datlib::AdpcmState;
using datlib::adpcmState;

namespace {

constexpr uint32_t kDecodeSlack = 4008;
constexpr uint32_t kEncodeSlack = 2008;
constexpr uint32_t kTail = 16;

/* The PCM bytes of the per-sample coder for the decoded part of 'stored'. */
std::vector<uint8_t> referenceDecode(std::span<const uint8_t> stored) {
    const size_t codes = stored.size() > kTail ? stored.size() - kTail : 0;
    std::vector<int16_t> samples(2 * codes);
    AdpcmState state{0, 0};
    adpcmref::decodeBlock(stored.data(), samples.data(), static_cast<int32_t>(samples.size()),
                          &state);
    std::vector<uint8_t> pcm(2 * samples.size());
    if (!pcm.empty()) std::memcpy(pcm.data(), samples.data(), pcm.size());
    return pcm;
}

/* Decodes and checks step 1; returns the block's PCM bytes (count of them). */
std::vector<uint8_t> checkDecode(std::span<const uint8_t> stored, uint32_t unpackedSize) {
    const auto packed = static_cast<uint32_t>(stored.size());
    uint32_t count = 12345;
    void *result = nullptr;
    void *block = adpcmDecodeItem(packed, stored.data(), &result, unpackedSize, &count);
    FUZZ_CHECK(block != nullptr && result == block);
    FUZZ_CHECK(memSize_rel(block) == unpackedSize + kDecodeSlack);
    FUZZ_CHECK(fuzzmem::live() == 1);

    const std::vector<uint8_t> reference = referenceDecode(stored);
    FUZZ_CHECK(count == std::min<size_t>(unpackedSize, reference.size()));
    const auto *bytes = static_cast<const uint8_t *>(block);
    FUZZ_CHECK(count == 0 || std::memcmp(bytes, reference.data(), count) == 0);
    for (uint32_t i = count; i < unpackedSize + kDecodeSlack; ++i)
        FUZZ_CHECK(bytes[i] == 0);
    std::vector<uint8_t> pcm(bytes, bytes + count);
    memFree_rel(block);
    FUZZ_CHECK(fuzzmem::live() == 0);
    return pcm;
}

void checkRefused(std::span<const uint8_t> stored, uint32_t unpackedSize) {
    uint32_t count = 12345;
    FUZZ_CHECK(adpcmDecode(stored.data(), static_cast<uint32_t>(stored.size()), unpackedSize,
                           &count) == nullptr);
    FUZZ_CHECK(count == 0);
    FUZZ_CHECK(fuzzmem::live() == 0);
}

void checkEncode(std::span<const uint8_t> pcm, bool failing) {
    const auto length = static_cast<uint32_t>(pcm.size());
    uint32_t count = 12345;
    if (failing) {
        fuzzmem::failAt(1);
        FUZZ_CHECK(adpcmEncode(pcm.data(), length, &count) == nullptr);
        FUZZ_CHECK(fuzzmem::injected() && count == 0 && fuzzmem::live() == 0);
        fuzzmem::failAt(0);
        return;
    }
    void *block = adpcmEncode(pcm.data(), length, &count);
    FUZZ_CHECK(block != nullptr);
    FUZZ_CHECK(memSize_rel(block) == length / 4 + kEncodeSlack);
    FUZZ_CHECK(count == length / 4);
    const AdpcmState encoded = adpcmState;

    std::vector<int16_t> samples(length / 2);
    if (!samples.empty()) std::memcpy(samples.data(), pcm.data(), 2 * samples.size());
    std::vector<uint8_t> codes(samples.size() / 2 + 1);
    AdpcmState state{0, 0};
    adpcmref::encodeBlock(samples.data(), codes.data(), static_cast<int32_t>(samples.size()),
                          &state);
    FUZZ_CHECK(count == 0 || std::memcmp(block, codes.data(), count) == 0);

    // Decoded again (16 tail bytes behind the codes), the last sample is the
    // encoder's last prediction when no half byte was dropped.
    std::vector<uint8_t> item(count + kTail);
    if (count != 0) std::memcpy(item.data(), block, count);
    memFree_rel(block);
    const std::vector<uint8_t> back = checkDecode(item, 4 * count);
    if (count != 0 && samples.size() % 2 == 0) {
        int16_t last;
        std::memcpy(&last, back.data() + back.size() - 2, 2);
        FUZZ_CHECK(last == encoded.predictedSample);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *input, size_t size) {
    if (size < 3) return 0;
    const fuzzmem::Guarded guarded(input, size); // ends flush against a guard page
    const uint8_t *data = guarded.data();
    const uint32_t small = fuzzsup::le16(data);
    const bool nearLimit = (data[2] & 1) != 0;
    const bool failing = (data[2] & 2) != 0;
    const std::span<const uint8_t> stored(data + 3, size - 3);

    if (nearLimit) {
        checkRefused(stored, UINT32_MAX - small);
    } else if (failing) {
        fuzzmem::failAt(1);
        checkRefused(stored, small);
        FUZZ_CHECK(fuzzmem::injected());
        fuzzmem::failAt(0);
    } else {
        checkDecode(stored, small);
    }
    checkEncode(stored, failing);
    return 0;
}
