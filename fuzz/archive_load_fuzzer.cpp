// archive_load_fuzzer.cpp - the archive routines take any index and data
// files without crashing, leaking a block or a file, or handing back a block
// that disagrees with its entry
// ----------------------------------------------------------------------------
// Input: byte 0 bit 0 set: the rest is one file, index and data in one; else
// bytes 1 and 2 (little-endian) split the rest into the index file and the
// data file. Byte 0 bits 1 to 4 pick an allocation to fail in a last load (0:
// none). Names looked up: the name fields of the first three and the last
// entries that the index file holds (cut to 63 bytes), and up to 15 bytes of
// the header's unread bytes 4 to 19 as a name of the input's own.
//
// 1. datLoadFileIndex(): null, or a handle with the file's entry count and
//    the table as stored; fails cleanly when either of its allocations fails.
// 2. For each name, datGetItemInfo() gives the same answer and entry with the
//    handle and with the path. datLoadItem() and datLoadBitmap(), each with
//    the handle and with the path, succeed only for names that
//    datGetItemInfo() finds, and copy the entry with offset 0; a failed load
//    leaves the record alone, but for a BMP item whose conversion failed
//    after the entry was copied. An item block is as large as its codec
//    makes it: unpackedSize + 4008 for "ADPC", unpackedSize + 32 for "PKZP",
//    packedSize for the rest, which holds the data file's bytes from the
//    entry's offset on (zeros past its end). A negative offset loads nothing.
//    A DIB from datLoadBitmap() holds what its own header implies.
// 3. After every call, only the handle's two blocks are allocated, and no
//    file descriptor stays open; a load whose chosen allocation fails
//    returns null. Once the handle is unloaded, nothing is left.
// Sizes read from the files are held below 256 KiB by the memory manager,
// which fails larger requests as a real one would.

#include "datlib.h"
#include "format/archive.h"
#include "fuzz_memory.h"
#include "fuzz_support.h"
#include "memmgr/memory.h"
#include "platform/msgbox.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <span>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using Name = std::string;

constexpr uint32_t kLimit = 256u << 10;

struct Paths {
    std::string dir, index, data;
    bool oneFile = false; // the data path names the index file
    const char *dataPath() const { return oneFile ? index.c_str() : data.c_str(); }
};

Paths &paths() {
    static Paths p{fuzzsup::scratchDir(), fuzzsup::scratchDir() + "/items.idx",
                   fuzzsup::scratchDir() + "/items.dat"};
    return p;
}

Name nameAt(std::span<const uint8_t> bytes, size_t offset, size_t max) {
    Name n;
    for (size_t i = offset; i < offset + max && i < bytes.size() && bytes[i] != 0; ++i)
        n.push_back(static_cast<char>(bytes[i]));
    return n;
}

std::vector<Name> namesOf(std::span<const uint8_t> index) {
    std::vector<Name> names;
    const size_t held = index.size() > 32 ? (index.size() - 32) / 80 : 0;
    for (size_t i = 0; i < held && i < 3; ++i)
        names.push_back(nameAt(index, 32 + 80 * i, 63));
    if (held > 3) names.push_back(nameAt(index, 32 + 80 * (held - 1), 63));
    names.push_back(nameAt(index, 4, 15));
    return names;
}

