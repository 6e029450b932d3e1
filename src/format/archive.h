/*
 * archive.h - the archive directory: codec table, file opening, index
 * reading and name lookup (internal routines of datlib_core)
 */
#ifndef DATLIB_FORMAT_ARCHIVE_H
#define DATLIB_FORMAT_ARCHIVE_H

#ifndef DATLIB_INTERNAL
#error "internal header: not for library users"
#endif

#include "datlib.h"
#include "datlib/archive.hpp"
#include "memmgr/memory.h"
#include "platform/file.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace datlib {

inline constexpr std::size_t kNameFieldSize = sizeof(DatEntry::name);

/* The Method or Effort that one of methodWords() or effortWords() names; none for another
 * word (methodFromWord() and effortFromWord() in src/api word the error). */
std::optional<Method> findMethodWord(std::string_view word);
std::optional<Effort> findEffortWord(std::string_view word);

/* Compares a wanted name with an entry's 64-byte name field, lstrcmpiA-style. */
using NameCompare = int (*)(const char *wanted, const char *entryName);

/* The platform comparison, bounded to the name field. */
int datCompareEntryName(const char *wanted, const char *entryName);

/*
 * datReadIndex() runs the index reading shared by datLoadFileIndex(),
 * datGetItemInfo() and datLoadItem(): opens 'indexPath', reads the 32-byte
 * header into 'header', allocates the entry table and reads it, closes the
 * file. On success 'header->entries' owns the table (free it with
 * memFree_rel). Returns false, with nothing allocated and 'header->entries'
 * null, when the file cannot be opened, is shorter than its header or table,
 * a read fails, the entry count is negative or too large, or the table cannot
 * be allocated.
 */
[[nodiscard]] bool datReadIndex(const char *indexPath, DatIndex *header);

/* The reading steps of datReadIndex() on a file that the caller opened and closes. */
[[nodiscard]] bool datReadIndexFrom(DatFileHandle file, DatIndex *header);

/*
 * datCheckEntryCount() is the index reader's test of a header's entry count:
 * IndexCheck::None with the table's size in *bytes, or the check it fails.
 */
IndexCheck datCheckEntryCount(int32_t entryCount, uint32_t *bytes);

/*
 * The index that one call of the exports works on: the caller's DatIndex, or
 * a temporary one read from 'indexPath' (header cleared first) whose entry
 * table this object frees when it goes.
 */
class CallIndex {
  public:
    CallIndex() = default;
    CallIndex(const CallIndex &) = delete;
    CallIndex &operator=(const CallIndex &) = delete;

    /* False when no DatIndex was given and the index file cannot be read. */
    [[nodiscard]] bool load(const char *indexPath, const DatIndex *given);
    const DatIndex &get() const { return *index_; }

  private:
    DatIndex temporary_{};
    MemBlock<DatEntry> table_;
    const DatIndex *index_ = nullptr;
};

/*
 * datLocateEntry() finds 'itemName' with datFindEntry(); a hit is an entry
 * whose name compares equal. Returns the entry's position, or -1.
 */
int32_t datLocateEntry(const DatIndex &index, const char *itemName);

/* datFindEntry() with the comparison passed in: the seam for counting tests. */
int32_t datFindEntryWith(const DatEntry *table, int32_t count, const char *name, NameCompare cmp);

/*
 * datOpenFile() for a reader that refuses what is not a regular file itself,
 * with platFileAcceptable() after a short read (FileCheck::AfterShortRead).
 */
DatFileHandle datOpenFileCheckAfterRead(const char *path, uint32_t access, uint32_t disposition);

/*
 * datFindEntry() looks 'name' up among the 'count' entries of 'table', sorted
 * by the platform name comparison. Compares each range's first, last and
 * middle entry in that order, and scans ranges of fewer than four entries.
 * Returns the 0-based index of an entry that compares equal, or -1 (also for
 * count <= 0). Only reads; never reads past an entry's 64-byte name field.
 */
int32_t datFindEntry(const DatEntry *table, int32_t count, const char *name);

/* The index of the last entry equal to 'name', comparing all of them; 0 when none is. */
int32_t datFindEntryLinear(const DatEntry *table, int32_t count, const char *name);

/*
 * datOpenFile() is the library's one way of opening a file: 'access' and
 * 'disposition' passed on, no sharing, write-through and sequential-scan
 * hints. Returns the handle or INVALID_HANDLE_VALUE (all bits set).
 */
DatFileHandle datOpenFile(const char *path, uint32_t access, uint32_t disposition);

/* Display name of the first codec slot whose code is 'id'; "" when none; null for 0. */
const char *codecNameFromId(uint32_t id);

/* Display name of codec slot 0..7 (slot 7: null); "" for any other number. */
const char *codecNameFromIndex(int32_t slot);

} // namespace datlib

#endif
