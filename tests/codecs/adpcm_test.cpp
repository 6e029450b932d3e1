// adpcm_test.cpp - the ADPCM block coders and the chunked drivers

#include "codecs/adpcm.h"
#include "codecs/adpcm_reference.h"
#include "support/bytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <ostream>
#include <random>
#include <string>
#include <vector>

using datlib::adpcmDecodeBlock;
using datlib::adpcmDecodeChunks;
using datlib::adpcmEncodeBlock;
using datlib::adpcmEncodeChunks;
using datlib::AdpcmState;
using datlib::adpcmState;

namespace {

using Bytes = std::vector<uint8_t>;
using Samples = std::vector<int16_t>;

using testdata::randomBytes;

/* The corpus speech as samples, without its 44-byte WAVE header. */
Samples speechPcm() {
    // A file that can't be read yields no samples. The callers assert on the size first, so this
    // shows up as a failure and not as a test that passes on nothing.
    std::ifstream in(DATLIB_CORPUS_DIR "/speech.wav", std::ios::binary);
    const std::vector<char> file((std::istreambuf_iterator<char>(in)), {});
    constexpr std::size_t kHeader = 44;
    // Without this check a short file would make the unsigned subtraction below wrap to a huge
    // size.
    if (file.size() <= kHeader) return {};
    Samples pcm((file.size() - kHeader) / 2);
    std::memcpy(pcm.data(), file.data() + kHeader, pcm.size() * 2);
    return pcm;
}

// Encodes the first count samples from the reset state. The size is rounded up because an odd last
// code still takes a whole byte: 7 samples give 4 bytes.
Bytes referenceEncode(const Samples &pcm, std::size_t count) {
    Bytes codes((count + 1) / 2);
    AdpcmState state{0, 0};
    adpcmref::encodeBlock(pcm.data(), codes.data(), static_cast<int32_t>(count), &state);
    return codes;
}

/* The reference decoding of all code bytes from the reset state, as little-endian PCM bytes. */
Bytes referencePcmBytes(const Bytes &codes) {
    // A code byte holds two samples, so it becomes four PCM bytes.
    Samples pcm(codes.size() * 2);
    AdpcmState state{0, 0};
    adpcmref::decodeBlock(codes.data(), pcm.data(), static_cast<int32_t>(pcm.size()), &state);
    Bytes out(pcm.size() * 2);
    if (!out.empty()) std::memcpy(out.data(), pcm.data(), out.size());
    return out;
}

// --- block decoder: known vectors -------------------------------------------

struct DecodeCase {
    const char *label;
    Bytes codes;
    int32_t sampleCount;
    Samples want;
    // The state expected after the last sample, when decoding starts from {0, 0}.
    AdpcmState end;
};

// What a run of code 7, or 15 for the negative side, gives from the reset state: ten samples of
// growing steps, then the limit for the remaining 30. The two limits differ by one in size, so the
// hold value can't be had by multiplying with the sign.
Samples rampThenHold(int sign) {
    Samples s;
    for (int v : {11, 41, 104, 240, 533, 1164, 2521, 5431, 11667, 25039})
        s.push_back(static_cast<int16_t>(sign * v));
    s.resize(40, static_cast<int16_t>(sign > 0 ? 32767 : -32768));
    return s;
}

// "RiseThenFall" by hand: code 7 at step 7 adds 11 and moves the index to 8. Code 15 at step 16
// subtracts 2 + 16 + 8 + 4 = 30, which gives -19 and index 16.
const DecodeCase kDecodeCases[] = {
    {"Rise", {0x77}, 2, {11, 41}, {41, 16}},
    {"RiseThenFall", {0x7F}, 2, {11, -19}, {-19, 16}},
    {"FourBytes", {0x77, 0x7F, 0x70, 0x08}, 8, {11, 41, 104, -32, 261, 303, 341, 307}, {307, 37}},
    {"OddCountStopsAfterHighNibble", {0x77, 0x7F}, 3, {11, 41, 104}, {104, 24}},
    {"SaturatesHigh", Bytes(20, 0x77), 40, rampThenHold(+1), {32767, 88}},
    {"SaturatesLow", Bytes(20, 0xFF), 40, rampThenHold(-1), {-32768, 88}},
};

// GoogleTest calls this to print a parameter, so a failure shows the label and not a dump of the
// struct.
void PrintTo(const DecodeCase &c, std::ostream *os) {
    *os << c.label;
}

class DecodeVectors : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeVectors, GiveKnownSamplesAndState) {
    const auto &c = GetParam();
    Samples out(c.want.size() + 1, 0x5A5A); // one sample more, which must stay untouched
    AdpcmState state{0, 0};
    adpcmDecodeBlock(c.codes.data(), out.data(), c.sampleCount, &state);
    EXPECT_EQ(c.want, Samples(out.begin(), out.end() - 1));
    EXPECT_EQ(0x5A5A, out.back());
    EXPECT_EQ(c.end.predictedSample, state.predictedSample);
    EXPECT_EQ(c.end.stepIndex, state.stepIndex);
}

