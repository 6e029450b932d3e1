/*
 * datlib/wav.hpp - 16-bit mono PCM WAV files for "ADPC" items
 * ----------------------------------------------------------------------------
 * The archive keeps sound as bare samples with no rate; extraction wraps them
 * in a WAV file at the rate the user names, and packing takes the samples out
 * of one.
 */
#ifndef DATLIB_WAV_HPP
#define DATLIB_WAV_HPP

#include "datlib/archive.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace datlib {

/* The rate that extraction writes into WAV files unless told another. */
inline constexpr std::uint32_t kDefaultRate = 22050;

/* The bytes before the samples in the images that wavImage() makes. */
inline constexpr std::uint64_t kWavHeaderSize = 44;

/* A WAV image holding 'pcm' (16-bit little-endian samples; an odd last byte is dropped). */
Bytes wavImage(ByteView pcm, std::uint32_t rate);

/* The size of wavImage() of 'pcmBytes' bytes of samples, at any rate: what extraction writes
 * for an "ADPC" item of that unpacked size, known without decoding it. */
constexpr std::uint64_t wavFileSize(std::uint64_t pcmBytes) {
    return kWavHeaderSize + (pcmBytes & ~std::uint64_t{1});
}

/* The file name extraction gives an "ADPC" item named 'cp1252Name': NAME.wav, unless the name
 * already ends in ".wav" (in either case). */
std::string soundFileName(std::string_view cp1252Name);

struct WavPcm {
    ByteView samples; // into the file image
    std::uint32_t rate = 0;
    std::string refusal; // empty when the file is 16-bit mono PCM
};

/* True when 'file' starts like a RIFF WAVE file. */
bool looksLikeWav(ByteView file);

/*
 * readWavPcm() finds the samples of a 16-bit mono PCM WAV image, or says why
 * it is not one ("2 channels; only mono can be packed", ...).
 */
WavPcm readWavPcm(ByteView file);

} // namespace datlib

#endif
