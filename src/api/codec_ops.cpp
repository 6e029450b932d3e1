// codec_ops.cpp - encode() and decode(): the codecs that the C++ API reads and writes
// ----------------------------------------------------------------------------
// Encoders exist for what the writer makes: stored bytes, "PKZP" streams and
// "ADPC" sound; decoders for "PKZP" and "ADPC". The codec table's 'decodes'
// and 'encodes' flags say the same of each code (a test holds the two together).

#include "api/codec_ops.h"

#include "api/codec_buffers.h"

#include <string>
#include <utility>

namespace datlib {
namespace {

Status adpcmCheck(uint64_t packedSize, uint64_t unpackedSize) {
    return adpcmCheckSize(packedSize, unpackedSize);
}

// A cheap upper bound on the sizes alone, so passing it does not mean the stream decodes. With 10
// packed bytes, 8 follow the header: 64 bits / 22 + 1 = 3 copies of 518, so 1554 bytes pass and
// 1555 are refused.
Status pkzipCheck(uint64_t packedSize, uint64_t unpackedSize) {
    if (dclCanExpandTo(packedSize, unpackedSize)) return {};
    return makeError(ErrorKind::CorruptStream, {}, {},
                     "corrupt PKZP stream: " + std::to_string(packedSize) +
                         " bytes cannot expand to " + std::to_string(unpackedSize));
}

Result<EncodedItem> storeEncode(ByteView plain, const PkzpOptions &) {
    return EncodedItem{kCodecStored, Bytes(plain.begin(), plain.end()),
                       static_cast<uint32_t>(plain.size())};
}

Result<EncodedItem> pkzipEncode(ByteView plain, const PkzpOptions &options) {
    const uint32_t dict =
        options.dictionarySize != 0 ? options.dictionarySize : dcl::defaultDictionary(plain.size());
    EncodedItem best{kCodecPkzip, {}, static_cast<uint32_t>(plain.size())};
    bool have = false;
    // A negative literal mode means try both and keep the smaller. compressBothModes() does not
    // check the dictionary, so other sizes go on to the loop, where dcl::compress() rejects them
    // with InvalidArgument.
    if (options.literalMode < 0 && (dict == 1024 || dict == 2048 || dict == 4096)) {
        // Both modes from one search: the parses differ only in the price of a literal.
        auto streams = dcl::compressBothModes(plain, dict, options.effort, options.parallel);
        if (!streams) return std::move(streams).error();
        // On equal sizes mode 0 wins.
        best.stored = std::move((*streams)[(*streams)[1].size() < (*streams)[0].size() ? 1 : 0]);
        have = true;
    }
    // Runs compress() at most once, for the mode asked for. A mode above 1 matches no pass and
    // leaves 'have' false.
    for (int mode = 0; mode <= 1 && !have; ++mode) {
        if (options.literalMode >= 0 && mode != options.literalMode) continue;
        Result<Bytes> stream = dcl::compress(plain, mode, dict, options.effort, options.parallel);
        if (!stream) return std::move(stream).error();
        best.stored = std::move(*stream);
        have = true;
    }
    if (!have)
        return makeError(ErrorKind::InvalidArgument, {}, {}, "PKZP literal mode must be 0 or 1");
    return best;
}

Result<EncodedItem> adpcmEncode(ByteView plain, const PkzpOptions &) {
    return adpcm::encode(plain);
}

// The stored row has no check or decoders, so callers must test for null before using them.
constexpr CodecOps kOps[] = {
    {kCodecStored, nullptr, nullptr, nullptr, storeEncode},
    {kCodecPkzip, pkzipCheck, dclExpandInto, dclExpandNew, pkzipEncode},
    {kCodecAdpcm, adpcmCheck, adpcmDecodeInto, adpcmDecodeNew, adpcmEncode},
};

} // namespace

const CodecOps *codecOpsFor(uint32_t code) {
    for (const CodecOps &ops : kOps)
        if (ops.code == code) return &ops;
    return nullptr;
}

Result<EncodedItem> encode(ByteView plain, const EncodeOptions &options) {
    // storeEncode() and pkzipEncode() narrow the size to 32 bits, which would wrap for a longer
    // input.
    if (plain.size() > 0xFFFFFFFFu)
        return makeError(ErrorKind::TooLarge, {}, {}, "items are at most 4 GiB");
    // The lookup needs no null test because each code passed below has a row in kOps.
    auto encodeAs = [&](uint32_t code) { return codecOpsFor(code)->encode(plain, options.pkzp); };
    switch (options.method) {
    case Method::Store:
        return encodeAs(kCodecStored);
    case Method::Pkzp:
        return encodeAs(kCodecPkzip);
    case Method::Adpcm:
        return encodeAs(kCodecAdpcm);
    case Method::Auto:
        break;
    }
    Result<EncodedItem> packed = encodeAs(kCodecPkzip);
    if (!packed) return packed;
    // Packing must save at least one byte. Empty input packs to 5 padded bytes, so it is stored as
    // 0.
    if (packed->stored.size() < plain.size()) return packed;
    return encodeAs(kCodecStored);
}

Result<Bytes> decode(uint32_t codec, ByteView stored, uint32_t unpackedSize) {
    const CodecOps *ops = codecOpsFor(codec);
    // Stored items and codes without a row come back as a copy of their bytes, with 'unpackedSize'
    // ignored.
    if (ops == nullptr || ops->decode == nullptr) return Bytes(stored.begin(), stored.end());
    // Must come before decodeNew(), which for a PKZP size up to 1 MiB allocates the whole claimed
    // size at once.
    if (Status s = ops->check(stored.size(), unpackedSize); !s) return std::move(s).error();
    return ops->decodeNew(stored, unpackedSize);
}

} // namespace datlib
