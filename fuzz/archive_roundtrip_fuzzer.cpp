// archive_roundtrip_fuzzer.cpp - an archive written from any names and bytes
// gives every item back, found and loaded through the six exported functions
// ----------------------------------------------------------------------------
// Input: byte 0 bit 0 set: index and data in one file. Then records of
// [name length][name bytes][codec][content length, 16-bit][content]: the
// name is cut to 63 bytes and stops at a NUL, and names the writer refuses
// (empty, or with a byte that code page 1252 lacks) are skipped; the codec byte picks stored
// under one of the codes that are not decoded, "PKZP" (the content imploded)
// or "ADPC" (the content's 16-bit samples encoded). Of names that compare
// equal, only the first is kept: which one a lookup finds is not defined.
//
// 1. The writer's archive loads as a DatIndex holding every entry.
// 2. For each item, by DatIndex and by index path: datGetItemInfo() finds its
//    entry (offset as written); datLoadItem() gives the content (PKZP: the
//    input, in unpackedSize + 32 bytes; ADPC: what adpcmDecode() makes of the
//    stored codes; others: the stored bytes) and the entry with offset 0;
//    datLoadBitmap() gives the same for an item that does not start with "BM".
// 3. A name that is in no entry is found by neither.
// 4. After datUnloadItem() and datUnloadFileIndex(), no block and no file
//    descriptor is left.

#include "abi/codec_blocks.h"
#include "codecs/adpcm.h"
#include "codecs/dcl.h"
#include "datlib.h"
#include "format/archive.h"
#include "fuzz_memory.h"
#include "fuzz_support.h"
#include "memmgr/memory.h"
#include "platform/msgbox.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using datlib::adpcmDecode;
using datlib::adpcmEncode;
using datlib::dclCompressBuffer;

