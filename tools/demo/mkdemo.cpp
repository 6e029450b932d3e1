// mkdemo.cpp - writes the small demo archive that the README's first command lists
// ----------------------------------------------------------------------------
// mkdemo INDEX DATA: a text item stored as is, the same text under "PKZP", a
// short tone under "ADPC" and a small 8-bit BMP, so that every decoding path
// of datLoadItem and datLoadBitmap has an item to show.

#include "datlib/archive.hpp"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

const char kText[] =
    "An archive is an index file and a data file. The index holds a 32-byte header and a table of "
    "80-byte entries sorted by name; the data file holds each item's stored bytes.\n";

datlib::EncodeOptions encoding(datlib::Method method) {
    datlib::EncodeOptions options;
    options.method = method;
    // The stream the library's own compression adapter makes: literal mode 0, normal effort.
    options.pkzp = {0, 1024, datlib::Effort::Normal};
    return options;
}

datlib::Bytes tone() {
    datlib::Bytes pcm(2 * 4000);
    for (std::size_t i = 0; i < 4000; ++i) {
        const auto v =
            static_cast<int16_t>(8000.0 * std::sin(2.0 * 3.14159265358979 * 440.0 * i / 22050.0));
        std::memcpy(&pcm[2 * i], &v, 2);
    }
    return pcm;
}

datlib::Bytes bitmap() {
    const int32_t w = 8, h = 4;
    datlib::Bytes bmp(54 + 1024 + w * h, 0);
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
    return bmp;
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: mkdemo INDEX DATA\n");
        return 2;
    }
    const datlib::Bytes text(kText, kText + std::strlen(kText));
    auto writer = datlib::ArchiveWriter::create(argv[1], argv[2]);
    datlib::Status status = writer ? datlib::Status{} : datlib::Status(writer.error());
    struct Item {
        const char *name;
        datlib::Bytes plain;
        datlib::Method method;
    };
    for (const Item &item : {Item{"docs\\about.txt", text, datlib::Method::Store},
                             Item{"docs\\about.pkz", text, datlib::Method::Pkzp},
                             Item{"sound\\tone.adp", tone(), datlib::Method::Adpcm},
                             Item{"art\\logo.bmp", bitmap(), datlib::Method::Store}}) {
        if (status) status = writer->add(item.name, item.plain, encoding(item.method));
    }
    if (status) status = writer->commit();
    if (!status) {
        std::fprintf(stderr, "mkdemo: %s\n", status.error().message().c_str());
        return 1;
    }
    return 0;
}
