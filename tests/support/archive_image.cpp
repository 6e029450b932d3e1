// archive_image.cpp - test archives through ArchiveWriter, and raw index images

#include "support/archive_image.h"

#include "datlib/archive.hpp"
#include "format/archive.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace testarchive {

// Builds test archives along two separate paths. In one, each item's bytes go to the library's
// writer exactly as given, with no compression here, and the files are finished by a commit. In
// the other, entries are made by hand, sorted if the test wants order, and laid out behind a
// header as raw bytes. The functions share no state, and entry offsets are the caller's business.
bool writeArchive(const std::string &indexPath, const std::string &dataPath,
                  const std::vector<Item> &items) {
    auto writer = datlib::ArchiveWriter::create(datlib::pathFromUtf8(indexPath),
                                                datlib::pathFromUtf8(dataPath));
    // The create error is carried in status, so writer is used only when it exists. The first
    // failed item ends the loop and skips the commit.
    datlib::Status status = writer ? datlib::Status{} : datlib::Status(writer.error());
    for (const Item &item : items) {
        if (!status) break;
        status = writer->addEncoded(item.name, {item.codec, item.stored, item.unpackedSize});
    }
    if (status) status = writer->commit();
    if (!status) ADD_FAILURE() << status.error().message();
    return status.ok();
}

DatEntry makeEntry(const std::string &name, uint32_t codec, int32_t offset, uint32_t unpackedSize,
                   uint32_t packedSize) {
    DatEntry e;
    std::memset(&e, 0, sizeof e);
    // The zeroed field keeps its last byte, so the name is always terminated.
    std::memcpy(e.name, name.data(), std::min(name.size(), sizeof e.name - 1));
    e.codec = codec;
    e.offset = offset;
    e.unpackedSize = unpackedSize;
    e.packedSize = packedSize;
    return e;
}

void sortEntries(std::vector<DatEntry> &entries) {
    std::stable_sort(entries.begin(), entries.end(), [](const DatEntry &a, const DatEntry &b) {
        // The extra byte ends the left name even when its field is full; the right one is passed
        // as the raw field.
        char wanted[sizeof a.name + 1] = {};
        std::memcpy(wanted, a.name, sizeof a.name);
        return datlib::datCompareEntryName(wanted, b.name) < 0;
    });
}

std::vector<uint8_t> indexImage(const std::vector<DatEntry> &entries) {
    std::vector<uint8_t> out(datlib::kIndexHeaderSize + entries.size() * datlib::kEntrySize, 0);
    IndexHeader h{};
    h.headerSize = static_cast<int32_t>(datlib::kIndexHeaderSize);
    h.entryCount = static_cast<int32_t>(entries.size());
    std::memcpy(out.data(), &h, sizeof h);
    // With no entries the image is the header alone.
    if (!entries.empty())
        std::memcpy(out.data() + datlib::kIndexHeaderSize, entries.data(),
                    entries.size() * datlib::kEntrySize);
    return out;
}

} // namespace testarchive
