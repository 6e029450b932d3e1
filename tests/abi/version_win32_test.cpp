// version_win32_test.cpp - the DLLs carry the version resource that Windows shows

#include <gtest/gtest.h>

#include <string>
#include <vector>
#include <windows.h>

namespace {

// Reads one string out of a version block already loaded into info. The path names a single
// language and code-page table, so a string filed under any other table counts as absent. A failed
// lookup gives an empty string, which makes the caller's comparison fail instead of reading a null
// pointer.
std::string stringValue(const std::vector<char> &info, const char *name) {
    void *value = nullptr;
    UINT length = 0;
    const std::string path = std::string("\\StringFileInfo\\040904E4\\") + name;
    if (!VerQueryValueA(info.data(), path.c_str(), &value, &length) || length == 0) return {};
    return static_cast<const char *>(value);
}

TEST(VersionResource, FileAndProductVersionAndDescription) {
    for (const char *dll : {DATLIB_DLL, MEMMGR_DLL}) {
        SCOPED_TRACE(dll);
        DWORD ignored = 0;
        const DWORD size = GetFileVersionInfoSizeA(dll, &ignored);
        ASSERT_NE(0u, size);
        std::vector<char> info(size);
        ASSERT_TRUE(GetFileVersionInfoA(dll, 0, size, info.data()));
        EXPECT_EQ(DATLIB_VERSION, stringValue(info, "FileVersion"));
        EXPECT_EQ(DATLIB_VERSION, stringValue(info, "ProductVersion"));
        EXPECT_NE(std::string::npos, stringValue(info, "FileDescription").find("datlib"));
        VS_FIXEDFILEINFO *fixed = nullptr;
        UINT length = 0;
        // The root path gives the binary record, a pointer into info's own bytes, so info has to
        // outlive fixed.
        ASSERT_TRUE(VerQueryValueA(info.data(), "\\", reinterpret_cast<void **>(&fixed), &length));
        ASSERT_NE(nullptr, fixed);
        EXPECT_EQ(DWORD{VS_FFI_SIGNATURE}, fixed->dwSignature);
        // The major number fills the high 16 bits and the minor the low 16: 2 and 5 would give
        // 0x00020005.
        EXPECT_EQ(DWORD(DATLIB_VERSION_MAJOR) << 16 | DATLIB_VERSION_MINOR, fixed->dwFileVersionMS);
        EXPECT_EQ(fixed->dwFileVersionMS, fixed->dwProductVersionMS);
    }
}

} // namespace
