// read_index.cpp - reading an index file; datLoadFileIndex, datUnloadFileIndex
// ----------------------------------------------------------------------------
// Two reads: the 32-byte header, then the whole table directly behind it. An
// index that is shorter than its header says, whose read fails, or whose
// entry count is negative or too large for a 32-bit table size is refused:
// no name is ever compared that was not read from the file.

#include "format/archive.h"
#include "memmgr/memory.h"

#include <cstring>
#include <limits>

namespace datlib {
namespace {

bool readExactly(DatFileHandle file, void *buffer, uint32_t size) {
    return platFileRead(file, buffer, size) == int64_t(size);
}

} // namespace

IndexCheck datCheckEntryCount(int32_t entryCount, uint32_t *bytes) {
    if (entryCount < 0) return IndexCheck::CountNegative;
    const uint64_t size = uint64_t(uint32_t(entryCount)) * kEntrySize;
    if (size > std::numeric_limits<uint32_t>::max()) return IndexCheck::CountTooLarge;
    *bytes = static_cast<uint32_t>(size);
    return IndexCheck::None;
}

bool datReadIndexFrom(DatFileHandle file, DatIndex *header) {
    header->entries = nullptr;
    IndexHeader stored;
    if (!readExactly(file, &stored, sizeof stored)) return false;
    uint32_t bytes;
    if (datCheckEntryCount(stored.entryCount, &bytes) != IndexCheck::None) return false;

    // The file's 'entries' word is never used: the handle's own field takes the table.
    std::memcpy(header, &stored, offsetof(IndexHeader, entries));
    MemBlock<DatEntry> table = memAllocBlock<DatEntry>(bytes);
    if (!table) return false;
    if (!readExactly(file, table.get(), bytes)) return false;
    header->entries = table.release();
#if UINTPTR_MAX != 0xFFFFFFFFu
    header->entriesLow = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(header->entries));
#endif
    return true;
}

bool datReadIndex(const char *indexPath, DatIndex *header) {
    header->entries = nullptr;
    const DatFileHandle file = datOpenFile(indexPath, kGenericRead, kOpenExisting);
    if (file == kInvalidFileHandle) return false;
    FileCloser closer(file);
    return datReadIndexFrom(file, header);
}

bool CallIndex::load(const char *indexPath, const DatIndex *given) {
    if (given != nullptr) {
        index_ = given;
        return true;
    }
    std::memset(&temporary_, 0, sizeof temporary_);
    if (!datReadIndex(indexPath, &temporary_)) return false;
    table_.reset(temporary_.entries);
    index_ = &temporary_;
    return true;
}

} // namespace datlib

extern "C" DatIndex *datLoadFileIndex(const char *indexPath) {
    using namespace datlib;
    if (indexPath == nullptr || indexPath[0] == '\0') return nullptr;
    // Opened first so that a missing file allocates nothing.
    const DatFileHandle file = datOpenFile(indexPath, kGenericRead, kOpenExisting);
    if (file == kInvalidFileHandle) return nullptr;
    FileCloser closer(file);
    MemBlock<DatIndex> index = memAllocBlock<DatIndex>(sizeof(DatIndex));
    if (!index) return nullptr;
    if (!datReadIndexFrom(file, index.get())) return nullptr;
    return index.release();
}

extern "C" void datUnloadFileIndex(DatIndex *index) {
    if (index == nullptr) return;
    if (index->entries != nullptr) memFree_rel(index->entries);
    memFree_rel(index);
}
