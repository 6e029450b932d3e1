// file_win32_test.cpp - the unshared open against every other opener on Windows
// ----------------------------------------------------------------------------
// Share mode 0 conflicts with any other handle to the file, whatever that
// handle reads, writes or deletes, and whatever sharing it allows.

#include "format/archive.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <windows.h>

using datlib::DatFileHandle;
using datlib::datOpenFile;

namespace {

// The most permissive sharing an opener can offer, so a conflict in these tests has to come from
// the share mode of the file layer's handle.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

HANDLE openShared(const std::string &path, DWORD access) {
    return CreateFileA(path.c_str(), access, kShareAll, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

TEST(Win32File, HeldFileRefusesEveryOtherOpen) {
    testfs::TempDir dir;
    const std::string path = dir.write("f", {1, 2, 3});
    DatFileHandle held = datOpenFile(path.c_str(), datlib::kGenericRead, datlib::kOpenExisting);
    ASSERT_NE(datlib::kInvalidFileHandle, held);
    for (DWORD access : {DWORD{GENERIC_READ}, DWORD{GENERIC_WRITE}, DWORD{DELETE}}) {
        // Cleared on each round so that a sharing violation left by the previous access cannot
        // satisfy the check below.
        SetLastError(0);
        HANDLE other = openShared(path, access);
        EXPECT_EQ(INVALID_HANDLE_VALUE, other) << access;
        EXPECT_EQ(DWORD{ERROR_SHARING_VIOLATION}, GetLastError()) << access;
        // A handle that was opened against expectation would itself disturb the later rounds and
        // the open after the close.
        if (other != INVALID_HANDLE_VALUE) CloseHandle(other);
    }
    // The C runtime's own open must fail too, not just direct CreateFileA calls.
    std::FILE *f = std::fopen(path.c_str(), "rb");
    EXPECT_EQ(nullptr, f);
    if (f != nullptr) std::fclose(f);
    datlib::platFileClose(held);
    // The same open works once the handle is closed, which ties the refusals above to the held
    // handle.
    HANDLE after = openShared(path, GENERIC_READ);
    EXPECT_NE(INVALID_HANDLE_VALUE, after);
    CloseHandle(after);
}

TEST(Win32File, FileHeldElsewhereCannotBeOpened) {
    testfs::TempDir dir;
    const std::string path = dir.write("f", {1, 2, 3});
    // The reverse order: this handle allows all sharing, yet the unshared open must still fail
    // because a reader already has the file.
    HANDLE other = openShared(path, GENERIC_READ);
    ASSERT_NE(INVALID_HANDLE_VALUE, other);
    EXPECT_EQ(datlib::kInvalidFileHandle,
              datOpenFile(path.c_str(), datlib::kGenericRead, datlib::kOpenExisting));
    CloseHandle(other);
    DatFileHandle now = datOpenFile(path.c_str(), datlib::kGenericRead, datlib::kOpenExisting);
    EXPECT_NE(datlib::kInvalidFileHandle, now);
    if (now != datlib::kInvalidFileHandle) datlib::platFileClose(now);
}

} // namespace
