// file_test.cpp - the file layer on every platform: existing files only, unshared

#include "format/archive.h"
#include "support/temp_dir.h"
#include "support/test_memory.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace {

using datlib::DatFileHandle;
using datlib::datOpenFile;
using datlib::kGenericRead;
using datlib::kInvalidFileHandle;
using datlib::kOpenExisting;

TEST(File, OpensExistingFilesOnlyAndNeverCreates) {
    testfs::TempDir dir;
    const std::string missing = dir.path("missing");
    EXPECT_EQ(kInvalidFileHandle, datOpenFile(missing.c_str(), kGenericRead, kOpenExisting));
    struct stat st;
    // A refused open must leave nothing behind, so stat still has to fail on the path afterwards.
    EXPECT_NE(0, stat(missing.c_str(), &st));
    const std::string path = dir.write("f", {1, 2, 3});
    // The file is there this time, so a missing path cannot explain the refusal; the disposition
    // alone is at fault.
    EXPECT_EQ(kInvalidFileHandle, datOpenFile(path.c_str(), kGenericRead, 1)); // CREATE_NEW
    EXPECT_EQ(kInvalidFileHandle, datOpenFile(nullptr, kGenericRead, kOpenExisting));
}

TEST(File, SecondOpenFailsWhileTheFirstIsHeld) {
    testfs::TempDir dir;
    const std::string path = dir.write("f", {1, 2, 3});
    DatFileHandle a = datOpenFile(path.c_str(), kGenericRead, kOpenExisting);
    ASSERT_NE(kInvalidFileHandle, a);
    // Both opens come from the same process, so a lock that conflicts only between processes would
    // not pass here.
    EXPECT_EQ(kInvalidFileHandle, datOpenFile(path.c_str(), kGenericRead, kOpenExisting));
    datlib::platFileClose(a);
    // Closing the first handle must give up its hold at once: the same call that just failed now
    // succeeds.
    DatFileHandle b = datOpenFile(path.c_str(), kGenericRead, kOpenExisting);
    EXPECT_NE(kInvalidFileHandle, b);
    datlib::platFileClose(b);
}

TEST(File, SeekAndReadReportWhatHappened) {
    testfs::TempDir dir;
    const std::string path = dir.write("f", {10, 11, 12, 13, 14});
    DatFileHandle f = datOpenFile(path.c_str(), kGenericRead, kOpenExisting);
    ASSERT_NE(kInvalidFileHandle, f);
    unsigned char buf[8] = {};
    // Offset 3 in a file of five bytes leaves 13 and 14, so the eight-byte request below returns 2
    // rather than failing.
    ASSERT_TRUE(datlib::platFileSeek(f, 3));
    EXPECT_EQ(2, datlib::platFileRead(f, buf, sizeof buf)); // short: the end of the file
    EXPECT_EQ(13, buf[0]);
    EXPECT_EQ(14, buf[1]);
    EXPECT_FALSE(datlib::platFileSeek(f, -1));
    // A seek beyond the end is accepted, unlike a negative one; it is the read that then shows
    // there is nothing there, with 0.
    ASSERT_TRUE(datlib::platFileSeek(f, 100));
    EXPECT_EQ(0, datlib::platFileRead(f, buf, sizeof buf));
    datlib::platFileClose(f);
}

// Only regular files open, as on Windows, where a directory does not open
// for reading (tests/abi has a directory as the data file).
TEST(File, OnlyRegularFilesOpen) {
    testfs::TempDir dir;
    const testmem::LeakCheck leaks;
    const std::string sub = dir.path("sub");
    ASSERT_TRUE(std::filesystem::create_directory(sub));
    std::vector<std::string> refused = {sub};
#if !defined(_WIN32)
    const std::string fifo = dir.path("fifo");
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    refused.push_back(fifo); // refused at once, not after waiting for a writer
    refused.push_back("/dev/null");
#endif
    for (const std::string &path : refused) {
        SCOPED_TRACE(path);
        EXPECT_EQ(kInvalidFileHandle, datOpenFile(path.c_str(), kGenericRead, kOpenExisting));
        // Loading an index from the same path must fail as well, with null.
        EXPECT_EQ(nullptr, datLoadFileIndex(path.c_str()));
    }
    // Counted once after the loop, so the sum covers the failed opens and failed index loads of
    // every refused path.
    EXPECT_EQ(0, leaks.leaked());
}

TEST(File, PositionedReadIgnoresTheCurrentPosition) {
    testfs::TempDir dir;
    const std::string path = dir.write("f", {10, 11, 12, 13, 14});
    DatFileHandle f = datOpenFile(path.c_str(), kGenericRead, kOpenExisting);
    ASSERT_NE(kInvalidFileHandle, f);
    unsigned char buf[8] = {};
    ASSERT_EQ(4, datlib::platFileRead(f, buf, 4));               // the position is now 4
    // From the current position 4 only the byte 14 would be left; three bytes, 12 to 14, show that
    // the given offset 2 was used.
    EXPECT_EQ(3, datlib::platFileReadAt(f, 2, buf, sizeof buf)); // short: the end of the file
    EXPECT_EQ(12, buf[0]);
    EXPECT_EQ(14, buf[2]);
    // Going back to a lower offset needs no seek, and a request that fits in the file is filled
    // completely.
    EXPECT_EQ(1, datlib::platFileReadAt(f, 1, buf, 1));
    EXPECT_EQ(11, buf[0]);
    // Offset 5 is exactly the file's size and 100 lies far beyond it; both count as the end of the
    // file and give 0.
    EXPECT_EQ(0, datlib::platFileReadAt(f, 5, buf, sizeof buf));
    EXPECT_EQ(0, datlib::platFileReadAt(f, 100, buf, sizeof buf));
    // A negative offset is an error and gives -1, which a caller can tell apart from the 0 at the
    // end of the file.
    EXPECT_EQ(-1, datlib::platFileReadAt(f, -1, buf, sizeof buf));
    datlib::platFileClose(f);
}

} // namespace
