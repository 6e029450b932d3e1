// open_file.cpp - datOpenFile(), the library's one way of opening a file

#include "format/archive.h"

namespace datlib {

DatFileHandle datOpenFile(const char *path, uint32_t access, uint32_t disposition) {
    return platFileOpen(path, access, disposition, kOpenFlags);
}

DatFileHandle datOpenFileCheckAfterRead(const char *path, uint32_t access, uint32_t disposition) {
    return platFileOpen(path, access, disposition, kOpenFlags, FileCheck::AfterShortRead);
}

} // namespace datlib
