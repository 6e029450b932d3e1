// file_win32.cpp - the file layer on Windows: CreateFileA and friends
// ----------------------------------------------------------------------------
// A direct translation; CreateFileA's share mode 0 gives the no-sharing rule.

#include "platform/file.h"

#include <windows.h>

namespace datlib {

// CreateFileA opens no directory for reading, so there is nothing to defer.
DatFileHandle platFileOpen(const char *path, uint32_t access, uint32_t disposition, uint32_t flags,
                           FileCheck) {
    HANDLE h = CreateFileA(path, access, 0, nullptr, disposition, flags, nullptr);
    return h == INVALID_HANDLE_VALUE ? kInvalidFileHandle : static_cast<DatFileHandle>(h);
}

bool platFileAcceptable(DatFileHandle) {
    return true;
}

bool platFileSeek(DatFileHandle file, int32_t distance) {
    DWORD pos = SetFilePointer(static_cast<HANDLE>(file), distance, nullptr, FILE_BEGIN);
    return pos != INVALID_SET_FILE_POINTER || GetLastError() == NO_ERROR;
}

int64_t platFileRead(DatFileHandle file, void *buffer, uint32_t size) {
    auto *out = static_cast<unsigned char *>(buffer);
    int64_t done = 0;
    while (done < size) {
        DWORD got = 0;
        if (!ReadFile(static_cast<HANDLE>(file), out + done, static_cast<DWORD>(size - done), &got,
                      nullptr))
            return -1;
        if (got == 0) break;
        done += got;
    }
    return done;
}

// Kept as the seek and the read that the library has always made here.
int64_t platFileReadAt(DatFileHandle file, int32_t offset, void *buffer, uint32_t size) {
    if (offset < 0 || !platFileSeek(file, offset)) return -1;
    return platFileRead(file, buffer, size);
}

void platFileClose(DatFileHandle file) {
    CloseHandle(static_cast<HANDLE>(file));
}

} // namespace datlib
