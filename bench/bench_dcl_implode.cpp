// bench_dcl_implode.cpp - the implode engine beside the peer on the corpus
// ----------------------------------------------------------------------------
// Times our engine (normal effort at every literal mode and dictionary, best
// effort at the 4096-byte dictionary) and the peer's implode (Debian's
// libstorm) on the same inputs in one run; "small" is the whole small/ set,
// one stream per file. After the timings a table gives the stream sizes per
// input and setting, their totals and our size relative to the peer's.

#include "codecs/dcl.h"
#include "support/bytes.h"
#include "support/storm_peer.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using datlib::DCL_EFFORT_BEST;
using datlib::DCL_EFFORT_NORMAL;
using datlib::dclImplodeEx;
using datlib::dclImplodeWorkSize;

namespace {

using Bytes = std::vector<uint8_t>;

struct Input {
    std::string name;
    std::vector<Bytes> parts; // one stream each
    // Starts at 0 for the inputs built in inputs() and is summed there once all parts are loaded.
    std::size_t bytes = 0;
};

Bytes loadFile(const std::filesystem::path &p) {
    return testdata::readFile(p.string());
}

// Loaded on the first call and kept for the whole run. Benchmarks refer to an input by its index
// here, so the order must stay the same between registration and running.
const std::vector<Input> &inputs() {
    static const std::vector<Input> all = [] {
        std::vector<Input> v;
        const std::filesystem::path dir = DATLIB_CORPUS_DIR;
        for (const char *name :
             {"text.txt", "elf.bin", "sprites8.bmp", "photo24.bmp", "speech.wav"})
            v.push_back({name, {loadFile(dir / name)}, 0});
        Input small{"small", {}, 0};
        std::vector<std::filesystem::path> files;
        for (const auto &e : std::filesystem::directory_iterator(dir / "small"))
            files.push_back(e.path());
        // Directory iteration order is unspecified, so the files are sorted to give the same part
        // order on each run.
        std::sort(files.begin(), files.end());
        for (const auto &f : files)
            small.parts.push_back(loadFile(f));
        v.push_back(std::move(small));
        // Runs after the small set is added, so its total is filled in like the others.
        for (Input &in : v)
            for (const Bytes &p : in.parts)
                in.bytes += p.size();
        return v;
    }();
    return all;
}

// State of one compression: the source with its read position, and a count of the bytes produced.
// The stream itself is not kept.
struct Io {
    const Bytes *in;
    std::size_t pos;
    std::size_t out;
};

uint32_t readCb(char *buffer, uint32_t *size, void *param) {
    auto &io = *static_cast<Io *>(param);
    return testdata::takeBytes(*io.in, io.pos, buffer, *size);
}

// Ignores the data and adds up its length, so neither engine's time includes storing the stream.
void countCb(char *, uint32_t *size, void *param) {
    static_cast<Io *>(param)->out += *size;
}

unsigned peerRead(char *b, unsigned *s, void *p) {
    return readCb(b, s, p);
}
void peerCount(char *b, unsigned *s, void *p) {
    countCb(b, s, p);
}

enum Engine { kOursNormal, kOursBest, kPeer };

// Compresses every part of 'in' once; returns the total stream size.
std::size_t implodeAll(Engine engine, const Input &in, uint32_t mode, uint32_t dict,
                       std::vector<char> &work) {
    std::size_t total = 0;
    for (const Bytes &part : in.parts) {
        Io io{&part, 0, 0};
        // Mode and dictionary size are passed by address, so each part gets its own copies and the
        // caller's values stay untouched.
        uint32_t m = mode;
        uint32_t d = dict;
        if (engine == kPeer) {
            unsigned pm = mode;
            unsigned pd = dict;
            implode(peerRead, peerCount, work.data(), &io, &pm, &pd);
        } else {
            dclImplodeEx(readCb, countCb, work.data(), &io, &m, &d,
                         engine == kOursBest ? DCL_EFFORT_BEST : DCL_EFFORT_NORMAL);
        }
        total += io.out;
    }
    return total;
}

void run(benchmark::State &state, Engine engine, std::size_t input, uint32_t mode, uint32_t dict) {
    const Input &in = inputs()[input];
    // Sized for the more demanding of the two engines, so the same buffer works whichever one is
    // selected.
    std::vector<char> work(std::max<std::size_t>(dclImplodeWorkSize, stormpeer::kImplodeWork));
    std::size_t out = 0;
    for (auto _ : state)
        out = implodeAll(engine, in, mode, dict, work);
    // Throughput counts uncompressed input bytes, so engines that produce streams of different
    // sizes remain comparable.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.bytes));
    // Holds the size from the last iteration; each iteration compresses the same input with the
    // same settings.
    state.counters["out"] = static_cast<double>(out);
}

const char *engineName(Engine e) {
    return e == kOursNormal ? "ours_normal" : e == kOursBest ? "ours_best" : "peer";
}

void registerAll() {
    for (std::size_t i = 0; i < inputs().size(); ++i)
        for (uint32_t mode : {0u, 1u})
            for (uint32_t dict : {1024u, 2048u, 4096u})
                for (Engine e : {kPeer, kOursNormal, kOursBest}) {
                    // Best effort runs at the largest dictionary only, leaving 7 benchmarks per
                    // input and mode: two engines at 1024 and 2048, three at 4096.
                    if (e == kOursBest && dict != 4096) continue;
                    const std::string name = std::string(engineName(e)) + "/" + inputs()[i].name +
                                             "/mode" + std::to_string(mode) + "/dict" +
                                             std::to_string(dict);
                    // The values after run are bound as its extra arguments, so one function
                    // serves every combination.
                    benchmark::RegisterBenchmark(name.c_str(), run, e, i, mode, dict)
                        ->Unit(benchmark::kMillisecond)
                        ->MinTime(0.3);
                }
}

// Compresses everything again instead of reusing the timed results, so the table is complete even
// when a filter limits which benchmarks run.
void printSizes() {
    std::vector<char> work(std::max<std::size_t>(dclImplodeWorkSize, stormpeer::kImplodeWork));
    std::printf("\nstream sizes (bytes); ours relative to the peer\n");
    std::printf("%-6s %-5s %-13s %10s %10s %10s %8s %8s\n", "mode", "dict", "input", "input",
                "peer", "normal", "normal%", "best%");
    for (uint32_t mode : {0u, 1u})
        for (uint32_t dict : {1024u, 2048u, 4096u}) {
            // Totals restart for each pair of mode and dictionary, giving one TOTAL row per pair.
            std::size_t totIn = 0, totPeer = 0, totNormal = 0, totBest = 0;
            for (const Input &in : inputs()) {
                const std::size_t peer = implodeAll(kPeer, in, mode, dict, work);
                const std::size_t normal = implodeAll(kOursNormal, in, mode, dict, work);
                // Zero marks best effort as not run; the checks before printing the best column,
                // here and in the TOTAL row, depend on it.
                const std::size_t best =
                    dict == 4096 ? implodeAll(kOursBest, in, mode, dict, work) : 0;
                totIn += in.bytes;
                totPeer += peer;
                totNormal += normal;
                totBest += best;
                // The percentage is the size difference from the peer: 1050 bytes against 1000
                // prints +5.00%, and a negative value means our stream is smaller.
                std::printf("%-6u %-5u %-13s %10zu %10zu %10zu %+7.2f%%", mode, dict,
                            in.name.c_str(), in.bytes, peer, normal,
                            100.0 * (double(normal) / double(peer) - 1));
                if (best)
                    std::printf(" %+7.2f%% (%zu)", 100.0 * (double(best) / double(peer) - 1), best);
                if (in.parts.size() > 1) {
                    // Per-file comparison: how many small files came out larger than the peer's.
                    int larger = 0;
                    for (const Bytes &part : in.parts) {
                        // Wraps a single part as an Input so that implodeAll can measure it alone.
                        const Input one{"", {part}, part.size()};
                        // The comparison adds 1 or 0, and streams of equal size do not count as
                        // larger.
                        larger += implodeAll(kOursNormal, one, mode, dict, work) >
                                  implodeAll(kPeer, one, mode, dict, work);
                    }
                    std::printf("  [normal larger on %d of %zu files]", larger, in.parts.size());
                }
                std::printf("\n");
            }
            // Computed from the summed sizes, so large inputs weigh more than in an average of the
            // rows. With peer sizes 1000 and 100 against ours of 1010 and 110, the rows show +1%
            // and +10%, but the total is 1120 against 1100, or +1.82%.
            std::printf("%-6u %-5u %-13s %10zu %10zu %10zu %+7.2f%%", mode, dict, "TOTAL", totIn,
                        totPeer, totNormal, 100.0 * (double(totNormal) / double(totPeer) - 1));
            if (totBest)
                std::printf(" %+7.2f%% (%zu)", 100.0 * (double(totBest) / double(totPeer) - 1),
                            totBest);
            std::printf("\n");
        }
}

} // namespace

int main(int argc, char **argv) {
    registerAll();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Comes after the benchmarks so that the table follows the timings in the output and its extra
    // compressions stay out of them.
    printSizes();
    return 0;
}
