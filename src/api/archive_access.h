/*
 * archive_access.h - what the writer needs of an Archive beyond its public face
 */
#ifndef DATLIB_API_ARCHIVE_ACCESS_H
#define DATLIB_API_ARCHIVE_ACCESS_H

#ifndef DATLIB_INTERNAL
#error "internal header: not for library users"
#endif

#include "datlib/archive.hpp"
#include "platform/archive_file.h"

#include <cstdint>

namespace datlib {

/* True when both paths name one file: the same path, or links to one file. */
bool samePath(const std::string &a, const std::string &b);

/* How many of this program's open Archives hold the file at 'path' as their data file. */
std::size_t archivesHolding(const std::string &path);

/*
 * The writer's Io error ('what' failed) for a lock on 'path' refused with 'error'. Where the holder
 * is one of this program's own Archives (beyond the 'own' that the writer itself holds) it says so,
 * rather than blaming another program.
 */
Error lockRefused(const std::string &path, int error, const std::string &what, std::size_t own);

struct ArchiveAccess {
    /* True for an Archive opened from bytes: it has no files, and dataFile() is not open. */
    static bool inMemory(const Archive &archive);
    /* The data file that the Archive holds open. */
    static SharedFile &dataFile(Archive &archive);
    /* Its paths as UTF-8 text, as the platform layer takes them. */
    static const std::string &indexUtf8(const Archive &archive);
    static const std::string &dataUtf8(const Archive &archive);
};

/*
 * The writer's test seam: writes fail (ENOSPC) once 'writeLimit' bytes have
 * been written, the rename numbered 'failingRename' (0 = the first) fails,
 * and with 'dies' nothing at all happens after the first fault, as if the
 * process had been killed there: no clean-up, no further rename.
 */
struct WriterFaults {
    uint64_t writeLimit = UINT64_MAX;
    int failingRename = -1;
    bool dies = false;
};

struct WriterAccess {
    static void setFaults(ArchiveWriter &writer, const WriterFaults &faults);
    /* Bytes written to files so far, the measure of WriterFaults::writeLimit. */
    static uint64_t bytesWritten(const ArchiveWriter &writer);
};

} // namespace datlib

#endif