// The labels become part of the test names, so they must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Adpcm, DecodeVectors, ::testing::ValuesIn(kDecodeCases),
                         [](const auto &i) { return std::string(i.param.label); });

// --- block encoder: known vectors -------------------------------------------

TEST(AdpcmEncodeBlock, GivesKnownCodesAndState) {
    // After -1000 the prediction is -32 and the index 32. The last three inputs are all closer
    // than a quarter step, so they get code 0, which still adds an eighth of the steps 157, 143
    // and 130: 19, 17 and 16. That leads to -13, 4 and 20, with the index falling to 29.
    const Samples in = {100, 100, 1000, -1000, 0, 0, 5};
    Bytes out(5, 0xEE);
    AdpcmState state{0, 0};
    adpcmEncodeBlock(in.data(), out.data(), 2, &state);
    EXPECT_EQ(0x77, out[0]);

    out.assign(5, 0xEE);
    state = {0, 0};
    adpcmEncodeBlock(in.data(), out.data(), 7, &state);
    EXPECT_EQ((Bytes{0x77, 0x7F, 0x00, 0x00, 0xEE}), out); // the odd last code fills a high nibble
    EXPECT_EQ(20, state.predictedSample);
    EXPECT_EQ(29, state.stepIndex);
}

// --- the table-driven coders against the per-sample loop --------------------

/* Decodes and encodes from many start states; any difference from the plain loop is a fault. */
void expectCodersMatchReference(const Bytes &codes, const Samples &pcm, uint32_t seed) {
    std::mt19937 rng(seed);
    for (int round = 0; round < 40; ++round) {
        // Covers the full 16-bit range of predictions and all 89 step indexes, not just states
        // that real data would lead to.
        const AdpcmState start{static_cast<int32_t>(rng() % 65536) - 32768,
                               static_cast<int32_t>(rng() % 89)};
        const auto n = static_cast<int32_t>(codes.size() * 2 - rng() % 2); // odd counts too
        // Both buffers have room for the even count and start as zeros. With an odd count the last
        // sample must stay zero in both, so a coder that writes a nonzero sample too many is
        // caught.
        Samples fast(codes.size() * 2), plain(codes.size() * 2);
        AdpcmState a = start, b = start;
        adpcmDecodeBlock(codes.data(), fast.data(), n, &a);
        adpcmref::decodeBlock(codes.data(), plain.data(), n, &b);
        ASSERT_EQ(plain, fast) << "decode, round " << round;
        // The end states are compared as well: equal samples with a different index would only go
        // wrong in the next block.
        ASSERT_EQ(b.predictedSample, a.predictedSample) << round;
        ASSERT_EQ(b.stepIndex, a.stepIndex) << round;

        const auto m = static_cast<int32_t>(pcm.size() - rng() % 2);
        Bytes fastCodes((pcm.size() + 1) / 2), plainCodes((pcm.size() + 1) / 2);
        a = start;
        b = start;
        adpcmEncodeBlock(pcm.data(), fastCodes.data(), m, &a);
        adpcmref::encodeBlock(pcm.data(), plainCodes.data(), m, &b);
        ASSERT_EQ(plainCodes, fastCodes) << "encode, round " << round;
        ASSERT_EQ(b.predictedSample, a.predictedSample) << round;
        ASSERT_EQ(b.stepIndex, a.stepIndex) << round;
    }
}

TEST(AdpcmCoders, MatchPlainLoopOnRandomData) {
    const Bytes codes = randomBytes(4000, 1);
    const Bytes raw = randomBytes(8000, 2);
    Samples pcm(raw.size() / 2);
    // Random bytes taken as samples jump across the whole range, which drives the coder into its
    // limits.
    std::memcpy(pcm.data(), raw.data(), raw.size());
    expectCodersMatchReference(codes, pcm, 3);
}

