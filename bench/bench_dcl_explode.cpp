// bench_dcl_explode.cpp - explode throughput, ours against the peer
// ----------------------------------------------------------------------------
// Every corpus file (and the small/ items as one case) in both literal modes
// and with all three dictionaries. The streams are made by the peer's
// implode, so both decoders expand the same bytes, through the same
// in-memory callbacks. Throughput is counted in output bytes.
//
//   bench_dcl_explode --benchmark_min_time=0.05

#include "codecs/dcl.h"
#include "support/bytes.h"

#ifdef DATLIB_HAVE_STORM
#include "support/storm_peer.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using datlib::dclExplode;
using datlib::dclExplodeWorkSize;
using Bytes = std::vector<uint8_t>;

Bytes readFile(const std::filesystem::path &path) {
    return testdata::readFile(path.string());
}

// One case: a list of items (one for a whole file) and their streams.
struct Case {
    // streams[i] is the imploded form of items[i]; the output check pairs them by index, so both
    // lists must grow in step.
    std::vector<Bytes> items;
    std::vector<Bytes> streams;
    // Sum of the uncompressed item sizes, which is what one pass over all the streams writes.
    std::size_t outBytes = 0;
};

// State of a single decode, handed to the callbacks through their param pointer. The output side
// carries no capacity, so whoever supplies the buffer must make it large enough for the whole
// item.
struct Io {
    const Bytes *in;
    std::size_t pos;
    uint8_t *out;
    std::size_t outPos;
};

uint32_t readCb(char *buffer, uint32_t *size, void *param) {
    auto &io = *static_cast<Io *>(param);
    return testdata::takeBytes(*io.in, io.pos, buffer, *size);
}

void writeCb(char *buffer, uint32_t *size, void *param) {
    auto &io = *static_cast<Io *>(param);
    // Appends at the running offset without a bounds check, relying on the buffer that
    // benchExplode sizes from the largest item.
    std::memcpy(io.out + io.outPos, buffer, *size);
    io.outPos += *size;
}

// The peer's callback type is spelled with unsigned int, so these two only forward and both
// decoders share the same callback work.
unsigned int peerReadCb(char *buffer, unsigned int *size, void *param) {
    return readCb(buffer, size, param);
}
void peerWriteCb(char *buffer, unsigned int *size, void *param) {
    writeCb(buffer, size, param);
}

// A fresh Io on each call starts the stream and the output at offset 0, so one output buffer can
// serve every item in turn.
uint32_t runOurs(const Bytes &stream, uint8_t *out, void *work) {
    Io io{&stream, 0, out, 0};
    return dclExplode(readCb, writeCb, work, &io);
}

uint32_t runPeer(const Bytes &stream, uint8_t *out, void *work) {
    Io io{&stream, 0, out, 0};
    return explode(peerReadCb, peerWriteCb, static_cast<char *>(work), &io);
}

template <bool Ours> void benchExplode(benchmark::State &state, const Case *c) {
    // Work area and output buffer are allocated once, before the timed loop, so allocation is not
    // measured.
    std::vector<uint8_t> work(Ours ? dclExplodeWorkSize : stormpeer::kExplodeWork);
    std::size_t largest = 0;
    for (const Bytes &item : c->items)
        largest = std::max(largest, item.size());
    // One buffer fits every item, with 4096 bytes to spare: items of 100 and 5000 bytes give 9096.
    std::vector<uint8_t> out(largest + 4096);
    // Check once, outside the timing, that the output is right.
    for (std::size_t i = 0; i < c->items.size(); ++i) {
        const uint32_t r = Ours ? runOurs(c->streams[i], out.data(), work.data())
                                : runPeer(c->streams[i], out.data(), work.data());
        if (r != 0 || std::memcmp(out.data(), c->items[i].data(), c->items[i].size()) != 0) {
            state.SkipWithError("wrong output");
            return;
        }
    }
    for (auto _ : state) {
        // One iteration decodes every stream of the case, which is why the byte count below
        // multiplies iterations by outBytes: 10 iterations over 6000 bytes report 60000.
        for (const Bytes &stream : c->streams) {
            const uint32_t r = Ours ? runOurs(stream, out.data(), work.data())
                                    : runPeer(stream, out.data(), work.data());
            benchmark::DoNotOptimize(r);
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c->outBytes));
}

// Owns the cases for the whole run. Benchmarks hold raw Case pointers, and the unique_ptr elements
// keep those addresses valid when the vector grows.
std::vector<std::unique_ptr<Case>> &cases() {
    static std::vector<std::unique_ptr<Case>> all;
    return all;
}

void registerAll() {
    const std::filesystem::path dir = DATLIB_CORPUS_DIR;
    std::vector<std::pair<std::string, std::vector<Bytes>>> inputs;
    for (const char *f : {"text.txt", "elf.bin", "sprites8.bmp", "photo24.bmp", "speech.wav"}) {
        std::string name = f;
        inputs.push_back({name.substr(0, name.find('.')), {readFile(dir / f)}});
    }
    std::vector<std::filesystem::path> smallFiles;
    for (const auto &e : std::filesystem::directory_iterator(dir / "small"))
        smallFiles.push_back(e.path());
    // Directory iteration order is unspecified; sorting fixes the order in which the small items
    // are decoded.
    std::sort(smallFiles.begin(), smallFiles.end());
    std::vector<Bytes> small;
    for (const auto &p : smallFiles)
        small.push_back(readFile(p));
    inputs.push_back({"small", small});

    for (const auto &[name, items] : inputs) {
        for (unsigned mode : {0u, 1u}) {
            for (unsigned dict : {1024u, 2048u, 4096u}) {
                auto c = std::make_unique<Case>();
                c->items = items;
                for (const Bytes &item : items) {
                    // Streams are made during registration, so no compression falls inside a timed
                    // loop.
                    c->streams.push_back(stormpeer::implodeBuffer(item, mode, dict));
                    c->outBytes += item.size();
                }
                const std::string base =
                    "explode/" + name + "/m" + std::to_string(mode) + "/d" + std::to_string(dict);
                benchmark::RegisterBenchmark((base + "/ours").c_str(), benchExplode<true>, c.get());
                benchmark::RegisterBenchmark((base + "/peer").c_str(), benchExplode<false>,
                                             c.get());
                // The move comes after both registrations because it empties c; the Case itself
                // stays at the address already handed out.
                cases().push_back(std::move(c));
            }
        }
    }
}

} // namespace

int main(int argc, char **argv) {
    // The cases must be registered before RunSpecifiedBenchmarks, which runs only what is
    // registered by then.
    registerAll();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

#else
#include <cstdio>
int main() {
    std::puts("bench_dcl_explode needs the peer library (libstorm-dev)");
    return 0;
}
#endif