bool sameEntry(const DatEntry &a, const DatEntry &b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

uint32_t expectedItemSize(const DatEntry &e) {
    if (e.codec == datlib::kCodecAdpcm) return e.unpackedSize + 4008;
    if (e.codec == datlib::kCodecPkzip) return e.unpackedSize + 32;
    return e.packedSize;
}

struct Archive {
    const DatIndex *index;         // may be null
    long blocks;                   // the handle's blocks
    int descriptor;                // the lowest free one
    std::span<const uint8_t> data; // the data file's bytes
};

/* An item under a code that is not decoded: its stored bytes, zeros where the file ends. */
void checkStored(const Archive &a, const DatEntry &e, const void *item) {
    const auto *bytes = static_cast<const uint8_t *>(item);
    const auto offset = static_cast<size_t>(e.offset);
    for (size_t i = 0; i < e.packedSize; ++i) {
        const size_t at = offset + i;
        FUZZ_CHECK(bytes[i] == (at < a.data.size() ? a.data[at] : 0));
    }
}

void checkResting(const Archive &a) {
    FUZZ_CHECK(fuzzmem::live() == a.blocks);
    FUZZ_CHECK(fuzzsup::freeDescriptor() == a.descriptor);
}

/* Step 2 for one name. */
void lookUp(const Archive &a, const Name &name) {
    const Paths &p = paths();
    const DatEntry untouched{};
    DatEntry byPath = untouched;
    const int32_t found =
        datGetItemInfo(p.index.c_str(), p.dataPath(), name.c_str(), nullptr, &byPath);
    FUZZ_CHECK(found == 0 || found == 1);
    if (found == 0) FUZZ_CHECK(sameEntry(byPath, untouched));
    checkResting(a);
    if (a.index != nullptr) {
        DatEntry byHandle = untouched;
        FUZZ_CHECK(datGetItemInfo(nullptr, p.dataPath(), name.c_str(), a.index, &byHandle) ==
                   found);
        FUZZ_CHECK(sameEntry(byHandle, byPath));
        checkResting(a);
    }
    DatEntry expected = byPath;
    expected.offset = 0;

    using Load = void *(*)(const char *, const char *, const char *, const DatIndex *, DatEntry *);
    bool bmpItem = false; // datLoadBitmap converts what datLoadItem gives with "BM" in front
    for (const Load load : {datLoadItem, datLoadBitmap}) {
        for (const DatIndex *handle : {a.index, static_cast<const DatIndex *>(nullptr)}) {
            DatEntry info = untouched;
            void *item = load(p.index.c_str(), p.dataPath(), name.c_str(), handle, &info);
            if (item == nullptr) {
                // A BMP item whose conversion fails has had its entry copied.
                FUZZ_CHECK(sameEntry(info, untouched) ||
                           (load == datLoadBitmap && sameEntry(info, expected)));
            } else {
                FUZZ_CHECK(found == 1);
                FUZZ_CHECK(sameEntry(info, expected));
                FUZZ_CHECK(byPath.offset >= 0);
                const uint32_t size = memSize_rel(item);
                const auto *bytes = static_cast<const uint8_t *>(item);
                if (load == datLoadItem) {
                    bmpItem = size >= 2 && bytes[0] == 'B' && bytes[1] == 'M';
                    FUZZ_CHECK(size == expectedItemSize(byPath));
                    if (byPath.codec != datlib::kCodecAdpcm && byPath.codec != datlib::kCodecPkzip)
                        checkStored(a, byPath, item);
                } else if (bmpItem) {
                    FUZZ_CHECK(fuzzsup::dibHoldsWhatItsHeaderImplies(bytes, size));
                }
                datUnloadItem(item);
            }
            checkResting(a);
            if (handle == nullptr) break;
        }
    }
}

/* Step 3's last load, with the chosen allocation failing. */
void starvedLoad(const Archive &a, const Name &name, unsigned failing) {
    const Paths &p = paths();
    DatEntry info{};
    fuzzmem::failAt(failing);
    void *item = datLoadBitmap(p.index.c_str(), p.dataPath(), name.c_str(), nullptr, &info);
    const bool injected = fuzzmem::injected();
    fuzzmem::failAt(0);
    if (injected) FUZZ_CHECK(item == nullptr);
    datUnloadItem(item);
    checkResting(a);
}

DatIndex *loadIndex(std::span<const uint8_t> file) {
    const Paths &p = paths();
    for (unsigned failing = 1; failing <= 2; ++failing) {
        fuzzmem::failAt(failing);
        DatIndex *starved = datLoadFileIndex(p.index.c_str());
        if (fuzzmem::injected()) FUZZ_CHECK(starved == nullptr);
        fuzzmem::failAt(0);
        datUnloadFileIndex(starved);
        FUZZ_CHECK(fuzzmem::live() == 0);
    }
    DatIndex *index = datLoadFileIndex(p.index.c_str());
    if (index == nullptr) return nullptr;
    FUZZ_CHECK(file.size() >= 32);
    FUZZ_CHECK(std::memcmp(index, file.data(), 28) == 0);
    const auto count = static_cast<size_t>(index->entryCount);
    FUZZ_CHECK(file.size() >= 32 + 80 * count);
    FUZZ_CHECK(count == 0 || std::memcmp(index->entries, file.data() + 32, 80 * count) == 0);
    FUZZ_CHECK(memSize_rel(index->entries) == 80 * count);
    FUZZ_CHECK(fuzzmem::live() == 2);
    return index;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 3) return 0;
    Paths &p = paths();
    const bool oneFile = (data[0] & 1) != 0;
    p.oneFile = oneFile;
    const unsigned failing = (data[0] >> 1) & 15;
    const std::span<const uint8_t> rest(data + 3, size - 3);
    const size_t split =
        oneFile ? rest.size() : std::min<size_t>(fuzzsup::le16(data + 1), rest.size());
    const std::span<const uint8_t> indexFile = rest.first(split);
    const std::span<const uint8_t> dataFile = oneFile ? rest : rest.subspan(split);
    fuzzsup::writeFile(p.index, indexFile.data(), indexFile.size());
    if (!oneFile) fuzzsup::writeFile(p.data, dataFile.data(), dataFile.size());

    const uint32_t oldLimit = fuzzmem::setLimit(kLimit);
    const auto oldSink = datlib::platSetMessageSink(fuzzsup::ignoreBox);
    const int descriptor = fuzzsup::freeDescriptor();
    FUZZ_CHECK(fuzzmem::live() == 0);

    DatIndex *index = loadIndex(indexFile);
    const Archive archive{index, fuzzmem::live(), descriptor, dataFile};
    checkResting(archive);
    const std::vector<Name> names = namesOf(indexFile);
    for (const Name &name : names)
        lookUp(archive, name);
    if (failing != 0) starvedLoad(archive, names.front(), failing);

    datUnloadFileIndex(index);
    FUZZ_CHECK(fuzzmem::live() == 0);
    datlib::platSetMessageSink(oldSink);
    fuzzmem::setLimit(oldLimit);
    return 0;
}
