// msgbox_test.cpp - the test sink takes message boxes in place of the platform

#include "platform/msgbox.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Installs a sink, sends one box and checks that the sink received it while standard error stayed
// empty. The box is kept in a global because the lambda captures nothing.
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
    // The flags arrive unchanged: 0x30 prints in decimal as 48.
    EXPECT_EQ("Error|Allocation Error 3.|48", g_box);
    datlib::platSetMessageSink(nullptr);
}

} // namespace
