// wav_test.cpp - WAV images for "ADPC" items, and what pack refuses
#include "datlib/wav.hpp"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Builds a complete image with wavImage, then overwrites three header fields in place: the format
// tag at byte 20, the channel count at 22 and the bits per sample at 34. The rest stays as
// wavImage wrote it, so a refusal can only stem from these three.
std::vector<uint8_t> wavWith(uint16_t format, uint16_t channels, uint16_t bits,
                             std::vector<uint8_t> samples) {
    std::vector<uint8_t> w = datlib::wavImage(samples, 11025);
    std::memcpy(&w[20], &format, 2);
    std::memcpy(&w[22], &channels, 2);
    std::memcpy(&w[34], &bits, 2);
    return w;
}

TEST(Wav, ImageReadsBackWithItsRateAndSamples) {
    const std::vector<uint8_t> pcm = {1, 2, 3, 4, 5, 6, 7}; // the odd byte is no sample
    const std::vector<uint8_t> w = datlib::wavImage(pcm, 11025);
    // A 44-byte header and three whole 16-bit samples: the seventh input byte is dropped, not
    // padded.
    ASSERT_EQ(44u + 6u, w.size());
    const datlib::WavPcm back = datlib::readWavPcm(w);
    EXPECT_EQ("", back.refusal);
    EXPECT_EQ(11025u, back.rate);
    EXPECT_EQ(std::vector<uint8_t>(pcm.begin(), pcm.begin() + 6),
              std::vector<uint8_t>(back.samples.begin(), back.samples.end()));
}

// Mounting reports an "ADPC" item's WAV size from its entry alone: it must be the written size.
TEST(Wav, FileSizeIsTheImageSizeForEveryLength) {
    // The odd lengths check that both functions round down alike: 3 bytes must count as 2.
    for (const std::size_t n : {0u, 1u, 2u, 3u, 4096u, 4097u}) {
        const std::vector<uint8_t> pcm(n, 0x55);
        EXPECT_EQ(datlib::wavImage(pcm, datlib::kDefaultRate).size(), datlib::wavFileSize(n))
            << n << " bytes";
    }
}

TEST(Wav, SoundFileNameAddsWavOnce) {
    EXPECT_EQ("snd\\beep.wav", datlib::soundFileName("snd\\beep"));
    EXPECT_EQ("beep.WAV", datlib::soundFileName("beep.WAV"));
    // Only a closing ".wav", in either case, counts as the extension, so ".wave" and a bare "wav"
    // still get one.
    EXPECT_EQ("beep.wave.wav", datlib::soundFileName("beep.wave"));
    EXPECT_EQ("wav.wav", datlib::soundFileName("wav"));
    EXPECT_EQ(".wav", datlib::soundFileName(".wav"));
}

TEST(Wav, SkipsChunksBeforeTheData) {
    std::vector<uint8_t> w = datlib::wavImage(std::vector<uint8_t>{9, 9}, 22050);
    // The chunk size of 3 is odd, so a pad byte follows the body. A reader that skips 3 bytes
    // instead of 4 misses the data chunk.
    const uint8_t list[] = {'L', 'I', 'S', 'T', 3, 0, 0, 0, 'a', 'b', 'c', 0};
    // Byte 36 is where the 8-byte data chunk header starts, so the new chunk lands between format
    // and data.
    w.insert(w.begin() + 36, std::begin(list), std::end(list));
    const datlib::WavPcm back = datlib::readWavPcm(w);
    EXPECT_EQ("", back.refusal);
    EXPECT_EQ(2u, back.samples.size());
}

struct RefusalCase {
    const char *label;
    std::vector<uint8_t> file;
    const char *reason;
};

TEST(Wav, RefusesWhatIsNotSixteenBitMonoPcm) {
    const std::vector<uint8_t> s = {0, 0, 0, 0};
    // Reasons are compared word for word. "Float" also has 32 bits, yet the format must be named,
    // so that check comes before the one on bits.
    const RefusalCase cases[] = {
        {"Stereo", wavWith(1, 2, 16, s), "2 channels; only mono can be packed"},
        {"EightBit", wavWith(1, 1, 8, s), "8 bits per sample; only 16 can be packed"},
        {"Float", wavWith(3, 1, 32, s), "format 3 is not PCM"},
        {"NotRiff", {'J', 'U', 'N', 'K', 0, 0, 0, 0, 'W', 'A', 'V', 'E'}, "not a WAV file"},
        {"NoData", {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'A', 'V', 'E'}, "it has no format chunk"},
    };
    for (const RefusalCase &c : cases)
        EXPECT_EQ(c.reason, datlib::readWavPcm(c.file).refusal) << c.label;
}

} // namespace
