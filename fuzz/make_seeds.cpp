// make_seeds.cpp - writes the seed corpus of dcl_explode_fuzzer
// ----------------------------------------------------------------------------
//   dcl_explode_seeds OUTDIR
// Each seed is the fuzzer's three parameter bytes and a payload: the worked
// streams of the format notes (whole and cut), and, with the implode engine
// in the tree, streams of short slices of the benchmark corpus in both
// literal modes and with every dictionary, read in various deliveries.

#include "codecs/dcl.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using datlib::dclImplode;
using datlib::dclImplodeWorkSize;
using datlib::DclReadFn;
using datlib::DclWriteFn;

namespace {

using Bytes = std::vector<uint8_t>;

unsigned g_count = 0;

// The running number in the name gives every call its own file, and a rerun into the same
// directory overwrites the seeds from seed-000 upwards. The three parameter bytes go first, in the
// order later, first, params, so the payload starts at offset 3.
void writeSeed(const std::filesystem::path &dir, uint8_t later, uint8_t first, uint8_t params,
               const Bytes &payload) {
    char name[32];
    std::snprintf(name, sizeof name, "seed-%03u", g_count++);
    std::ofstream f(dir / name, std::ios::binary);
    const uint8_t head[3] = {later, first, params};
    f.write(reinterpret_cast<const char *>(head), 3);
    f.write(reinterpret_cast<const char *>(payload.data()),
            static_cast<std::streamsize>(payload.size()));
}

#ifdef DATLIB_FUZZ_HAVE_IMPLODE
// Runs dclImplode() from memory to memory. Both callbacks are captureless lambdas, so they convert
// to plain function pointers and reach the input, the read position and the output only through
// the Io passed as param.
Bytes implodeBytes(const Bytes &in, uint32_t mode, uint32_t dict) {
    struct Io {
        const Bytes *in;
        std::size_t pos;
        Bytes out;
    } io{&in, 0, {}};
    std::vector<uint8_t> work(dclImplodeWorkSize);
    const DclReadFn read = [](char *buffer, uint32_t *size, void *param) -> uint32_t {
        auto &s = *static_cast<Io *>(param);
        // Clamped to what is left, so the last read is short and every later one returns 0, which
        // tells the engine that the input has ended.
        const std::size_t n = std::min<std::size_t>(*size, s.in->size() - s.pos);
        std::memcpy(buffer, s.in->data() + s.pos, n);
        s.pos += n;
        return static_cast<uint32_t>(n);
    };
    const DclWriteFn write = [](char *buffer, uint32_t *size, void *param) {
        auto &s = *static_cast<Io *>(param);
        s.out.insert(s.out.end(), buffer, buffer + *size);
    };
    dclImplode(read, write, work.data(), &io, &mode, &dict);
    return io.out;
}
#endif

} // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTDIR\n", argv[0]);
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    std::filesystem::create_directories(dir);

    const std::vector<Bytes> worked = {
        {0x00, 0x04, 0x82, 0x04, 0xE5, 0x23, 0xE0, 0x1F},
        {0x01, 0x04, 0x62, 0x71, 0x3E, 0x02, 0xFE, 0x01},
        {0x00, 0x04, 0xC2, 0x88, 0x19, 0x4B, 0x97, 0x80, 0x7F},
        {0x00, 0x06, 0xF0, 0x76, 0xE2, 0x0E, 0x02, 0xFE, 0x01},
        {0x00, 0x04, 0x01, 0xFF},
    };
    for (const Bytes &w : worked) {
        writeSeed(dir, 0, 0, 0, w);
        writeSeed(dir, 1, 5, 3, w);
        // Drops the last two bytes to give a truncated stream. Each entry of the table must hold
        // at least two bytes; the shortest has four and is cut to 0x00, 0x04.
        writeSeed(dir, 0, 0, 0, Bytes(w.begin(), w.end() - 2));
    }

#ifdef DATLIB_FUZZ_HAVE_IMPLODE
    for (const char *file : {"text.txt", "elf.bin", "sprites8.bmp", "photo24.bmp", "speech.wav"}) {
        std::ifstream f(std::string(DATLIB_CORPUS_DIR) + "/" + file, std::ios::binary);
        const Bytes all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        // Also skips a file that could not be opened, since it reads as empty. The longest slice
        // ends at 60000 + 4700 = 64700, so 70000 bytes cover every slice below.
        if (all.size() < 70000) continue;
        unsigned slice = 0;
        for (uint32_t mode : {0u, 1u}) {
            for (unsigned d = 0; d < 3; ++d) {
                // slice runs on across both modes, so the six streams of a file differ in length:
                // 200, 1100, 2000 and so on up to 4700 bytes.
                const std::size_t length = 200 + 900 * slice;
                const Bytes part(all.begin() + 60000, all.begin() + 60000 + length);
                const Bytes stream = implodeBytes(part, mode, 1024u << d);
                // Bit 0 holds the literal mode and the bits above it the dictionary step: mode 1
                // with d = 2 (4096 bytes) gives 5.
                const auto params = static_cast<uint8_t>(mode | d << 1);
                writeSeed(dir, 0, 0, params, stream);
                writeSeed(dir, static_cast<uint8_t>(7 + slice), 9, params, stream);
                ++slice;
            }
        }
    }
#endif
    std::printf("wrote %u seeds to %s\n", g_count, dir.string().c_str());
    return 0;
}
