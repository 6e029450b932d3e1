// adpcm_buffers.cpp - "ADPC" items on whole buffers: adpcm::encode, adpcm::decode
// ----------------------------------------------------------------------------
// The same block coders as adpcmDecode() and adpcmEncode(), with the state in
// a local: the state runs on through the item and chunking does not change
// the samples, so these give exactly the drivers' bytes.

#include "api/codec_buffers.h"
#include "api/errors.h"
#include "codecs/adpcm.h"

#include <cstring>

namespace datlib {
namespace {

constexpr std::size_t kTailBytes = 16; // the end of an item that is never decoded
constexpr std::size_t kChunkCodes = 500;

} // namespace

uint64_t adpcmDecodedLimit(uint64_t packedSize) {
    return packedSize > kTailBytes ? 4 * (packedSize - kTailBytes) : 0;
}

Status adpcmCheckSize(uint64_t packedSize, uint64_t size) {
    const uint64_t limit = adpcmDecodedLimit(packedSize);
    if (size <= limit) return {};
    return makeErrorU8(ErrorKind::Truncated, {}, {},
                       "ADPC item of " + std::to_string(packedSize) + " stored bytes holds " +
                           std::to_string(limit) + " of the " + std::to_string(size) +
                           " PCM bytes");
}

Status adpcmDecodeInto(ByteView stored, std::span<uint8_t> out) {
    if (Status s = adpcmCheckSize(stored.size(), out.size()); !s) return s;
    AdpcmState state{0, 0};
    int16_t samples[2 * kChunkCodes];
    std::size_t done = 0, code = 0;
    while (done < out.size()) {
        const std::size_t wanted = (out.size() - done + 3) / 4;
        const std::size_t chunk = wanted < kChunkCodes ? wanted : kChunkCodes;
        adpcmDecodeBlock(stored.data() + code, samples, static_cast<int32_t>(2 * chunk), &state);
        const std::size_t bytes = 4 * chunk < out.size() - done ? 4 * chunk : out.size() - done;
        std::memcpy(out.data() + done, samples, bytes);
        done += bytes;
        code += chunk;
    }
    return {};
}

Result<Bytes> adpcmDecodeNew(ByteView stored, uint32_t size) {
    // The size is checked first: what passes is at most four times the stored bytes.
    if (Status s = adpcmCheckSize(stored.size(), size); !s) return std::move(s).error();
    Bytes out;
    if (!tryResize(out, size)) return outOfMemory({});
    if (Status s = adpcmDecodeInto(stored, out); !s) return std::move(s).error();
    return out;
}

namespace adpcm {

std::uint64_t decodedLimit(std::uint64_t packedSize) {
    return adpcmDecodedLimit(packedSize);
}

EncodedItem encode(ByteView pcm) {
    // A code byte holds two samples: an odd last sample is coded beside a copy of itself and
    // the size leaves the copy out, so the item decodes to every sample given. A last lone
    // byte (half a sample) is dropped.
    const std::size_t count = pcm.size() / 2;
    const std::size_t codes = (count + 1) / 2;
    EncodedItem item;
    item.codec = kCodecAdpcm;
    item.unpackedSize = static_cast<uint32_t>(2 * count);
    item.stored.assign(codes + kTailBytes, 0); // the decoder leaves the last 16 bytes alone
    AdpcmState state{0, 0};
    int16_t samples[2 * kChunkCodes];
    for (std::size_t at = 0; at < codes; at += kChunkCodes) {
        const std::size_t chunk = codes - at < kChunkCodes ? codes - at : kChunkCodes;
        const std::size_t given = 2 * chunk < count - 2 * at ? 2 * chunk : count - 2 * at;
        std::memcpy(samples, pcm.data() + 4 * at, 2 * given);
        if (given < 2 * chunk) samples[given] = samples[given - 1];
        adpcmEncodeBlock(samples, item.stored.data() + at, static_cast<int32_t>(2 * chunk), &state);
    }
    return item;
}

Result<Bytes> decode(ByteView stored, uint32_t size) {
    return datlib::decode(kCodecAdpcm, stored, size);
}

} // namespace adpcm
} // namespace datlib
