/*
 * wav.h - 16-bit mono PCM WAV files for "ADPC" items
 * ----------------------------------------------------------------------------
 * The archive keeps sound as bare samples with no rate; extraction wraps them
 * in a WAV file at the rate the user names, and packing takes the samples out
 * of one.
 */
#ifndef DATX_WAV_H
#define DATX_WAV_H

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace datx {

/* The rate that extraction writes into WAV files unless told another. */
inline constexpr uint32_t kDefaultRate = 22050;

/* A WAV image holding 'pcm' (16-bit little-endian samples; an odd last byte is dropped). */
std::vector<uint8_t> wavImage(std::span<const uint8_t> pcm, uint32_t rate);

struct WavPcm {
    std::span<const uint8_t> samples; // into the file image
    uint32_t rate = 0;
    std::string refusal; // empty when the file is 16-bit mono PCM
};

/* True when 'file' starts like a RIFF WAVE file. */
bool looksLikeWav(std::span<const uint8_t> file);

/*
 * readWavPcm() finds the samples of a 16-bit mono PCM WAV image, or says why
 * it is not one ("2 channels; only mono can be packed", ...).
 */
WavPcm readWavPcm(std::span<const uint8_t> file);

} // namespace datx

#endif
