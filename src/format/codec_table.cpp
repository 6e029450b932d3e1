// codec_table.cpp - CodecId words: display names, what each code reads as, option words
// ----------------------------------------------------------------------------
// Only "ADPC" and "PKZP" are decoded; every other code, in the table or not,
// reaches the host as stored. The decoders sit above this layer: the C
// exports' loaders in src/abi, the C++ API's codecs in src/api/codec_ops.cpp.

#include "format/archive.h"

#include <cstdio>
#include <optional>
#include <string>

namespace datlib {
namespace {

// Slot order matters: codecNameFromIndex() indexes this array directly and findCodec() returns the
// first match. The closing slot is a real entry, so a search for code 0 finds it, and its name is
// null rather than empty.
constexpr CodecInfo kInfos[8] = {
    {kCodecStored, "", false, true},
    {kCodecLzss, "LZSS", false, false},
    {kCodecPkzip, "PKZip", true, true},
    {kCodecAdpcm, "ADPCM", true, true},
    {kCodecImaAdpcm, "IMA ADPCM", false, false},
    {kCodecMp3, "MP3", false, false},
    {kCodecQtpv, "QT-PV", false, false},
    {0, nullptr, false, false},
};

} // namespace

// Reads the code from its low byte up, so 0x43504441 gives "ADPC". One byte outside printable
// ASCII turns the whole result to hex: 0x00000041 gives "0x00000041", not "A".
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
    // The null test must come before name[0], since the closing slot has no name. That slot and
    // the empty-named stored slot both fall through to codecText().
    if (codec != nullptr && codec->name != nullptr && codec->name[0] != '\0') return codec->name;
    return codecText(code);
}

namespace {

// Each word pairs with the value at the same index in the array below it, so add or reorder
// entries in both.
constexpr const char *kMethodWords[] = {"auto", "store", "pkzp", "adpcm"};
constexpr Method kMethods[] = {Method::Auto, Method::Store, Method::Pkzp, Method::Adpcm};
constexpr const char *kEffortWords[] = {"normal", "best"};
constexpr Effort kEfforts[] = {Effort::Normal, Effort::Best};

// N is deduced from both arrays, so lists of different lengths do not compile. The match is exact
// and case-sensitive.
template <typename T, std::size_t N>
std::optional<T> fromWord(std::string_view word, const char *const (&words)[N],
                          const T (&values)[N]) {
    for (std::size_t i = 0; i < N; ++i)
        if (word == words[i]) return values[i];
    return std::nullopt;
}

} // namespace

std::span<const char *const> methodWords() {
    return kMethodWords;
}

std::span<const char *const> effortWords() {
    return kEffortWords;
}

std::optional<Method> findMethodWord(std::string_view word) {
    return fromWord(word, kMethodWords, kMethods);
}

std::optional<Effort> findEffortWord(std::string_view word) {
    return fromWord(word, kEffortWords, kEfforts);
}

std::span<const CodecInfo> codecTable() {
    return kInfos;
}

// The pointer is into the static table, so it stays valid and must not be freed.
const CodecInfo *findCodec(uint32_t code) {
    for (const CodecInfo &info : kInfos)
        if (info.code == code) return &info;
    return nullptr;
}

// An unknown code counts as not decoded, giving packedSize.
std::uint64_t readSize(const Entry &entry) {
    const CodecInfo *info = findCodec(entry.codec);
    return info != nullptr && info->decodes ? entry.unpackedSize : entry.packedSize;
}

const char *codecNameFromId(uint32_t id) {
    const CodecInfo *info = findCodec(id);
    return info != nullptr ? info->name : "";
}

const char *codecNameFromIndex(int32_t slot) {
    // The check precedes the cast, which would turn -1 into a huge index.
    if (slot < 0 || slot > 7) return "";
    return kInfos[static_cast<std::size_t>(slot)].name;
}

} // namespace datlib
