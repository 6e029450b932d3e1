// datdemo.cpp - lists an archive through the six exported functions alone
// ----------------------------------------------------------------------------
// datdemo INDEX DATA: for every entry, its name, codec and sizes, and the first
// bytes of what datLoadItem and datLoadBitmap hand back. Links the shared
// library, so it also shows that the exported surface is enough for a host.

#include "datlib.h"

#include <cstdio>
#include <cstring>
#include <string>

extern "C" uint32_t memSize_rel(void *block);

namespace {

std::string codecText(uint32_t codec) {
    std::string s;
    for (int i = 0; i < 4; ++i) {
        const char c = static_cast<char>((codec >> (8 * i)) & 0xFF);
        s += (c >= 32 && c < 127) ? c : '.';
    }
    return s;
}

void showBlock(const char *what, void *block) {
    if (block == nullptr) {
        std::printf("    %-13s null\n", what);
        return;
    }
    const uint32_t size = memSize_rel(block);
    std::printf("    %-13s %7u bytes:", what, size);
    const auto *b = static_cast<const unsigned char *>(block);
    for (uint32_t i = 0; i < size && i < 16; ++i)
        std::printf(" %02x", b[i]);
    std::printf("\n");
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: datdemo INDEX DATA\n");
        return 2;
    }
    DatIndex *index = datLoadFileIndex(argv[1]);
    if (index == nullptr) {
        std::fprintf(stderr, "datdemo: cannot load the index %s\n", argv[1]);
        return 1;
    }
    std::printf("%s: %d entries\n", argv[1], index->entryCount);
    int failures = 0;
    for (int32_t i = 0; i < index->entryCount; ++i) {
        const DatEntry &e = index->entries[i];
        char name[sizeof e.name + 1] = {};
        std::memcpy(name, e.name, sizeof e.name);
        std::printf("%-20s %s offset %d unpacked %u packed %u\n", name, codecText(e.codec).c_str(),
                    e.offset, e.unpackedSize, e.packedSize);
        DatEntry info;
        void *item = datLoadItem(nullptr, argv[2], name, index, &info);
        showBlock("datLoadItem", item);
        failures += item == nullptr;
        datUnloadItem(item);
        void *bitmap = datLoadBitmap(nullptr, argv[2], name, index, &info);
        showBlock("datLoadBitmap", bitmap);
        failures += bitmap == nullptr;
        datUnloadItem(bitmap);
    }
    datUnloadFileIndex(index);
    return failures == 0 ? 0 : 1;
}
