// read_file_test.cpp - readFile(): whole files, missing ones, and a read the caller stops

#include "datlib/archive.hpp"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Checks readFile() against real files in a temporary folder. Contents must come back whole at
// several sizes, a failure must be an error that names the file, and the optional callback must be
// asked during the read and be able to end it.
TEST(ReadFile, GivesEveryByteOfFilesAcrossReadSteps) {
    testfs::TempDir dir;
    for (const std::size_t size :
         {std::size_t{0}, std::size_t{5}, std::size_t{3} << 20, (std::size_t{1} << 20) + 1}) {
        testdata::Bytes bytes(size);
        // i * 7 alone repeats every 256 bytes once cut to uint8_t; i / 251 shifts the pattern, so
        // a block lost or swapped would show.
        for (std::size_t i = 0; i < size; ++i)
            bytes[i] = static_cast<uint8_t>(i * 7 + i / 251);
        const std::string path = dir.write("f" + std::to_string(size), bytes);
        auto read = datlib::readFile(testfs::fsPath(path));
        ASSERT_TRUE(read) << read.error().message();
        EXPECT_EQ(*read, bytes) << size << " bytes";
    }
}

TEST(ReadFile, AMissingFileIsNotFoundAndNamed) {
    testfs::TempDir dir;
    const std::string path = dir.path("absent.bin");
    auto read = datlib::readFile(testfs::fsPath(path));
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().kind, datlib::ErrorKind::NotFound);
    EXPECT_NE(read.error().message().find("absent.bin"), std::string::npos)
        << read.error().message();
}

TEST(ReadFile, StopsBetweenStepsWhenTheCallerSaysSo) {
    testfs::TempDir dir;
    const std::string path = dir.write("big.bin", testdata::Bytes(std::size_t{4} << 20, 'x'));
    int asked = 0;
    // The first call returns true (1 < 2), the second false (2 < 2); a count of 2 shows that
    // nothing is asked after the refusal.
    auto read = datlib::readFile(testfs::fsPath(path), [&] { return ++asked < 2; });
    ASSERT_FALSE(read);
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(read.error().kind, datlib::ErrorKind::Io);
    EXPECT_NE(read.error().message().find("big.bin"), std::string::npos);
    asked = 0;
    ASSERT_TRUE(datlib::readFile(testfs::fsPath(path), [&] { return ++asked > 0; }));
    EXPECT_GT(asked, 2);
}

} // namespace
