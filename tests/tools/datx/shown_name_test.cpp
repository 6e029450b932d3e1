// shown_name_test.cpp - names as datx shows them read back as the same bytes
#include "report.h"

#include <gtest/gtest.h>

namespace {

struct ShownCase {
    const char *name;  // code page 1252 bytes
    const char *shown; // UTF-8
};

const ShownCase kShownCases[] = {
    {"caf\xE9\\a.txt", "caf\xC3\xA9\\a.txt"},
    {"a\x81\x8D\x8F\x90\x9D", "a\\x81\\x8D\\x8F\\x90\\x9D"},
    {"bell\x07\x7F", "bell\\x07\\x7F"},
    // A '\' is escaped only where the text behind it would read as an escape.
    {"lit\\x81", "lit\\x5Cx81"},
    {"lit\\x9d", "lit\\x5Cx9d"},
    {"lit\\x5C", "lit\\x5Cx5C"},
    {"sub\\x41.txt", "sub\\x41.txt"},
    {"sub\\x00", "sub\\x00"},
    {"sub\\\x81", "sub\\\\x81"},
    {"end\\x8", "end\\x8"},
    {"end\\", "end\\"},
    {"\\\\x07", "\\\\x5Cx07"},
};

TEST(ShownName, EscapesOnlyWhatCannotBeShownAndReadsBack) {
    for (const ShownCase &c : kShownCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.shown, datx::shown(c.name));
        auto typed = datx::typedName(c.shown);
        ASSERT_TRUE(typed.ok());
        EXPECT_EQ(c.name, *typed);
    }
}

TEST(ShownName, TypedEscapesTakeEitherCaseOfHexButOnlyALowerX) {
    EXPECT_EQ("a\x9D", *datx::typedName("a\\x9d"));
    EXPECT_EQ("a\\X9D", *datx::typedName("a\\X9D"));
    EXPECT_EQ("a\\x9", *datx::typedName("a\\x9"));
}

TEST(ShownName, TextThatIsNoNameIsRefusedWithTheWholeText) {
    auto typed = datx::typedName("a\\x81\xE2\x82\xAC\xE2\x80\xBD");
    ASSERT_FALSE(typed.ok());
    EXPECT_NE(std::string::npos, typed.error().detail.find("\"a\\x81"));
    EXPECT_NE(std::string::npos, typed.error().detail.find("U+203D")) << typed.error().detail;
}

} // namespace
