// mkdemo.cpp - writes the small demo archive that the README's first command lists
// ----------------------------------------------------------------------------
// mkdemo INDEX DATA: a text item stored as is, the same text under "PKZP", a
// short tone under "ADPC" and a small 8-bit BMP, so that every decoding path
// of datLoadItem and datLoadBitmap has an item to show.

#include "archive/archive.h"
#include "archive_writer.h"
#include "codecs/adpcm.h"
#include "codecs/dcl.h"
#include "frame/memory.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using datlib::writer::Item;

const char kText[] =
    "An archive is an index file and a data file. The index holds a 32-byte header and a table of "
    "80-byte entries sorted by name; the data file holds each item's stored bytes.\n";

std::vector<uint8_t> bytesOf(const void *p, uint32_t n) {
    const auto *b = static_cast<const uint8_t *>(p);
    return {b, b + n};
}

Item pkzipItem(const std::vector<uint8_t> &plain) {
    void *block = nullptr;
    uint32_t size = 0;
    if (dclCompressBuffer(plain.data(), &block, &size, static_cast<uint32_t>(plain.size())) != 0)
        return {};
    Item item{"docs\\about.pkz", datlib::kCodecPkzip, bytesOf(block, size),
              static_cast<uint32_t>(plain.size())};
    memFree_rel(block);
    return item;
}

Item adpcmItem() {
    std::vector<int16_t> pcm(4000);
    for (std::size_t i = 0; i < pcm.size(); ++i)
        pcm[i] =
            static_cast<int16_t>(8000.0 * std::sin(2.0 * 3.14159265358979 * 440.0 * i / 22050.0));
    uint32_t count = 0;
    void *codes = adpcmEncode(pcm.data(), static_cast<uint32_t>(pcm.size() * 2), &count);
    if (codes == nullptr) return {};
    std::vector<uint8_t> stored = bytesOf(codes, count);
    memFree_rel(codes);
    stored.resize(stored.size() + 16, 0); // the decoder leaves the last 16 bytes alone
    return {"sound\\tone.adp", datlib::kCodecAdpcm, stored, count * 4};
}

Item bitmapItem() {
    const int32_t w = 8, h = 4;
    std::vector<uint8_t> bmp(54 + 1024 + w * h, 0);
    auto put32 = [&](std::size_t at, uint32_t v) { std::memcpy(&bmp[at], &v, 4); };
    auto put16 = [&](std::size_t at, uint16_t v) { std::memcpy(&bmp[at], &v, 2); };
    bmp[0] = 'B';
    bmp[1] = 'M';
    put32(2, static_cast<uint32_t>(bmp.size()));
    put32(10, 54 + 1024);
    put32(14, 40);
    put32(18, w);
    put32(22, h);
    put16(26, 1);
    put16(28, 8);
    for (int i = 0; i < 256; ++i) {
        bmp[54 + 4 * i] = static_cast<uint8_t>(i);
        bmp[54 + 4 * i + 1] = static_cast<uint8_t>(255 - i);
        bmp[54 + 4 * i + 2] = static_cast<uint8_t>(i / 2);
    }
    for (int i = 0; i < w * h; ++i)
        bmp[54 + 1024 + i] = static_cast<uint8_t>(i * 8);
    return {"art\\logo.bmp", datlib::kCodecStored, bmp, static_cast<uint32_t>(bmp.size())};
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: mkdemo INDEX DATA\n");
        return 2;
    }
    const std::vector<uint8_t> text(kText, kText + std::strlen(kText));
    std::vector<Item> items = {
        {"docs\\about.txt", datlib::kCodecStored, text, static_cast<uint32_t>(text.size())},
        pkzipItem(text),
        adpcmItem(),
        bitmapItem()};
    for (const Item &item : items)
        if (item.name.empty()) {
            std::fprintf(stderr, "mkdemo: out of memory\n");
            return 1;
        }
    std::string error;
    if (!datlib::writer::writeArchive(argv[1], argv[2], items, &error)) {
        std::fprintf(stderr, "mkdemo: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
