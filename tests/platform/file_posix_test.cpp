// file_posix_test.cpp - the POSIX file layer supports reading an existing file alone

#include "format/archive.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

using datlib::datOpenFile;

namespace {

// The file exists and each call changes one argument of the pair that opens it, so the refusal
// comes from that argument: first the access, with kOpenExisting kept, then the disposition, with
// kGenericRead kept.
TEST(PosixFile, OtherModesAreRefusedNotApproximated) {
    testfs::TempDir dir;
    const std::string path = dir.write("f", {1, 2, 3});
    constexpr uint32_t kGenericWrite = 0x40000000u;
    constexpr uint32_t kOpenAlways = 4;
    EXPECT_EQ(datlib::kInvalidFileHandle,
              datOpenFile(path.c_str(), kGenericWrite, datlib::kOpenExisting));
    EXPECT_EQ(datlib::kInvalidFileHandle,
              datOpenFile(path.c_str(), datlib::kGenericRead, kOpenAlways));
}

} // namespace