TEST(AdpcmCoders, MatchPlainLoopOnSpeech) {
    const Samples speech = speechPcm();
    // Makes sure that the stretch from 100000 to 120000 below lies inside the recording.
    ASSERT_GT(speech.size(), 200000u);
    // A loud stretch (with clipping steps) and a quiet one, each 20000 samples.
    for (std::size_t from : {std::size_t{100000}, std::size_t{0}}) {
        const Samples pcm(speech.begin() + static_cast<std::ptrdiff_t>(from),
                          speech.begin() + static_cast<std::ptrdiff_t>(from + 20000));
        // The codes for the decoder come from the reference encoder, so they are those of real
        // speech and don't depend on the coder under test.
        expectCodersMatchReference(referenceEncode(pcm, pcm.size()), pcm, 4);
    }
}

// --- the decoding driver -------------------------------------------------------

struct ItemCase {
    const char *label;
    // The stored size includes a 16-byte tail that is not decoded. The expected count is the
    // smaller of unpackedSize and four times the bytes before the tail, or 0 if there are none: 16
    // + 10 stored bytes give 40, however many are wanted.
    uint32_t packedSize;
    uint32_t unpackedSize;
    uint32_t wantCount;
};

// A full chunk is 500 code bytes, or 2000 PCM bytes, so the cases sit on and just past that
// border. A size of 7 asks for three samples and the low byte of a fourth.
const ItemCase kItemCases[] = {
    {"NothingWanted", 100, 0, 0},
    {"ThreeSamples", 100, 6, 6},
    {"OddSizeCutsLastSample", 100, 7, 7},
    {"OneFullChunk", 16 + 500, 2000, 2000},
    {"ThreeFullChunks", 16 + 1500, 6000, 6000},
    {"LimitInsideSecondChunk", 16 + 1000, 2001, 2001},
    {"StoredBytesRunOut", 16 + 10, 1000, 40},
    {"OnlyTheTail", 16, 1000, 0},
    {"ShorterThanTheTail", 5, 1000, 0},
    {"Empty", 0, 1000, 0},
};

void PrintTo(const ItemCase &c, std::ostream *os) {
    *os << c.label;
}

class DecodeChunks : public ::testing::TestWithParam<ItemCase> {};

// Filler for output buffers; finding it unchanged behind the reported count shows that nothing was
// written there.
constexpr uint8_t kUnwritten = 0xEE;

TEST_P(DecodeChunks, WritesCountBytesAndLeavesTheRest) {
    const auto &c = GetParam();
    const Bytes stored = randomBytes(c.packedSize, c.packedSize + c.unpackedSize);
    Bytes out(c.unpackedSize + 8, kUnwritten); // 8 bytes beyond the span must stay as they are
    // Starts at a wrong value, so that even a count of 0 has to be stored by the call.
    uint32_t count = 12345;
    adpcmDecodeChunks(stored.data(), c.packedSize, {out.data(), c.unpackedSize}, &count);
    EXPECT_EQ(c.wantCount, count);

    // Leaves out the tail. The condition keeps the end iterator from moving before the beginning
    // when the item is shorter than 16 bytes.
    const Bytes decodable(stored.begin(),
                          stored.begin() + (c.packedSize > 16 ? c.packedSize - 16 : 0));
    const Bytes want = referencePcmBytes(decodable);
    // Has to stop the test here, or std::equal could read past the end of want.
    ASSERT_LE(count, want.size());
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + count, want.begin()));
    EXPECT_EQ(Bytes(out.size() - count, kUnwritten), Bytes(out.begin() + count, out.end()))
        << "bytes behind the decoded ones";
}

INSTANTIATE_TEST_SUITE_P(Adpcm, DecodeChunks, ::testing::ValuesIn(kItemCases),
                         [](const auto &i) { return std::string(i.param.label); });

// Decodes up to size bytes and trims the result to what was written. The call leaves its end state
// in the global adpcmState, which the round trip test reads afterwards.
Bytes decodeAll(const Bytes &item, uint32_t size) {
    Bytes out(size);
    uint32_t count = 0;
    adpcmDecodeChunks(item.data(), static_cast<uint32_t>(item.size()), out, &count);
    out.resize(count);
    return out;
}

TEST(AdpcmDrivers, ItemsDecodeAloneWhateverCameBefore) {
    const Bytes first = randomBytes(16 + 700, 7);
    const Bytes second = randomBytes(16 + 300, 8);
    // The 300 code bytes fill the 1200 exactly, while the first item is cut off midway by the same
    // limit and so leaves a state from the middle of its data.
    const Bytes alone = decodeAll(second, 1200);
    adpcmState = {999, 60}; // what an earlier item or a caller might leave behind
    decodeAll(first, 1200);
    EXPECT_EQ(alone, decodeAll(second, 1200));
}

