// fuzz_seeds.cpp - writes the seed corpora of the LZSS, ADPCM, BMP and
// archive fuzz targets
// ----------------------------------------------------------------------------
//   fuzz_seeds TARGET OUTDIR   (TARGET: lzss_decode, adpcm_decode, bmp_to_dib,
//                               archive_load)
// Each seed is the target's parameter bytes and a payload built from short
// slices of the benchmark corpus: whole streams and items as the library's
// encoders write them, and the same cut short, sized wrong or pointed
// elsewhere, so that the fuzzer starts from every path's door.

#include "abi/codec_blocks.h"
#include "codecs/adpcm.h"
#include "codecs/dcl.h"
#include "datlib/archive.hpp"
#include "format/archive.h"
#include "fuzz_support.h"
#include "lzss_encoder.h"
#include "memmgr/memory.h"
#include "support/bmp_builder.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using datlib::adpcmEncode;
using datlib::dclCompressBuffer;

namespace {

using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

fs::path g_dir;
unsigned g_count = 0;

void writeSeed(const Bytes &head, const Bytes &payload) {
    char name[32];
    std::snprintf(name, sizeof name, "seed-%03u", g_count++);
    std::ofstream f(g_dir / name, std::ios::binary);
    f.write(reinterpret_cast<const char *>(head.data()), static_cast<std::streamsize>(head.size()));
    f.write(reinterpret_cast<const char *>(payload.data()),
            static_cast<std::streamsize>(payload.size()));
}

Bytes readAll(const fs::path &path) {
    std::ifstream f(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

/* 'length' bytes of a benchmark corpus file from 'offset' (fewer when it is shorter). */
Bytes slice(const char *file, size_t offset, size_t length) {
    const Bytes all = readAll(fs::path(DATLIB_CORPUS_DIR) / file);
    if (offset >= all.size()) return {};
    const size_t n = std::min(length, all.size() - offset);
    return Bytes(all.begin() + static_cast<std::ptrdiff_t>(offset),
                 all.begin() + static_cast<std::ptrdiff_t>(offset + n));
}

Bytes le16Head(uint32_t value, uint8_t third) {
    return {uint8_t(value), uint8_t(value >> 8), third};
}

Bytes blockCopy(const void *block, uint32_t n) {
    const auto *p = static_cast<const uint8_t *>(block);
    return Bytes(p, p + n);
}

void lzssSeeds() {
    using datlib::tools::lzssEncode;
    for (const auto &[file, length] : std::vector<std::pair<const char *, size_t>>{
             {"text.txt", 300}, {"text.txt", 6000}, {"elf.bin", 1500}, {"elf.bin", 9000}}) {
        const Bytes plain = slice(file, 20000, length);
        const Bytes stream = lzssEncode(plain);
        const auto n = static_cast<uint32_t>(plain.size());
        writeSeed(le16Head(n, 0), stream);     // exactly the output
        writeSeed(le16Head(n / 3, 1), stream); // cut by the destination
        writeSeed(le16Head(n + 100, 2), Bytes(stream.begin(), stream.end() - 3)); // cut input
    }
    // References to ring bytes nothing wrote, overlapping copies, the longest
    // reference, a reference cut in half, and an empty stream.
    datlib::tools::LzssStreamWriter w;
    w.reference(4000, 17);
    w.literal('a');
    w.reference(1, 17);
    w.literal('b');
    w.reference(2, 5);
    for (int i = 0; i < 9; ++i)
        w.literal(uint8_t('0' + i));
    w.reference(4095, 3);
    const Bytes tricky = w.finish();
    writeSeed(le16Head(200, 0), tricky);
    writeSeed(le16Head(20, 3), tricky);
    writeSeed(le16Head(64, 0), Bytes{0x00, 0x12});
    writeSeed(le16Head(64, 0), Bytes{0x00, 0x00, 0x00});
    writeSeed(le16Head(0, 0), tricky);
}

void adpcmSeeds() {
    for (size_t length : {0u, 40u, 1200u, 4100u}) {
        const Bytes pcm = slice("speech.wav", 8000, length);
        uint32_t count = 0;
        void *codes = adpcmEncode(pcm.data(), static_cast<uint32_t>(pcm.size()), &count);
        Bytes stored = blockCopy(codes, count);
        memFree_rel(codes);
        stored.resize(stored.size() + 16, 0); // the tail that is never decoded
        writeSeed(le16Head(4 * count, 0), stored);
        writeSeed(le16Head(count, 0), stored);         // fewer samples asked for
        writeSeed(le16Head(8 * count + 3, 0), stored); // more asked for than stored
    }
    const Bytes raw = slice("elf.bin", 4096, 600);
    writeSeed(le16Head(2400, 0), raw);
    writeSeed(le16Head(100, 1), raw); // just below the 32-bit limit
    writeSeed(le16Head(100, 2), raw); // the block's allocation fails
    writeSeed(le16Head(5000, 0), Bytes(16, 0x77));
}

void bmpSeeds() {
    using bmptest::BmpShape;
    using bmptest::buildBmp;
    using bmptest::pattern;
    auto rows = [](int32_t width, int32_t height, uint16_t bits) {
        return pattern(size_t(((width * bits + 31) / 32) * 4 * height), uint8_t(bits));
    };
    std::vector<BmpShape> shapes;
    for (uint16_t bits : {1, 4, 8}) {
        BmpShape s;
        s.bitCount = bits;
        s.table = pattern(4u << bits, 3);
        s.bits = rows(s.width, s.height, bits);
        shapes.push_back(s);
        BmpShape core = s;
        core.headerSize = 12;
        core.table = pattern(3u << bits, 5);
        shapes.push_back(core);
    }
    for (uint16_t bits : {16, 24, 32}) {
        BmpShape s;
        s.bitCount = bits;
        s.compression = bits == 24 ? 0 : 3;
        s.table = bits == 24 ? Bytes{} : pattern(12, 7);
        s.bits = rows(4, 3, bits);
        shapes.push_back(s);
    }
    BmpShape used; // a short table, a gap before the bits, bfSize short of the end
    used.bitCount = 4;
    used.clrUsed = 3;
    used.table = pattern(12, 9);
    used.gap = 6;
    used.bits = rows(3, 2, 4);
    used.bfSize = 14 + 40 + 12 + 6 + 2;
    shapes.push_back(used);
    BmpShape v4; // a header size that neither path takes
    v4.headerSize = 108;
    v4.bits = rows(3, 2, 8);
    shapes.push_back(v4);
    BmpShape core24;
    core24.headerSize = 12;
    core24.bitCount = 24;
    core24.bits = rows(3, 2, 24);
    shapes.push_back(core24);

    for (const BmpShape &s : shapes) {
        const Bytes file = buildBmp(s).file;
        writeSeed({}, file);
        writeSeed({},
                  Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(file.size() / 2)));
    }
    writeSeed({}, Bytes{'B', 'M'});
}

// --- archive_load -----------------------------------------------------------

using Item = fuzzsup::ArchiveItem;

Item pkzipItem(const std::string &name, const Bytes &plain) {
    void *block = nullptr;
    uint32_t size = 0;
    dclCompressBuffer(plain.data(), &block, &size, static_cast<uint32_t>(plain.size()));
    Item item{name, datlib::kCodecPkzip, blockCopy(block, size),
              static_cast<uint32_t>(plain.size())};
    memFree_rel(block);
    return item;
}

Item adpcmItem(const std::string &name, const Bytes &pcm) {
    uint32_t count = 0;
    void *codes = adpcmEncode(pcm.data(), static_cast<uint32_t>(pcm.size()), &count);
    Bytes stored = blockCopy(codes, count);
    memFree_rel(codes);
    stored.resize(stored.size() + 16, 0);
    return {name, datlib::kCodecAdpcm, stored, 4 * count};
}

std::vector<Item> archiveItems() {
    bmptest::BmpShape eight;
    eight.bitCount = 8;
    eight.clrUsed = 4;
    eight.table = bmptest::pattern(16, 1);
    eight.bits = bmptest::pattern(8, 2);
    bmptest::BmpShape core;
    core.headerSize = 12;
    core.bitCount = 1;
    core.table = bmptest::pattern(6, 3);
    core.bits = bmptest::pattern(8, 4);
    bmptest::BmpShape deep;
    deep.bitCount = 24;
    deep.bits = bmptest::pattern(24, 5);
    const Bytes text = slice("text.txt", 1000, 200);
    const Bytes eightBmp = bmptest::buildBmp(eight).file;
    const Bytes coreBmp = bmptest::buildBmp(core).file;
    return {
        {"readme.txt", datlib::kCodecStored, text, uint32_t(text.size())},
        {"docs\\notes.lzs", datlib::kCodecLzss, datlib::tools::lzssEncode(text),
         uint32_t(text.size())},
        pkzipItem("docs\\about.pkz", slice("text.txt", 3000, 300)),
        adpcmItem("sound\\hello.adp", slice("speech.wav", 9000, 400)),
        {"art\\logo.bmp", datlib::kCodecStored, eightBmp, uint32_t(eightBmp.size())},
        {"art\\core.bmp", datlib::kCodecStored, coreBmp, uint32_t(coreBmp.size())},
        pkzipItem("art\\deep.bmp", bmptest::buildBmp(deep).file),
    };
}

/* An archive as the target reads it: flags, the split, the index file, the data file. */
struct ArchiveImage {
    Bytes index, data;
};

ArchiveImage writeImage(const std::vector<Item> &items, bool oneFile) {
    const fs::path tmp = fs::temp_directory_path() / "datlib-fuzz-seeds.tmp";
    const std::string idx = (tmp.string() + ".idx");
    const std::string dat = oneFile ? idx : tmp.string() + ".dat";
    fuzzsup::writeArchive(idx, dat, items);
    ArchiveImage image{readAll(idx), oneFile ? Bytes{} : readAll(dat)};
    fs::remove(idx);
    if (!oneFile) fs::remove(dat);
    return image;
}

void writeArchiveSeed(const ArchiveImage &a, uint8_t flags) {
    const auto split = static_cast<uint32_t>(a.index.size());
    Bytes payload = a.index;
    payload.insert(payload.end(), a.data.begin(), a.data.end());
    writeSeed({flags, uint8_t(split), uint8_t(split >> 8)}, payload);
}

void putLe32(Bytes &v, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        v[at + i] = uint8_t(value >> (8 * i));
}

void archiveSeeds() {
    const std::vector<Item> items = archiveItems();
    const ArchiveImage two = writeImage(items, false);
    writeArchiveSeed(two, 0);
    writeArchiveSeed(writeImage(items, true), 1);
    for (uint8_t failing : {1, 2, 3, 4})
        writeArchiveSeed(two, uint8_t(failing << 1));

    // A name of the input's own in the unread header bytes, in other letter case.
    ArchiveImage named = two;
    std::memcpy(named.index.data() + 4, "ART\\LOGO.BMP", 12);
    writeArchiveSeed(named, 0);
    // An entry count beyond the table, a negative count, a negative offset,
    // sizes beyond the data file, and entries out of order.
    ArchiveImage more = two;
    putLe32(more.index, 20, 9);
    writeArchiveSeed(more, 0);
    ArchiveImage negative = two;
    putLe32(negative.index, 20, 0xFFFFFFFFu);
    writeArchiveSeed(negative, 0);
    ArchiveImage wild = two;
    putLe32(wild.index, 32 + 68, 0x80000000u);
    putLe32(wild.index, 32 + 80 + 76, 100000);
    putLe32(wild.index, 32 + 160 + 72, 0xFFFFFF00u);
    writeArchiveSeed(wild, 0);
    ArchiveImage unsorted = two;
    std::swap_ranges(unsorted.index.begin() + 32, unsorted.index.begin() + 112,
                     unsorted.index.begin() + 112 + 80 * 3);
    writeArchiveSeed(unsorted, 0);
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s lzss_decode|adpcm_decode|bmp_to_dib|archive_load OUTDIR\n",
                     argv[0]);
        return 2;
    }
    const std::string target = argv[1];
    g_dir = argv[2];
    fs::create_directories(g_dir);
    if (target == "lzss_decode")
        lzssSeeds();
    else if (target == "adpcm_decode")
        adpcmSeeds();
    else if (target == "bmp_to_dib")
        bmpSeeds();
    else if (target == "archive_load")
        archiveSeeds();
    else {
        std::fprintf(stderr, "unknown target %s\n", target.c_str());
        return 2;
    }
    std::printf("wrote %u seeds to %s\n", g_count, g_dir.string().c_str());
    return 0;
}
