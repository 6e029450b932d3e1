// codec_table.cpp - CodecId words: display names, decoding and encoding
// ----------------------------------------------------------------------------
// Only "ADPC" and "PKZP" are decoded; every other code, in the table or not,
// reaches the host as stored. Encoders exist for what the writer makes:
// stored bytes, "PKZP" streams and "ADPC" sound.

#include "format/codec_table.h"

#include "abi/items.h"
#include "api/codec_buffers.h"
#include "api/errors.h"
#include "format/archive.h"

#include <array>
#include <cstdio>
#include <string>

namespace datlib {
namespace {

Status adpcmCheck(uint64_t packedSize, uint64_t unpackedSize) {
    return adpcmCheckSize(packedSize, unpackedSize);
}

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
    if (options.literalMode < 0 && (dict == 1024 || dict == 2048 || dict == 4096)) {
        // Both modes from one search: the parses differ only in the price of a literal.
        auto streams = dcl::compressBothModes(plain, dict, options.effort, options.parallel);
        if (!streams) return std::move(streams).error();
        best.stored = std::move((*streams)[(*streams)[1].size() < (*streams)[0].size() ? 1 : 0]);
        have = true;
    }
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

constexpr CodecSlot kSlots[8] = {
    {{kCodecStored, "", false, true}, nullptr, nullptr, nullptr, nullptr, storeEncode},
    {{kCodecLzss, "LZSS", false, false}, nullptr, nullptr, nullptr, nullptr, nullptr},
    {{kCodecPkzip, "PKZip", true, true},
     loadPkzipItem,
     pkzipCheck,
     dclExpandInto,
     dclExpandNew,
     pkzipEncode},
    {{kCodecAdpcm, "ADPCM", true, true},
     loadAdpcmItem,
     adpcmCheck,
     adpcmDecodeInto,
     adpcmDecodeNew,
     adpcmEncode},
    {{kCodecImaAdpcm, "IMA ADPCM", false, false}, nullptr, nullptr, nullptr, nullptr, nullptr},
    {{kCodecMp3, "MP3", false, false}, nullptr, nullptr, nullptr, nullptr, nullptr},
    {{kCodecQtpv, "QT-PV", false, false}, nullptr, nullptr, nullptr, nullptr, nullptr},
    {{0, nullptr, false, false}, nullptr, nullptr, nullptr, nullptr, nullptr},
};

constexpr std::array<CodecInfo, 8> kInfos = [] {
    std::array<CodecInfo, 8> infos{};
    for (std::size_t i = 0; i < infos.size(); ++i)
        infos[i] = kSlots[i].info;
    return infos;
}();

} // namespace

std::span<const CodecSlot> codecSlots() {
    return kSlots;
}

const CodecSlot *codecSlotFor(uint32_t code) {
    for (const CodecSlot &slot : kSlots)
        if (slot.info.code == code) return &slot;
    return nullptr;
}

std::string codecText(uint32_t code) {
    std::string chars;
    for (int i = 0; i < 4; ++i) {
        const auto c = static_cast<unsigned char>(code >> (8 * i));
        if (c < 0x20 || c > 0x7E) {
            char hex[16];
            std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(code));
            return hex;
        }
        chars += static_cast<char>(c);
    }
    return chars;
}

std::string codecLabel(uint32_t code) {
    const CodecInfo *codec = findCodec(code);
    if (codec != nullptr && codec->name != nullptr && codec->name[0] != '\0') return codec->name;
    return codecText(code);
}

namespace {

constexpr const char *kMethodWords[] = {"auto", "store", "pkzp", "adpcm"};
constexpr Method kMethods[] = {Method::Auto, Method::Store, Method::Pkzp, Method::Adpcm};
constexpr const char *kEffortWords[] = {"normal", "best"};
constexpr Effort kEfforts[] = {Effort::Normal, Effort::Best};

/* "'a', 'b' or 'c'" */
std::string wordList(std::span<const char *const> words) {
    std::string out;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i != 0) out += i + 1 == words.size() ? " or " : ", ";
        out += std::string("'") + words[i] + "'";
    }
    return out;
}

template <typename T, std::size_t N>
Result<T> fromWord(std::string_view word, const char *what, const char *const (&words)[N],
                   const T (&values)[N]) {
    for (std::size_t i = 0; i < N; ++i)
        if (word == words[i]) return values[i];
    return makeError(ErrorKind::InvalidArgument, {}, {},
                     std::string(what) + " must be " + wordList(words) + ", not '" +
                         std::string(word) + "'");
}

} // namespace

std::span<const char *const> methodWords() {
    return kMethodWords;
}

std::span<const char *const> effortWords() {
    return kEffortWords;
}

Result<Method> methodFromWord(std::string_view word) {
    return fromWord(word, "codec", kMethodWords, kMethods);
}

Result<Effort> effortFromWord(std::string_view word) {
    return fromWord(word, "level", kEffortWords, kEfforts);
}

std::span<const CodecInfo> codecTable() {
    return kInfos;
}

const CodecInfo *findCodec(uint32_t code) {
    const CodecSlot *slot = codecSlotFor(code);
    return slot != nullptr ? &kInfos[static_cast<std::size_t>(slot - kSlots)] : nullptr;
}

std::uint64_t readSize(const Entry &entry) {
    const CodecSlot *slot = codecSlotFor(entry.codec);
    return slot != nullptr && slot->decode != nullptr ? entry.unpackedSize : entry.packedSize;
}

Result<EncodedItem> encode(ByteView plain, const EncodeOptions &options) {
    if (plain.size() > 0xFFFFFFFFu)
        return makeError(ErrorKind::TooLarge, {}, {}, "items are at most 4 GiB");
    auto encodeAs = [&](uint32_t code) { return codecSlotFor(code)->encode(plain, options.pkzp); };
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
    if (packed->stored.size() < plain.size()) return packed;
    return encodeAs(kCodecStored);
}

Result<Bytes> decode(uint32_t codec, ByteView stored, uint32_t unpackedSize) {
    const CodecSlot *slot = codecSlotFor(codec);
    if (slot == nullptr || slot->decode == nullptr) return Bytes(stored.begin(), stored.end());
    if (Status s = slot->check(stored.size(), unpackedSize); !s) return std::move(s).error();
    return slot->decodeNew(stored, unpackedSize);
}

const char *codecNameFromId(uint32_t id) {
    const datlib::CodecSlot *slot = datlib::codecSlotFor(id);
    return slot != nullptr ? slot->info.name : "";
}

const char *codecNameFromIndex(int32_t slot) {
    if (slot < 0 || slot > 7) return "";
    return datlib::codecSlots()[static_cast<std::size_t>(slot)].info.name;
}

} // namespace datlib
