// bench_adpcm.cpp - ADPCM block coders against the plain per-sample loop
// ----------------------------------------------------------------------------
// Times the library's table-driven adpcmDecodeBlock and adpcmEncodeBlock
// side by side with the textbook loop (tests/codecs/adpcm_reference.h) on the
// same data: the codes of the corpus speech and uniformly random codes for
// decoding, the speech PCM for encoding. Rates are in samples per second
// (items_per_second). Every baseline run is checked against the library's
// output, so a fast path that drifts fails here as well as in the tests.

#include "abi/codec_blocks.h"
#include "codecs/adpcm.h"
#include "codecs/adpcm_reference.h"
#include "memmgr/memory.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

using datlib::adpcmDecode;
using datlib::adpcmDecodeBlock;
using datlib::adpcmEncodeBlock;
using datlib::AdpcmState;

namespace {

constexpr std::size_t kWavHeader = 44;

std::vector<int16_t> loadSpeech() {
    std::ifstream in(DATLIB_CORPUS_DIR "/speech.wav", std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() <= kWavHeader) {
        std::fprintf(stderr, "cannot read %s\n", DATLIB_CORPUS_DIR "/speech.wav");
        std::exit(1);
    }
    std::vector<int16_t> pcm((bytes.size() - kWavHeader) / 2);
    std::memcpy(pcm.data(), bytes.data() + kWavHeader, pcm.size() * 2);
    return pcm;
}

const std::vector<int16_t> &speechPcm() {
    static const std::vector<int16_t> pcm = loadSpeech();
    return pcm;
}

const std::vector<uint8_t> &speechCodes() {
    static const std::vector<uint8_t> codes = [] {
        const auto &pcm = speechPcm();
        std::vector<uint8_t> out((pcm.size() + 1) / 2);
        AdpcmState state{0, 0};
        adpcmEncodeBlock(pcm.data(), out.data(), static_cast<int32_t>(pcm.size()), &state);
        return out;
    }();
    return codes;
}

const std::vector<uint8_t> &randomCodes() {
    static const std::vector<uint8_t> codes = [] {
        std::mt19937 rng(20240611);
        std::vector<uint8_t> out(speechCodes().size());
        for (auto &b : out)
            b = static_cast<uint8_t>(rng());
        return out;
    }();
    return codes;
}

template <typename In, typename Out>
using BlockCoder = void (*)(const In *, Out *, int32_t, AdpcmState *);

/* Times 'timed' on 'in' once the library and the plain loop are seen to agree on it. */
template <typename In, typename Out>
void runBlock(benchmark::State &st, BlockCoder<In, Out> timed, BlockCoder<In, Out> library,
              BlockCoder<In, Out> plain, const std::vector<In> &in, int32_t n,
              std::size_t outSize) {
    std::vector<Out> fast(outSize), slow(outSize);
    AdpcmState a{0, 0}, b{0, 0};
    library(in.data(), fast.data(), n, &a);
    plain(in.data(), slow.data(), n, &b);
    if (fast != slow || a.predictedSample != b.predictedSample || a.stepIndex != b.stepIndex)
        st.SkipWithError("library and baseline disagree");
    for (auto _ : st) {
        AdpcmState state{0, 0};
        timed(in.data(), fast.data(), n, &state);
        benchmark::DoNotOptimize(fast.data());
        benchmark::DoNotOptimize(state);
    }
    st.SetItemsProcessed(static_cast<int64_t>(st.iterations()) * n);
}

void runDecode(benchmark::State &st, BlockCoder<uint8_t, int16_t> timed,
               const std::vector<uint8_t> &codes) {
    runBlock<uint8_t, int16_t>(st, timed, adpcmDecodeBlock, adpcmref::decodeBlock, codes,
                               static_cast<int32_t>(codes.size() * 2), codes.size() * 2);
}

void runEncode(benchmark::State &st, BlockCoder<int16_t, uint8_t> timed) {
    const auto &pcm = speechPcm();
    runBlock<int16_t, uint8_t>(st, timed, adpcmEncodeBlock, adpcmref::encodeBlock, pcm,
                               static_cast<int32_t>(pcm.size()), (pcm.size() + 1) / 2);
}

void BM_DecodeSpeech_Baseline(benchmark::State &st) {
    runDecode(st, adpcmref::decodeBlock, speechCodes());
}
void BM_DecodeSpeech_Library(benchmark::State &st) {
    runDecode(st, adpcmDecodeBlock, speechCodes());
}
void BM_DecodeRandom_Baseline(benchmark::State &st) {
    runDecode(st, adpcmref::decodeBlock, randomCodes());
}
void BM_DecodeRandom_Library(benchmark::State &st) {
    runDecode(st, adpcmDecodeBlock, randomCodes());
}
void BM_EncodeSpeech_Baseline(benchmark::State &st) {
    runEncode(st, adpcmref::encodeBlock);
}
void BM_EncodeSpeech_Library(benchmark::State &st) {
    runEncode(st, adpcmEncodeBlock);
}

/* The whole item path: chunks through the scratch areas, one allocation, the tail cleared. */
void BM_DecodeItemSpeech(benchmark::State &st) {
    std::vector<uint8_t> item = speechCodes();
    item.resize(item.size() + 16);
    const auto unpacked = static_cast<uint32_t>(speechCodes().size() * 4);
    for (auto _ : st) {
        uint32_t count = 0;
        void *block =
            adpcmDecode(item.data(), static_cast<uint32_t>(item.size()), unpacked, &count);
        if (block == nullptr || count != unpacked) st.SkipWithError("decode failed");
        benchmark::DoNotOptimize(block);
        if (block != nullptr) memFree_rel(block);
    }
    st.SetItemsProcessed(static_cast<int64_t>(st.iterations()) * unpacked / 2);
}

} // namespace

BENCHMARK(BM_DecodeSpeech_Baseline);
BENCHMARK(BM_DecodeSpeech_Library);
BENCHMARK(BM_DecodeRandom_Baseline);
BENCHMARK(BM_DecodeRandom_Library);
BENCHMARK(BM_EncodeSpeech_Baseline);
BENCHMARK(BM_EncodeSpeech_Library);
BENCHMARK(BM_DecodeItemSpeech);

BENCHMARK_MAIN();
