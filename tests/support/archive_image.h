// archive_image.h - archives for the tests: whole ones through the writer, raw index images
// ----------------------------------------------------------------------------
// writeArchive() builds a well-formed archive with ArchiveWriter. Tests of
// malformed indexes (unsorted, equal names, entries past the data) build the
// bytes themselves from makeEntry(), sortEntries() and indexImage(), which
// check nothing.
#ifndef DATLIB_TESTS_SUPPORT_ARCHIVE_IMAGE_H
#define DATLIB_TESTS_SUPPORT_ARCHIVE_IMAGE_H

#include "datlib.h"

#include <cstdint>
#include <string>
#include <vector>

namespace testarchive {

struct Item {
    std::string name;            // code page 1252, at most 63 bytes
    uint32_t codec = 0;          // CodecId word
    std::vector<uint8_t> stored; // the bytes written to the data file
    uint32_t unpackedSize = 0;   // as recorded in the entry
};

/*
 * writeArchive() writes 'items' as stored, data in their order, entries
 * sorted by name; equal paths write one file holding index and data. Returns
 * false (and reports the writer's message as a test failure) when it cannot.
 */
bool writeArchive(const std::string &indexPath, const std::string &dataPath,
                  const std::vector<Item> &items);

/* An entry with 'name' copied into the field (cut to 63 bytes) and the rest as given. */
DatEntry makeEntry(const std::string &name, uint32_t codec, int32_t offset, uint32_t unpackedSize,
                   uint32_t packedSize);

/* Sorts entries in place by the library's name comparison (stable). */
void sortEntries(std::vector<DatEntry> &entries);

/* The bytes of an index file: the 32-byte header (headerSize 32, reserved zero) and the table. */
std::vector<uint8_t> indexImage(const std::vector<DatEntry> &entries);

} // namespace testarchive

#endif
