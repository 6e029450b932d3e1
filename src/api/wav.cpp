// wav.cpp - writing and reading RIFF WAVE images
// ----------------------------------------------------------------------------

#include "datlib/wav.hpp"

#include <cstring>

namespace datlib {
namespace {

// Writes 16-bit mono PCM as a WAVE image with one format and one data chunk, and reads such
// samples back by walking a file's chunks. The reader reports what it cannot accept as a refusal
// text in its result. Numbers go through byte helpers in little-endian order, whatever the
// machine's own order. Those that read check no bounds, so the caller must first make sure the
// bytes are there.
constexpr uint16_t kFormatPcm = 1;
constexpr uint16_t kFormatExtensible = 0xFFFE;

void put16(std::vector<uint8_t> &v, uint16_t x) {
    v.push_back(static_cast<uint8_t>(x));
    v.push_back(static_cast<uint8_t>(x >> 8));
}

void put32(std::vector<uint8_t> &v, uint32_t x) {
    for (int i = 0; i < 4; ++i)
        v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}

void putTag(std::vector<uint8_t> &v, const char *tag) {
    for (int i = 0; i < 4; ++i)
        v.push_back(static_cast<uint8_t>(tag[i]));
}

uint16_t get16(std::span<const uint8_t> b, std::size_t at) {
    return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}

uint32_t get32(std::span<const uint8_t> b, std::size_t at) {
    // Each byte is widened before its shift; as a plain int, a top byte of 0x80 or more would be
    // shifted into the sign bit.
    return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 |
           uint32_t{b[at + 3]} << 24;
}

bool tagIs(std::span<const uint8_t> b, std::size_t at, const char *tag) {
    return std::memcmp(b.data() + at, tag, 4) == 0;
}

} // namespace

Bytes wavImage(ByteView pcm, uint32_t rate) {
    // A sample takes two bytes, so an odd last byte is dropped: 7 bytes become 6. The even size
    // also means the data chunk needs no pad byte.
    const auto dataSize = static_cast<uint32_t>(pcm.size() & ~std::size_t{1});
    Bytes v;
    v.reserve(kWavHeaderSize + dataSize);
    putTag(v, "RIFF");
    // Counts what follows this field: 4 for "WAVE", 24 for the format chunk and 8 for the data
    // chunk's header, so 6 bytes of sound give 42.
    put32(v, 36 + dataSize);
    putTag(v, "WAVE");
    putTag(v, "fmt ");
    put32(v, 16);
    put16(v, kFormatPcm);
    put16(v, 1);        // channels
    put32(v, rate);     // samples per second
    put32(v, rate * 2); // bytes per second
    put16(v, 2);        // block align
    put16(v, 16);       // bits per sample
    putTag(v, "data");
    put32(v, dataSize);
    v.insert(v.end(), pcm.begin(), pcm.begin() + dataSize);
    return v;
}

std::string soundFileName(std::string_view cp1252Name) {
    const std::string_view tail =
        cp1252Name.substr(cp1252Name.size() < 4 ? 0 : cp1252Name.size() - 4);
    // Or-ing 0x20 folds ASCII capitals: "A.WAV" is kept, while "A.WA" becomes "A.WA.wav".
    const bool wav = tail.size() == 4 && tail[0] == '.' && (tail[1] | 0x20) == 'w' &&
                     (tail[2] | 0x20) == 'a' && (tail[3] | 0x20) == 'v';
    return wav ? std::string(cp1252Name) : std::string(cp1252Name) + ".wav";
}

bool looksLikeWav(ByteView file) {
    return file.size() >= 12 && tagIs(file, 0, "RIFF") && tagIs(file, 8, "WAVE");
}

WavPcm readWavPcm(ByteView file) {
    WavPcm out;
    if (!looksLikeWav(file)) {
        out.refusal = "not a WAV file";
        return out;
    }
    bool haveFormat = false;
    std::size_t at = 12;
    // 'at' never passes the end here, or the unsigned subtraction would wrap: looksLikeWav ensures
    // the first 12 bytes, and the check at the loop's foot covers later rounds.
    while (file.size() - at >= 8) {
        const uint32_t size = get32(file, at + 4);
        const std::size_t body = at + 8;
        if (size > file.size() - body) {
            // A data chunk cut short still holds the samples up to the end of the file.
            if (!tagIs(file, at, "data")) break;
        }
        const std::size_t avail = std::min<std::size_t>(size, file.size() - body);
        if (tagIs(file, at, "fmt ")) {
            if (avail < 16) {
                out.refusal = "its format chunk is too short";
                return out;
            }
            uint16_t format = get16(file, body);
            const uint16_t channels = get16(file, body + 2);
            out.rate = get32(file, body + 4);
            const uint16_t bits = get16(file, body + 14);
            // The extensible form keeps the actual format code in the first two bytes of its
            // subformat, at offset 24, hence the 26 bytes needed.
            if (format == kFormatExtensible && avail >= 26) format = get16(file, body + 24);
            if (format != kFormatPcm) {
                out.refusal = "format " + std::to_string(format) + " is not PCM";
                return out;
            }
            if (channels != 1) {
                out.refusal = std::to_string(channels) + " channels; only mono can be packed";
                return out;
            }
            if (bits != 16) {
                out.refusal = std::to_string(bits) + " bits per sample; only 16 can be packed";
                return out;
            }
            haveFormat = true;
        } else if (tagIs(file, at, "data")) {
            if (!haveFormat) {
                out.refusal = "its data chunk comes before its format chunk";
                return out;
            }
            // A view into 'file', not a copy: the caller must keep those bytes alive while using
            // the samples.
            out.samples = file.subspan(body, avail & ~std::size_t{1});
            return out;
        }
        // Chunks start at even offsets: a 5-byte body at 20 puts the next chunk at 26. If the pad
        // byte is missing at the end of the file, 'at' lands one past it and the loop must end.
        at = body + avail + (avail & 1);
        if (at > file.size()) break;
    }
    out.refusal = haveFormat ? "it has no data chunk" : "it has no format chunk";
    return out;
}

} // namespace datlib
