// system_win32_test.cpp - the UTF-16 conversions and error text that datx shares
// ----------------------------------------------------------------------------

#include "datlib/system.hpp"

#include <gtest/gtest.h>

#include <string>
#include <windows.h>

namespace {

TEST(Win32System, Utf16RoundTripKeepsEveryCharacter) {
    // Latin-1, the BMP beyond it, a surrogate pair, and an embedded NUL.
    const std::string utf8("A\xC3\x84\xE2\x82\xAC\xF0\x9F\x98\x80\0z", 12);
    const std::wstring utf16(L"A\u00C4\u20AC\xD83D\xDE00\0z", 7);
    EXPECT_EQ(utf16, datlib::utf8ToUtf16(utf8));
    EXPECT_EQ(utf8, datlib::utf16ToUtf8(utf16));
    EXPECT_EQ(L"", datlib::utf8ToUtf16(""));
    EXPECT_EQ("", datlib::utf16ToUtf8(L""));
}

TEST(Win32System, TextThatIsNotUtf8ReadsInTheAnsiCodePage) {
    const std::string bytes = "caf\xE9"; // a lone lead byte: not UTF-8
    wchar_t expected[8] = {};
    const int n = MultiByteToWideChar(CP_ACP, 0, bytes.data(), 4, expected, 8);
    ASSERT_EQ(4, n);
    EXPECT_EQ(std::wstring(expected, 4), datlib::utf8ToUtf16(bytes));
}

TEST(Win32System, ErrorTextHasNoTrailingPunctuation) {
    const std::string text = datlib::systemErrorText(ERROR_FILE_NOT_FOUND);
    ASSERT_FALSE(text.empty());
    EXPECT_NE("error 2", text);
    for (char last : {'.', '\r', '\n'})
        EXPECT_NE(last, text.back()) << text;
    EXPECT_EQ("error 805306367", datlib::systemErrorText(0x2FFFFFFF));
}

} // namespace