namespace {

using Bytes = std::vector<uint8_t>;
using Item = fuzzsup::ArchiveItem;

struct Paths {
    std::string index, data;
};

const Paths &paths() {
    static const Paths p{fuzzsup::scratchDir() + "/a.idx", fuzzsup::scratchDir() + "/a.dat"};
    return p;
}

Bytes blockBytes(const void *block, size_t n) {
    const auto *p = static_cast<const uint8_t *>(block);
    return Bytes(p, p + n);
}

constexpr uint32_t kStoredCodes[] = {datlib::kCodecStored,
                                     datlib::kCodecLzss,
                                     datlib::kCodecImaAdpcm,
                                     datlib::kCodecMp3,
                                     datlib::kCodecQtpv,
                                     0,
                                     0x12345678};

struct Written {
    Item item;
    Bytes loaded; // what datLoadItem must give
};

Written makeItem(std::string name, uint8_t codec, const Bytes &content) {
    const auto size = static_cast<uint32_t>(content.size());
    if (codec % 4 == 1) {
        void *stream = nullptr;
        uint32_t packed = 0;
        FUZZ_CHECK(dclCompressBuffer(content.data(), &stream, &packed, size) == 0);
        Bytes stored = blockBytes(stream, packed);
        memFree_rel(stream);
        Bytes loaded = content;
        loaded.resize(size + 32, 0);
        return {{std::move(name), datlib::kCodecPkzip, std::move(stored), size}, loaded};
    }
    if (codec % 4 == 2) {
        uint32_t count = 0;
        void *codes = adpcmEncode(content.data(), size, &count);
        FUZZ_CHECK(codes != nullptr);
        Bytes stored = blockBytes(codes, count);
        memFree_rel(codes);
        stored.insert(stored.end(), 16, 0);
        const uint32_t unpacked = 4 * count;
        uint32_t produced = 0;
        void *pcm =
            adpcmDecode(stored.data(), static_cast<uint32_t>(stored.size()), unpacked, &produced);
        FUZZ_CHECK(pcm != nullptr && produced == unpacked);
        Bytes loaded = blockBytes(pcm, unpacked + 4008);
        memFree_rel(pcm);
        return {{std::move(name), datlib::kCodecAdpcm, std::move(stored), unpacked}, loaded};
    }
    const uint32_t code = kStoredCodes[(codec / 4) % std::size(kStoredCodes)];
    return {{std::move(name), code, content, size ^ 0x5A5A}, content};
}

std::vector<Written> parse(const uint8_t *data, size_t size) {
    std::vector<Written> items;
    size_t at = 1;
    while (at + 4 <= size && items.size() < 64) {
        const uint8_t wanted = data[at++];
        const size_t nameLength = std::min<size_t>(wanted, size - at);
        std::string name(reinterpret_cast<const char *>(data + at), nameLength);
        at += nameLength;
        name = name.substr(0, std::min<size_t>(name.find('\0'), 63));
        if (at + 3 > size) break;
        const uint8_t codec = data[at++];
        const size_t length = std::min<size_t>(fuzzsup::le16(data + at), size - at - 2);
        at += 2;
        const Bytes content(data + at, data + at + length);
        at += length;
        bool clash = !datlib::checkName(name).ok();
        for (const Written &w : items)
            clash = clash || datlib::datCompareEntryName(name.c_str(), w.item.name.c_str()) == 0;
        if (!clash) items.push_back(makeItem(std::move(name), codec, content));
    }
    return items;
}

bool sameExceptOffset(const DatEntry &a, const DatEntry &b) {
    DatEntry x = a, y = b;
    x.offset = y.offset = 0;
    return std::memcmp(&x, &y, sizeof x) == 0;
}

void checkItem(const Written &w, const DatIndex *index, const char *dataPath) {
    const char *name = w.item.name.c_str();
    const Paths &p = paths();
    DatEntry want{};
    std::memcpy(want.name, w.item.name.data(), w.item.name.size());
    want.codec = w.item.codec;
    want.unpackedSize = w.item.unpackedSize;
    want.packedSize = uint32_t(w.item.stored.size());
    for (const DatIndex *given : {index, static_cast<const DatIndex *>(nullptr)}) {
        const char *indexPath = given ? nullptr : p.index.c_str();
        DatEntry info{};
        FUZZ_CHECK(datGetItemInfo(indexPath, dataPath, name, given, &info) == 1);
        FUZZ_CHECK(sameExceptOffset(info, want) && info.offset >= 0);

        DatEntry loadedInfo{};
        void *item = datLoadItem(indexPath, dataPath, name, given, &loadedInfo);
        FUZZ_CHECK(item != nullptr && std::memcmp(&loadedInfo, &want, sizeof want) == 0);
        FUZZ_CHECK(memSize_rel(item) == w.loaded.size());
        // ADPCM blocks carry unwritten slack behind the samples.
        const size_t compared =
            w.item.codec == datlib::kCodecAdpcm ? w.item.unpackedSize : w.loaded.size();
        FUZZ_CHECK(compared == 0 || std::memcmp(item, w.loaded.data(), compared) == 0);
        const bool bm = compared >= 2 && w.loaded[0] == 'B' && w.loaded[1] == 'M';
        datUnloadItem(item);

        DatEntry bitmapInfo{};
        void *bitmap = datLoadBitmap(indexPath, dataPath, name, given, &bitmapInfo);
        if (!bm) {
            FUZZ_CHECK(bitmap != nullptr && memSize_rel(bitmap) == w.loaded.size());
            FUZZ_CHECK(compared == 0 || std::memcmp(bitmap, w.loaded.data(), compared) == 0);
            FUZZ_CHECK(std::memcmp(&bitmapInfo, &want, sizeof want) == 0);
        }
        datUnloadItem(bitmap);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    const Paths &p = paths();
    const bool oneFile = (data[0] & 1) != 0;
    const char *dataPath = oneFile ? p.index.c_str() : p.data.c_str();
    const auto oldSink = datlib::platSetMessageSink(fuzzsup::ignoreBox);
    const std::vector<Written> items = parse(data, size);
    std::vector<Item> written;
    for (const Written &w : items)
        written.push_back(w.item);
    FUZZ_CHECK(fuzzsup::writeArchive(p.index, dataPath, written));
    const int descriptor = fuzzsup::freeDescriptor();
    FUZZ_CHECK(fuzzmem::live() == 0);

    DatIndex *index = datLoadFileIndex(p.index.c_str());
    FUZZ_CHECK(index != nullptr && index->entryCount == int32_t(items.size()));
    for (const Written &w : items)
        checkItem(w, index, dataPath);

    // A name in no entry: one that sorts behind every name of at most 63 bytes.
    const std::string absent(64, '\xFF');
    DatEntry info{};
    FUZZ_CHECK(datGetItemInfo(nullptr, dataPath, absent.c_str(), index, &info) == 0);
    FUZZ_CHECK(datLoadItem(p.index.c_str(), dataPath, absent.c_str(), nullptr, &info) == nullptr);

    datUnloadFileIndex(index);
    FUZZ_CHECK(fuzzmem::live() == 0);
    FUZZ_CHECK(fuzzsup::freeDescriptor() == descriptor);
    datlib::platSetMessageSink(oldSink);
    return 0;
}
