// open_file.cpp - datOpenFile(), the library's one way of opening a file

#include "archive/archive.h"

extern "C" DatFileHandle datOpenFile(const char *path, uint32_t access, uint32_t disposition) {
    return datlib::platFileOpen(path, access, disposition, datlib::kOpenFlags);
}

DatFileHandle datlib::datOpenFileCheckAfterRead(const char *path, uint32_t access,
                                                uint32_t disposition) {
    return platFileOpen(path, access, disposition, kOpenFlags, FileCheck::AfterShortRead);
}
