// archive_writer.cpp - index and data file writer

#include "archive_writer.h"

#include "archive/archive.h"

#include <algorithm>
#include <cstring>
#include <fstream>

namespace datlib::writer {

DatEntry makeEntry(const std::string &name, uint32_t codec, int32_t offset, uint32_t unpackedSize,
                   uint32_t packedSize) {
    DatEntry e;
    // Zeroing first supplies the terminator after a name of up to 63 bytes and gives the unused
    // name bytes a fixed value, which matters because indexImage copies entries out raw.
    std::memset(&e, 0, sizeof e);
    std::memcpy(e.name, name.data(), std::min(name.size(), sizeof e.name - 1));
    e.codec = codec;
    e.offset = offset;
    e.unpackedSize = unpackedSize;
    e.packedSize = packedSize;
    return e;
}

void sortEntries(std::vector<DatEntry> &entries) {
    std::stable_sort(entries.begin(), entries.end(), [](const DatEntry &a, const DatEntry &b) {
        // One byte longer than the field, so the first argument is terminated even when a name
        // fills the whole field.
        char wanted[sizeof a.name + 1] = {};
        std::memcpy(wanted, a.name, sizeof a.name);
        // Only a negative result counts as less, so equal names compare as equivalent and keep the
        // order they came in.
        return datCompareEntryName(wanted, b.name) < 0;
    });
}

std::vector<uint8_t> indexImage(const std::vector<DatEntry> &entries) {
    std::vector<uint8_t> out(kIndexHeaderSize + entries.size() * kEntrySize, 0);
    IndexHeader h{};
    h.headerSize = static_cast<int32_t>(kIndexHeaderSize);
    h.entryCount = static_cast<int32_t>(entries.size());
    // The header and the table are copied as they lie in memory, so their byte order is the host's
    // and kEntrySize has to equal the size of DatEntry.
    std::memcpy(out.data(), &h, sizeof h);
    // An empty vector may return a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (!entries.empty())
        std::memcpy(out.data() + kIndexHeaderSize, entries.data(), entries.size() * kEntrySize);
    return out;
}

bool writeFile(const std::string &path, const std::vector<uint8_t> &bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char *>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(f);
}

bool writeArchive(const std::string &indexPath, const std::string &dataPath,
                  const std::vector<Item> &items, std::string *error) {
    const bool oneFile = indexPath == dataPath;
    // In a shared file the data starts after the header and the table, so the table's size must be
    // known before any offset is set. Two items give 32 + 2 * 80 = 192: the first is at 192 and,
    // if it stores 5 bytes, the second at 197.
    const std::size_t base = oneFile ? kIndexHeaderSize + items.size() * kEntrySize : 0;
    std::vector<DatEntry> entries;
    std::vector<uint8_t> data;
    for (const Item &item : items) {
        entries.push_back(makeEntry(item.name, item.codec, static_cast<int32_t>(base + data.size()),
                                    item.unpackedSize, static_cast<uint32_t>(item.stored.size())));
        data.insert(data.end(), item.stored.begin(), item.stored.end());
    }
    // Sorting moves only the entries. Each already carries its offset, so the data bytes can stay
    // in item order.
    sortEntries(entries);
    std::vector<uint8_t> index = indexImage(entries);
    bool ok;
    if (oneFile) {
        index.insert(index.end(), data.begin(), data.end());
        ok = writeFile(indexPath, index);
    } else {
        // The data file is attempted only after the index write reports success, so a failure here
        // can leave a new index on disk without its matching data.
        ok = writeFile(indexPath, index) && writeFile(dataPath, data);
    }
    if (!ok && error != nullptr) *error = "cannot write " + indexPath + " or " + dataPath;
    return ok;
}

} // namespace datlib::writer
