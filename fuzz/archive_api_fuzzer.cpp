// archive_api_fuzzer.cpp - the C++ archive reader takes any index and data
// file: every call gives a value or an error that says why, and what it gives
// agrees with the directory and with the C exports
// ----------------------------------------------------------------------------
// Input: as for archive_load: byte 0 bit 0 set: the rest is one file, index
// and data in one; else bytes 1-2 (little-endian) split the rest into the
// index file and the data file. This is what the archive tool's list, verify
// and extract read.
//
// 1. Archive::open() gives an archive or an error with a message; an index
//    file that datLoadFileIndex() refuses, it refuses too.
// 2. For an archive: as many entries as the header counts, each name at most
//    64 bytes (a field without a NUL); find() of a name gives an entry of an equal name, or (in a
//    table that is not sorted) nothing.
// 3. read() gives exactly readSize(entry) bytes or an error with a message;
//    for a code that is not decoded, the bytes of readStored(); and, after
//    the archive is closed, the first readSize() bytes of what datLoadItem()
//    gives (when that finds the item within the memory limit). dib() gives
//    at least a 40-byte header or an error.
// 4. Nothing stays allocated and no descriptor stays open.

#include "datlib.h"
#include "datlib/archive.hpp"
#include "fuzz_memory.h"
#include "fuzz_support.h"
#include "memmgr/memory.h"
#include "platform/msgbox.h"

#include <cstring>
#include <fcntl.h>
#include <optional>
#include <span>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr uint32_t kLimit = 256u << 10;

bool decodes(uint32_t codec) {
    return codec == datlib::kCodecAdpcm || codec == datlib::kCodecPkzip;
}

struct Loaded {
    const datlib::Entry entry;
    std::optional<datlib::Bytes> bytes; // read()'s result
};

/* Steps 2 and 3 while the archive is open; what read() gave, for step 3's last check. */
std::vector<Loaded> readAll(const datlib::Archive &archive, int32_t count) {
    std::vector<Loaded> loaded;
    const std::span<const datlib::Entry> entries = archive.entries();
    FUZZ_CHECK(entries.size() == static_cast<size_t>(count));
    for (size_t i = 0; i < entries.size() && i < 8; ++i) {
        const datlib::Entry &e = entries[i];
        FUZZ_CHECK(e.name.size() <= 64 && e.position == i); // 64: a field without its NUL
        const auto found = archive.find(e.name);
        // In a table out of order a lookup may miss; what it finds is equal.
        FUZZ_CHECK(!found || datlib::compareNames(found->name, e.name) == 0);

        auto item = archive.read(e);
        if (item.ok()) {
            FUZZ_CHECK(item->size() == datlib::readSize(e));
            if (!decodes(e.codec)) {
                auto stored = archive.readStored(e);
                FUZZ_CHECK(stored.ok() && *stored == *item);
            }
        } else {
            FUZZ_CHECK(!item.error().message().empty());
        }
        auto dib = archive.dib(e);
        FUZZ_CHECK(dib.ok() ? dib->size() >= 40 : !dib.error().message().empty());
        loaded.push_back({e, item.ok() ? std::optional(std::move(*item)) : std::nullopt});
    }
    return loaded;
}

/* Step 3's comparison with the C export, once the archive no longer holds the data file. */
void compareWithExport(const std::vector<Loaded> &loaded, const char *index, const char *data) {
    for (const Loaded &l : loaded) {
        if (!l.bytes) continue;
        // Only where the C lookup lands on this very entry: names may repeat.
        DatEntry info;
        if (datGetItemInfo(index, data, l.entry.name.c_str(), nullptr, &info) != 1 ||
            info.offset != l.entry.offset || info.codec != l.entry.codec ||
            info.packedSize != l.entry.packedSize || info.unpackedSize != l.entry.unpackedSize)
            continue;
        void *item = datLoadItem(index, data, l.entry.name.c_str(), nullptr, &info);
        if (item == nullptr) continue;
        const size_t n = l.bytes->size();
        FUZZ_CHECK(memSize_rel(item) >= n);
        FUZZ_CHECK(n == 0 || std::memcmp(item, l.bytes->data(), n) == 0);
        datUnloadItem(item);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 3) return 0;
    const std::string dir = fuzzsup::scratchDir();
    const std::string indexPath = dir + "/api.idx", dataPath = dir + "/api.dat";
    const bool oneFile = (data[0] & 1) != 0;
    const std::span<const uint8_t> rest(data + 3, size - 3);
    const size_t split =
        oneFile ? rest.size() : std::min<size_t>(fuzzsup::le16(data + 1), rest.size());
    fuzzsup::writeFile(indexPath, rest.data(), split);
    if (!oneFile) fuzzsup::writeFile(dataPath, rest.data() + split, rest.size() - split);
    const std::string &dataFile = oneFile ? indexPath : dataPath;

    const uint32_t oldLimit = fuzzmem::setLimit(kLimit);
    const auto oldSink = datlib::platSetMessageSink(fuzzsup::ignoreBox);
    const int descriptor = fuzzsup::freeDescriptor();

    DatIndex *cIndex = datLoadFileIndex(indexPath.c_str());
    const int32_t count = cIndex != nullptr ? cIndex->entryCount : -1;
    datUnloadFileIndex(cIndex);

    std::vector<Loaded> loaded;
    {
        auto archive =
            datlib::Archive::open(datlib::pathFromUtf8(indexPath), datlib::pathFromUtf8(dataFile));
        if (archive.ok()) {
            FUZZ_CHECK(count >= 0);
            loaded = readAll(*archive, count);
        } else {
            FUZZ_CHECK(!archive.error().message().empty());
        }
    }
    compareWithExport(loaded, indexPath.c_str(), dataFile.c_str());

    FUZZ_CHECK(fuzzmem::live() == 0);
    FUZZ_CHECK(fuzzsup::freeDescriptor() == descriptor);
    datlib::platSetMessageSink(oldSink);
    fuzzmem::setLimit(oldLimit);
    return 0;
}