// --- the encoding driver -------------------------------------------------------

TEST(AdpcmDrivers, EncodeWritesOneByteForEveryFourPcmBytes) {
    const Samples speech = speechPcm();
    ASSERT_GT(speech.size(), 2000u);
    // The lengths are in bytes and needn't be multiples of four. 2006 bytes are 1003 samples but
    // give 501 codes bytes, so the last sample gets no code; 2 bytes give nothing at all.
    for (uint32_t length : {2006u, 2001u, 4000u, 2u, 0u}) {
        Bytes out(length / 4 + 8, kUnwritten);
        uint32_t count = 12345;
        ASSERT_TRUE(adpcmEncodeChunks(speech.data(), length, {out.data(), length / 4}, &count));
        EXPECT_EQ(length / 4, count) << length;
        const Bytes want = referenceEncode(speech, 2 * (length / 4));
        EXPECT_TRUE(std::equal(out.begin(), out.begin() + count, want.begin())) << length;
        EXPECT_EQ(Bytes(8, kUnwritten), Bytes(out.end() - 8, out.end())) << length;
    }
}

TEST(AdpcmDrivers, EncodeRefusesTooShortABufferAndTouchesNothing) {
    const Samples pcm(100, 1234);
    // Recognizable values: the refusal must come before the encoder resets the global state.
    adpcmState = {321, 45};
    Bytes out(49, kUnwritten); // 200 PCM bytes need 50
    uint32_t count = 99;
    EXPECT_FALSE(adpcmEncodeChunks(pcm.data(), 200, out, &count));
    // The count is cleared on failure too, so a caller that ignores the result sees no output.
    EXPECT_EQ(0u, count);
    EXPECT_EQ(Bytes(49, kUnwritten), out);
    EXPECT_EQ(321, adpcmState.predictedSample);
    EXPECT_EQ(45, adpcmState.stepIndex);
}

/*
 * Speech through the encoder and back. The decoder reconstructs exactly what
 * the encoder tracked, so it must end in the encoder's state; the error itself
 * is that of 4-bit IMA coding. Measured on the corpus speech: SNR 27.6 dB,
 * largest error 5891 (on the steepest attacks, where the step lags the
 * signal). The floors leave some room and still catch a swapped nibble order
 * (-13.9 dB) or an inverted sign (-6.0 dB).
 */
TEST(AdpcmDrivers, SpeechRoundTripStaysClose) {
    const Samples speech = speechPcm();
    // The limits below were measured on exactly this recording, so another length means that they
    // no longer apply.
    ASSERT_EQ(500000u, speech.size());
    const auto length = static_cast<uint32_t>(speech.size() * 2);

    // One million PCM bytes make 250000 code bytes, and 16 zero bytes follow. Without them the
    // decoder would take the last 16 code bytes for the tail and drop 64 PCM bytes.
    Bytes item(length / 4 + 16); // and the undecoded tail that the stream form expects
    uint32_t codeCount = 0;
    ASSERT_TRUE(adpcmEncodeChunks(speech.data(), length, item, &codeCount));
    ASSERT_EQ(length / 4, codeCount);
    // Copied now, because decoding works on the same global and overwrites it.
    const AdpcmState encoderEnd = adpcmState;

    const Bytes decoded = decodeAll(item, length);
    ASSERT_EQ(length, decoded.size());
    EXPECT_EQ(encoderEnd.predictedSample, adpcmState.predictedSample);
    EXPECT_EQ(encoderEnd.stepIndex, adpcmState.stepIndex);
    Samples pcm(speech.size());
    std::memcpy(pcm.data(), decoded.data(), decoded.size());

    double signal = 0, noise = 0;
    int maxError = 0;
    for (std::size_t i = 0; i < speech.size(); ++i) {
        const int error = pcm[i] - speech[i];
        // Summed as double: the squares of half a million samples don't fit an int.
        signal += double(speech[i]) * speech[i];
        noise += double(error) * error;
        maxError = std::max(maxError, std::abs(error));
    }
    // A ratio of powers, hence the factor 10: the measured 27.6 dB means noise of about 1/575 of
    // the signal.
    const double snr = 10 * std::log10(signal / noise);
    EXPECT_GT(snr, 25.0);
    EXPECT_LT(maxError, 7000);
}

} // namespace
