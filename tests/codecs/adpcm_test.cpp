// adpcm_test.cpp - the ADPCM block coders, the chunked drivers and their blocks

#include "abi/codec_blocks.h"
#include "codecs/adpcm.h"
#include "codecs/adpcm_reference.h"
#include "memmgr/memory.h"
#include "support/bytes.h"
#include "support/test_memory.h"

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

using datlib::adpcmCodeBuffer;
using datlib::adpcmDecode;
using datlib::adpcmDecodeBlock;
using datlib::adpcmDecodeItem;
using datlib::adpcmEncode;
using datlib::adpcmEncodeBlock;
using datlib::adpcmEncodeItem;
using datlib::adpcmSampleBuffer;
using datlib::AdpcmState;
using datlib::adpcmState;

namespace {

using Bytes = std::vector<uint8_t>;
using Samples = std::vector<int16_t>;

constexpr uint32_t kFlags = 66;

using testdata::randomBytes;

/* The corpus speech as samples, without its 44-byte WAVE header. */
Samples speechPcm() {
    std::ifstream in(DATLIB_CORPUS_DIR "/speech.wav", std::ios::binary);
    const std::vector<char> file((std::istreambuf_iterator<char>(in)), {});
    constexpr std::size_t kHeader = 44;
    if (file.size() <= kHeader) return {};
    Samples pcm((file.size() - kHeader) / 2);
    std::memcpy(pcm.data(), file.data() + kHeader, pcm.size() * 2);
    return pcm;
}

Bytes referenceEncode(const Samples &pcm, std::size_t count) {
    Bytes codes((count + 1) / 2);
    AdpcmState state{0, 0};
    adpcmref::encodeBlock(pcm.data(), codes.data(), static_cast<int32_t>(count), &state);
    return codes;
}

/* The reference decoding of all code bytes from the reset state, as little-endian PCM bytes. */
Bytes referencePcmBytes(const Bytes &codes) {
    Samples pcm(codes.size() * 2);
    AdpcmState state{0, 0};
    adpcmref::decodeBlock(codes.data(), pcm.data(), static_cast<int32_t>(pcm.size()), &state);
    Bytes out(pcm.size() * 2);
    if (!out.empty()) std::memcpy(out.data(), pcm.data(), out.size());
    return out;
}

class Adpcm : public ::testing::Test {
  protected:
    void SetUp() override { testmem::reset(); }
    void TearDown() override { testmem::reset(); }
    testmem::LeakCheck leaks;
};

// --- block decoder: known vectors -------------------------------------------

struct DecodeCase {
    const char *label;
    Bytes codes;
    int32_t sampleCount;
    Samples want;
    AdpcmState end;
};

Samples rampThenHold(int sign) {
    Samples s;
    for (int v : {11, 41, 104, 240, 533, 1164, 2521, 5431, 11667, 25039})
        s.push_back(static_cast<int16_t>(sign * v));
    s.resize(40, static_cast<int16_t>(sign > 0 ? 32767 : -32768));
    return s;
}

const DecodeCase kDecodeCases[] = {
    {"Rise", {0x77}, 2, {11, 41}, {41, 16}},
    {"RiseThenFall", {0x7F}, 2, {11, -19}, {-19, 16}},
    {"FourBytes", {0x77, 0x7F, 0x70, 0x08}, 8, {11, 41, 104, -32, 261, 303, 341, 307}, {307, 37}},
    {"OddCountStopsAfterHighNibble", {0x77, 0x7F}, 3, {11, 41, 104}, {104, 24}},
    {"SaturatesHigh", Bytes(20, 0x77), 40, rampThenHold(+1), {32767, 88}},
    {"SaturatesLow", Bytes(20, 0xFF), 40, rampThenHold(-1), {-32768, 88}},
};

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

INSTANTIATE_TEST_SUITE_P(Adpcm, DecodeVectors, ::testing::ValuesIn(kDecodeCases),
                         [](const auto &i) { return std::string(i.param.label); });

// --- block encoder: known vectors -------------------------------------------

TEST(AdpcmEncodeBlock, GivesKnownCodesAndState) {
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
        const AdpcmState start{static_cast<int32_t>(rng() % 65536) - 32768,
                               static_cast<int32_t>(rng() % 89)};
        const auto n = static_cast<int32_t>(codes.size() * 2 - rng() % 2); // odd counts too
        Samples fast(codes.size() * 2), plain(codes.size() * 2);
        AdpcmState a = start, b = start;
        adpcmDecodeBlock(codes.data(), fast.data(), n, &a);
        adpcmref::decodeBlock(codes.data(), plain.data(), n, &b);
        ASSERT_EQ(plain, fast) << "decode, round " << round;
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
    std::memcpy(pcm.data(), raw.data(), raw.size());
    expectCodersMatchReference(codes, pcm, 3);
}

TEST(AdpcmCoders, MatchPlainLoopOnSpeech) {
    const Samples speech = speechPcm();
    ASSERT_GT(speech.size(), 200000u);
    // A loud stretch (with clipping steps) and a quiet one, each 20000 samples.
    for (std::size_t from : {std::size_t{100000}, std::size_t{0}}) {
        const Samples pcm(speech.begin() + static_cast<std::ptrdiff_t>(from),
                          speech.begin() + static_cast<std::ptrdiff_t>(from + 20000));
        expectCodersMatchReference(referenceEncode(pcm, pcm.size()), pcm, 4);
    }
}

// --- the decoding driver -------------------------------------------------------

struct ItemCase {
    const char *label;
    uint32_t packedSize;
    uint32_t unpackedSize;
    uint32_t wantCount;
};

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

class DecodeItem : public ::testing::TestWithParam<ItemCase> {
  protected:
    void SetUp() override { testmem::reset(); }
    testmem::LeakCheck leaks;
};

TEST_P(DecodeItem, WritesCountBytesAndClearsTheRest) {
    const auto &c = GetParam();
    const Bytes stored = randomBytes(c.packedSize, c.packedSize + c.unpackedSize);
    uint32_t count = 12345;
    void *result = nullptr;
    void *block = adpcmDecodeItem(c.packedSize, stored.data(), &result, c.unpackedSize, &count);
    ASSERT_NE(nullptr, block);
    EXPECT_EQ(block, result);
    ASSERT_EQ(1u, testmem::requests().size());
    EXPECT_EQ(c.unpackedSize + 4008, testmem::requests()[0].size);
    EXPECT_EQ(kFlags, testmem::requests()[0].flags);
    EXPECT_EQ(c.wantCount, count);

    const Bytes decodable(stored.begin(),
                          stored.begin() + (c.packedSize > 16 ? c.packedSize - 16 : 0));
    const Bytes want = referencePcmBytes(decodable);
    const auto *bytes = static_cast<const uint8_t *>(block);
    ASSERT_LE(count, want.size());
    EXPECT_TRUE(std::equal(bytes, bytes + count, want.begin()));
    const Bytes rest(bytes + count, bytes + c.unpackedSize + 4008);
    EXPECT_EQ(Bytes(rest.size(), 0), rest) << "bytes behind the decoded ones";
    memFree_rel(block);
}

INSTANTIATE_TEST_SUITE_P(Adpcm, DecodeItem, ::testing::ValuesIn(kItemCases),
                         [](const auto &i) { return std::string(i.param.label); });

TEST_F(Adpcm, ItemsDecodeAloneWhateverCameBefore) {
    const Bytes first = randomBytes(16 + 700, 7);
    const Bytes second = randomBytes(16 + 300, 8);
    auto decode = [](const Bytes &item) {
        uint32_t count = 0;
        auto *block = static_cast<uint8_t *>(
            adpcmDecode(item.data(), static_cast<uint32_t>(item.size()), 1200, &count));
        Bytes out(block, block + count);
        memFree_rel(block);
        return out;
    };
    const Bytes alone = decode(second);
    decode(first);
    EXPECT_EQ(alone, decode(second));
}

TEST_F(Adpcm, RefusesSizesWhoseBlockWouldWrap) {
    const Bytes stored = randomBytes(64, 9);
    for (uint32_t unpacked : {0xFFFFFFFFu, 0xFFFFFFFFu - 4007}) {
        uint32_t count = 7;
        EXPECT_EQ(nullptr, adpcmDecode(stored.data(), 64, unpacked, &count)) << unpacked;
        EXPECT_EQ(0u, count);
    }
    EXPECT_TRUE(testmem::requests().empty()) << "a wrapped size reached the allocator";

    // The largest size that fits is asked for in full (and fails here by injection).
    testmem::failAt(1);
    uint32_t count = 7;
    EXPECT_EQ(nullptr, adpcmDecode(stored.data(), 64, 0xFFFFFFFFu - 4008, &count));
    ASSERT_EQ(1u, testmem::requests().size());
    EXPECT_EQ(0xFFFFFFFFu, testmem::requests()[0].size);
}

// --- the encoding driver -------------------------------------------------------

TEST_F(Adpcm, EncodeWritesOneByteForEveryFourPcmBytes) {
    const Samples speech = speechPcm();
    ASSERT_GT(speech.size(), 2000u);
    for (uint32_t length : {2006u, 2001u, 4000u, 2u, 0u}) {
        testmem::reset();
        uint32_t count = 12345;
        void *result = nullptr;
        void *block = adpcmEncodeItem(length, speech.data(), &result, &count);
        ASSERT_NE(nullptr, block) << length;
        EXPECT_EQ(block, result);
        ASSERT_EQ(1u, testmem::requests().size());
        EXPECT_EQ(length / 4 + 2008, testmem::requests()[0].size) << length;
        EXPECT_EQ(kFlags, testmem::requests()[0].flags);
        EXPECT_EQ(length / 4, count) << length;
        const Bytes want = referenceEncode(speech, 2 * (length / 4));
        const auto *bytes = static_cast<const uint8_t *>(block);
        EXPECT_TRUE(std::equal(bytes, bytes + count, want.begin())) << length;
        memFree_rel(block);
    }
}

/*
 * Speech through the encoder and back. The decoder reconstructs exactly what
 * the encoder tracked, so it must end in the encoder's state; the error itself
 * is that of 4-bit IMA coding. Measured on the corpus speech: SNR 27.6 dB,
 * largest error 5891 (on the steepest attacks, where the step lags the
 * signal). The floors leave some room and still catch a swapped nibble order
 * (-13.9 dB) or an inverted sign (-6.0 dB).
 */
TEST_F(Adpcm, SpeechRoundTripStaysClose) {
    const Samples speech = speechPcm();
    ASSERT_EQ(500000u, speech.size());
    const auto length = static_cast<uint32_t>(speech.size() * 2);

    uint32_t codeCount = 0;
    auto *codes = static_cast<uint8_t *>(adpcmEncode(speech.data(), length, &codeCount));
    ASSERT_NE(nullptr, codes);
    ASSERT_EQ(length / 4, codeCount);
    const AdpcmState encoderEnd = adpcmState;

    Bytes item(codes, codes + codeCount);
    item.resize(item.size() + 16); // the undecoded tail that the stream form expects
    memFree_rel(codes);

    uint32_t count = 0;
    auto *pcm = static_cast<int16_t *>(
        adpcmDecode(item.data(), static_cast<uint32_t>(item.size()), length, &count));
    ASSERT_NE(nullptr, pcm);
    ASSERT_EQ(length, count);
    EXPECT_EQ(encoderEnd.predictedSample, adpcmState.predictedSample);
    EXPECT_EQ(encoderEnd.stepIndex, adpcmState.stepIndex);

    double signal = 0, noise = 0;
    int maxError = 0;
    for (std::size_t i = 0; i < speech.size(); ++i) {
        const int error = pcm[i] - speech[i];
        signal += double(speech[i]) * speech[i];
        noise += double(error) * error;
        maxError = std::max(maxError, std::abs(error));
    }
    memFree_rel(pcm);
    const double snr = 10 * std::log10(signal / noise);
    EXPECT_GT(snr, 25.0);
    EXPECT_LT(maxError, 7000);
}

// --- failed allocation ---------------------------------------------------------------

TEST_F(Adpcm, FailedAllocationReturnsNullAndTouchesNothing) {
    const Bytes stored = randomBytes(16 + 100, 10);
    const Samples pcm(100, 1234);
    adpcmState = {321, 45};
    std::memset(adpcmCodeBuffer, 0x3C, sizeof adpcmCodeBuffer);
    std::memset(adpcmSampleBuffer, 0x3C, sizeof adpcmSampleBuffer);
    const auto untouched = [] {
        bool codesKept = true, samplesKept = true;
        for (uint8_t b : adpcmCodeBuffer)
            codesKept = codesKept && b == 0x3C;
        for (int16_t s : adpcmSampleBuffer)
            samplesKept = samplesKept && s == 0x3C3C;
        return codesKept && samplesKept && adpcmState.predictedSample == 321 &&
               adpcmState.stepIndex == 45;
    };

    uint32_t count = 99;
    void *result = &count;
    testmem::failAt(1);
    EXPECT_EQ(nullptr, adpcmDecodeItem(116, stored.data(), &result, 400, &count));
    EXPECT_TRUE(testmem::injected());
    EXPECT_EQ(nullptr, result);
    EXPECT_EQ(0u, count);
    EXPECT_TRUE(untouched()) << "decode";

    count = 99;
    result = &count;
    testmem::failAt(1);
    EXPECT_EQ(nullptr, adpcmEncodeItem(200, pcm.data(), &result, &count));
    EXPECT_TRUE(testmem::injected());
    EXPECT_EQ(nullptr, result);
    EXPECT_EQ(0u, count);
    EXPECT_TRUE(untouched()) << "encode";
}

} // namespace
