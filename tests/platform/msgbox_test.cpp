// msgbox_test.cpp - message boxes on POSIX: one line on standard error, or the test sink

#include "platform/msgbox.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(MessageBox, WritesCaptionAndTextAsOneLine) {
    ::testing::internal::CaptureStderr();
    datlib::platMessageBox("Memory Allocation Error: Unable to allocate required memory.",
                           "Decompression Error", datlib::kMbOk | datlib::kMbIconWarning);
    datlib::platMessageBox("Explode abort", "Uh-Oh!", datlib::kMbOk);
    EXPECT_EQ("warning: Decompression Error: Memory Allocation Error: Unable to allocate required "
              "memory.\nUh-Oh!: Explode abort\n",
              ::testing::internal::GetCapturedStderr());
}

std::string g_box;

TEST(MessageBox, SinkTakesBoxesUntilRemoved) {
    auto previous =
        datlib::platSetMessageSink([](const char *text, const char *caption, uint32_t flags) {
            g_box = std::string(caption) + "|" + text + "|" + std::to_string(flags);
        });
    EXPECT_EQ(nullptr, previous);
    ::testing::internal::CaptureStderr();
    datlib::platMessageBox("Allocation Error 3.", "Error", 0x30);
    EXPECT_EQ("", ::testing::internal::GetCapturedStderr());
    EXPECT_EQ("Error|Allocation Error 3.|48", g_box);
    datlib::platSetMessageSink(nullptr);
}

} // namespace
