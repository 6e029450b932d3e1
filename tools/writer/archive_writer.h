// archive_writer.h - writes index and data files (for the tools and the tests)
// ----------------------------------------------------------------------------
// Entries are sorted with the library's own name comparison, so that every
// archive written here can be searched by datFindEntry().
#ifndef DATLIB_TOOLS_ARCHIVE_WRITER_H
#define DATLIB_TOOLS_ARCHIVE_WRITER_H

#include "datlib.h"

#include <cstdint>
#include <string>
#include <vector>

namespace datlib::writer {

struct Item {
    std::string name;            // at most 63 bytes
    uint32_t codec = 0;          // CodecId word
    std::vector<uint8_t> stored; // the bytes written to the data file
    uint32_t unpackedSize = 0;   // as recorded in the entry
};

/* An entry with 'name' copied into the field (cut to 63 bytes) and the rest as given. */
DatEntry makeEntry(const std::string &name, uint32_t codec, int32_t offset, uint32_t unpackedSize,
                   uint32_t packedSize);

/* Sorts entries in place by the library's name comparison (stable). */
void sortEntries(std::vector<DatEntry> &entries);

/* The bytes of an index file: the 32-byte header (headerSize 32, reserved zero) and the table. */
std::vector<uint8_t> indexImage(const std::vector<DatEntry> &entries);

/*
 * writeArchive() writes 'items' as an index file and a data file. When both
 * paths are equal, one file holds the index and then the data. Entries are
 * sorted by name; data offsets follow the order of 'items'. Returns false
 * and sets 'error' when a file cannot be written.
 */
bool writeArchive(const std::string &indexPath, const std::string &dataPath,
                  const std::vector<Item> &items, std::string *error = nullptr);

/* Writes 'bytes' to 'path', replacing it. */
bool writeFile(const std::string &path, const std::vector<uint8_t> &bytes);

} // namespace datlib::writer

#endif
