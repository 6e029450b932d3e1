// adpcm_roundtrip_fuzzer.cpp - encoding any sound and decoding the codes again
// gives every sample back within the coder's error bound, with the right count
// ----------------------------------------------------------------------------
// Input: byte 0 bit 0 set: the rest is 16-bit PCM as it stands; clear: the rest
// holds signed 8-bit slopes, scaled by byte 1 and summed into a smooth sound
// (held within 16 bits), so that the step size can follow it. Byte 2 adds up
// to 255 bytes to the unpackedSize that the decoder is given.
//
// For the n samples encoded (an odd last one has no code of its own):
// 1. adpcmEncode() writes n / 2 code bytes in a block of length / 4 + 2008.
// 2. adpcmDecode() of those codes and 16 tail bytes, asked for more bytes than
//    they hold, counts exactly 2n PCM bytes and leaves the rest of its block 0.
// 3. Each decoded sample y of input x, with step s and prediction p before it,
//    lies within max(ceil(s / 4), |x - p| - (s + s/2 + s/4)) of x: a quarter
//    step, or what a run of largest steps could not yet close.

#include "abi/codec_blocks.h"
#include "codecs/adpcm.h"
#include "fuzz_memory.h"
#include "fuzz_support.h"
#include "memmgr/memory.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

using datlib::adpcmDecode;
using datlib::adpcmEncode;
using datlib::adpcmIndexTable;
using datlib::adpcmStepTable;

namespace {

constexpr uint32_t kTail = 16;

std::vector<int16_t> soundOf(std::span<const uint8_t> rest, bool raw, unsigned scale) {
    std::vector<int16_t> samples;
    if (raw) {
        samples.resize(rest.size() / 2);
        if (!samples.empty()) std::memcpy(samples.data(), rest.data(), 2 * samples.size());
        return samples;
    }
    int32_t level = 0;
    for (const uint8_t b : rest) {
        level = std::clamp(level + static_cast<int8_t>(b) * static_cast<int32_t>(scale + 1), -32768,
                           32767);
        samples.push_back(static_cast<int16_t>(level));
    }
    return samples;
}

/* Step 3, walking the decoder's state along the codes. */
void checkBound(const std::vector<int16_t> &in, const int16_t *out, const uint8_t *codes,
                size_t n) {
    int32_t predicted = 0;
    int32_t index = 0;
    for (size_t i = 0; i < n; ++i) {
        const int32_t step = adpcmStepTable[index];
        const int32_t error = std::abs(in[i] - out[i]);
        const int32_t lag = std::abs(in[i] - predicted) - (step + (step >> 1) + (step >> 2));
        FUZZ_CHECK(error <= std::max((step + 3) >> 2, lag));
        const uint8_t code = i % 2 == 0 ? codes[i / 2] >> 4 : codes[i / 2] & 15;
        index = std::clamp(index + adpcmIndexTable[code], 0, 88);
        predicted = out[i];
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 3) return 0;
    const std::vector<int16_t> sound =
        soundOf(std::span(data + 3, size - 3), (data[0] & 1) != 0, data[1]);
    const fuzzmem::Guarded pcm(reinterpret_cast<const uint8_t *>(sound.data()), 2 * sound.size());
    const auto length = static_cast<uint32_t>(pcm.size());

    uint32_t count = 12345;
    void *codes = adpcmEncode(pcm.data(), length, &count);
    FUZZ_CHECK(codes != nullptr && memSize_rel(codes) == length / 4 + 2008);
    const size_t n = sound.size() / 2 * 2;
    FUZZ_CHECK(count == n / 2);

    fuzzmem::Guarded item(count + kTail);
    std::memcpy(item.data(), codes, count);
    std::memset(item.data() + count, 0x5A, kTail);
    memFree_rel(codes);

    const uint32_t unpacked = static_cast<uint32_t>(2 * n) + data[2];
    uint32_t produced = 12345;
    void *block = adpcmDecode(item.data(), static_cast<uint32_t>(item.size()), unpacked, &produced);
    FUZZ_CHECK(block != nullptr && memSize_rel(block) == unpacked + 4008);
    FUZZ_CHECK(produced == 2 * n);
    const auto *bytes = static_cast<const uint8_t *>(block);
    for (uint32_t i = produced; i < unpacked + 4008; ++i)
        FUZZ_CHECK(bytes[i] == 0);

    std::vector<int16_t> out(n);
    if (n != 0) std::memcpy(out.data(), block, 2 * n);
    checkBound(sound, out.data(), item.data(), n);
    memFree_rel(block);
    FUZZ_CHECK(fuzzmem::live() == 0);
    return 0;
}
