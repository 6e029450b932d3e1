// bench_lzss.cpp - LZSS decoding speed against a plain byte-at-a-time loop
// ----------------------------------------------------------------------------
// Each corpus file is encoded once with the tools' encoder; the library's
// lzssDecodeInto and the tools' reference decoder (one byte at a time, a
// limit check before every byte) then decode the same stream into a buffer
// of the original's size. The output of both is compared before timing, so
// a faster decoder that is not byte-identical fails instead of reporting.

#include "abi/codec_blocks.h"
#include "codecs/lzss.h"
#include "lzss_encoder.h"

#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

using datlib::lzssDecodeInto;

namespace {

using Bytes = std::vector<uint8_t>;

struct Sample {
    Bytes original;
    Bytes stored;
};

const Sample &sample(const std::string &name) {
    static std::map<std::string, Sample> cache;
    auto it = cache.find(name);
    if (it != cache.end()) return it->second;
    std::ifstream f(std::string(DATLIB_CORPUS_DIR) + "/" + name, std::ios::binary);
    Sample s;
    s.original.assign(std::istreambuf_iterator<char>(f), {});
    s.stored = datlib::tools::lzssEncode(s.original);
    return cache.emplace(name, std::move(s)).first->second;
}

int32_t libraryDecode(const Sample &s, Bytes &out) {
    int32_t count = static_cast<int32_t>(out.size());
    lzssDecodeInto(s.stored.data(), out.data(), static_cast<uint32_t>(s.stored.size()), &count);
    return count;
}

int32_t referenceDecode(const Sample &s, Bytes &out) {
    return static_cast<int32_t>(datlib::tools::lzssDecodeReference(s.stored, out));
}

using Decoder = int32_t (*)(const Sample &, Bytes &);

void decode(benchmark::State &state, const char *name, Decoder decoder) {
    const Sample &s = sample(name);
    Bytes out(s.original.size());
    if (s.original.empty()) {
        state.SkipWithError("corpus file missing");
        return;
    }
    if (decoder(s, out) != static_cast<int32_t>(s.original.size()) || out != s.original) {
        state.SkipWithError("decoded output differs from the original");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(decoder(s, out));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(s.original.size()));
    state.counters["ratio"] = double(s.stored.size()) / double(s.original.size());
}

} // namespace

BENCHMARK_CAPTURE(decode, text_library, "text.txt", libraryDecode);
BENCHMARK_CAPTURE(decode, text_baseline, "text.txt", referenceDecode);
BENCHMARK_CAPTURE(decode, elf_library, "elf.bin", libraryDecode);
BENCHMARK_CAPTURE(decode, elf_baseline, "elf.bin", referenceDecode);

BENCHMARK_MAIN();
