// msgbox_posix_test.cpp - message boxes on POSIX: one line on standard error

#include "platform/msgbox.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Captures standard error around two boxes and compares the whole output. The warning icon flag
// puts "warning: " in front, plain kMbOk adds nothing, and both boxes end in a newline, in call
// order.
TEST(MessageBox, WritesCaptionAndTextAsOneLine) {
    ::testing::internal::CaptureStderr();
    datlib::platMessageBox("Memory Allocation Error: Unable to allocate required memory.",
                           "Decompression Error", datlib::kMbOk | datlib::kMbIconWarning);
    datlib::platMessageBox("Explode abort", "Uh-Oh!", datlib::kMbOk);
    EXPECT_EQ("warning: Decompression Error: Memory Allocation Error: Unable to allocate required "
              "memory.\nUh-Oh!: Explode abort\n",
              ::testing::internal::GetCapturedStderr());
}

} // namespace
