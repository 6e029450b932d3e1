// names_test.cpp - code page 1252 <-> UTF-8, the writer's name checks, the comparison

#include "datlib/archive.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using datlib::ErrorKind;

TEST(Names, Utf8AndCodePage1252RoundTrip) {
    struct Case {
        const char *utf8;
        std::string cp1252;
    };
    const Case cases[] = {
        {"docs\\about.txt", "docs\\about.txt"},
        {"caf\xC3\xA9", "caf\xE9"}, // é, a Latin-1 letter
        {"\xE2\x82\xAC"
         "5",
         "\x80"
         "5"},                    // €, from the 0x80 row
        {"\xC5\xB8", "\x9F"},     // Ÿ, the row's last
        {"\xE2\x84\xA2", "\x99"}, // ™
        {"\xC3\xBF", "\xFF"},     // ÿ
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.utf8);
        auto bytes = datlib::utf8ToCp1252(c.utf8);
        ASSERT_TRUE(bytes.ok()) << bytes.error().message();
        EXPECT_EQ(c.cp1252, *bytes);
        EXPECT_EQ(c.utf8, datlib::cp1252ToUtf8(c.cp1252));
    }
    EXPECT_EQ("\xEF\xBF\xBD", datlib::cp1252ToUtf8("\x81")) << "unassigned bytes show as U+FFFD";
}

TEST(Names, TextOutsideTheCodePageIsRefusedWithTheCharacter) {
    struct Case {
        const char *utf8;
        const char *named;
    };
    const Case cases[] = {
        {"\xC4\x80", "U+0100"},                             // Ā
        {"snow\xE2\x98\x83", "U+2603"},                     // ☃
        {"\xF0\x9F\x98\x80", "U+1F600 (\xF0\x9F\x98\x80)"}, // an emoji, four bytes
        {"\xC2\x81", "U+0081"},                   // a C1 control that 0x81 does not stand for
        {"bad\xC3", "\"bad\\xC3\" is not UTF-8"}, // cut sequence, shown escaped
        {"caf\xE9\x07", "\"caf\\xE9\\x07\""},     // Latin-1 and a control, escaped
        {"\xC0\xAF", "not UTF-8"},                // overlong
        {"\xED\xA0\x80", "not UTF-8"},            // surrogate
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.utf8);
        auto bytes = datlib::utf8ToCp1252(c.utf8);
        ASSERT_FALSE(bytes.ok());
        EXPECT_EQ(ErrorKind::InvalidName, bytes.error().kind);
        EXPECT_NE(std::string::npos, bytes.error().message().find(c.named))
            << bytes.error().message();
    }
}

TEST(Names, WriterChecks) {
    EXPECT_TRUE(datlib::checkName("a").ok());
    EXPECT_TRUE(datlib::checkName(std::string(63, 'n')).ok());
    for (const std::string &bad :
         {std::string(), std::string(64, 'n'), std::string("a\0b", 3), std::string("x\x8Dy")}) {
        auto s = datlib::checkName(bad);
        ASSERT_FALSE(s.ok()) << bad;
        EXPECT_EQ(ErrorKind::InvalidName, s.error().kind);
    }
}

TEST(Names, CompareIgnoresCaseAsTheIndexDoes) {
    EXPECT_EQ(0, datlib::compareNames("DOCS\\About.TXT", "docs\\about.txt"));
    EXPECT_LT(datlib::compareNames("apple", "Banana"), 0);
    EXPECT_GT(datlib::compareNames("b", "A"), 0);
}

struct ShownCase {
    const char *name;  // code page 1252 bytes
    const char *shown; // UTF-8
};

const ShownCase kShownCases[] = {
    {"caf\xE9\\a.txt", "caf\xC3\xA9\\a.txt"},
    {"a\x81\x8D\x8F\x90\x9D", "a\\x81\\x8D\\x8F\\x90\\x9D"},
    {"bell\x07\x7F", "bell\\x07\\x7F"},
    {"a\x1B[31mRED", "a\\x1B[31mRED"},
    // A '\' is escaped only where the text behind it would read as an escape.
    {"lit\\x81", "lit\\x5Cx81"},
    {"lit\\x9d", "lit\\x5Cx9d"},
    {"lit\\x5C", "lit\\x5Cx5C"},
    {"lit\\x1b", "lit\\x5Cx1b"},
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
        EXPECT_EQ(c.shown, datlib::showName(c.name));
        auto typed = datlib::readShownName(c.shown);
        ASSERT_TRUE(typed.ok());
        EXPECT_EQ(c.name, *typed);
    }
}

TEST(ShownName, TypedEscapesTakeEitherCaseOfHexButOnlyALowerX) {
    EXPECT_EQ("a\x9D", *datlib::readShownName("a\\x9d"));
    EXPECT_EQ("a\\X9D", *datlib::readShownName("a\\X9D"));
    EXPECT_EQ("a\\x9", *datlib::readShownName("a\\x9"));
}

TEST(ShownName, TextThatIsNoNameIsRefusedWithTheWholeText) {
    auto typed = datlib::readShownName("a\\x81\xE2\x82\xAC\xE2\x80\xBD");
    ASSERT_FALSE(typed.ok());
    EXPECT_NE(std::string::npos, typed.error().detail.find("\"a\\x81"));
    EXPECT_NE(std::string::npos, typed.error().detail.find("U+203D")) << typed.error().detail;
}

TEST(ShownPath, EscapesControlsAndBytesThatAreNoUtf8) {
    const std::pair<const char *, const char *> cases[] = {
        {"dir/caf\xC3\xA9.idx", "dir/caf\xC3\xA9.idx"}, // UTF-8 stays
        {"d\xE9/x.idx", "d\\xE9/x.idx"},                // a Latin-1 byte alone
        {"a\x1B[2Jb\x7F", "a\\x1B[2Jb\\x7F"},
        {"c1\xC2\x9B"
         "2J",
         "c1\\xC2\\x9B2J"},                       // CSI as a C1 character
        {"cut\xE2\x82", "cut\\xE2\\x82"},         // a sequence cut short
        {"C:\\x86\\x1B.idx", "C:\\x86\\x1B.idx"}, // Windows folders: '\' is no escape
    };
    for (const auto &[path, shown] : cases) {
        SCOPED_TRACE(path);
        EXPECT_EQ(shown, datlib::showPath(path));
        EXPECT_EQ(shown, datlib::showPath(datlib::showPath(path))); // shown twice, no change
    }
}

TEST(ShownName, ErrorMessagesShowTheFileAndTheItem) {
    for (const ShownCase &c : kShownCases) {
        SCOPED_TRACE(c.name);
        datlib::Error e;
        // UTF-8 text, so that the path is the same on every system (bytes that are no UTF-8
        // are shown escaped too: showPath above, and POSIX paths in result_test).
        e.file = datlib::pathFromUtf8("d\xC3\xA9\x1B/x.idx");
        e.entry = c.name;
        e.detail = "damaged";
        EXPECT_EQ(std::string("d\xC3\xA9\\x1B/x.idx: ") + c.shown + ": damaged", e.message());
    }
}

} // namespace

TEST(Names, EqualNamesPairsEachWithTheOneItEquals) {
    using Pairs = std::vector<std::pair<std::size_t, std::size_t>>;
    struct Case {
        std::vector<std::string> names;
        Pairs equal;
    };
    const Case cases[] = {
        {{}, {}},
        {{"a", "b", "c"}, {}},
        {{"b\\x", "A", "B\\X", "a"}, {{1, 3}, {0, 2}}},
        {{"t", "T", "t"}, {{0, 1}, {1, 2}}}, // each later one, with the one before it
        {{"a/b", "a\\b"}, {}},               // the writer stores what it is given
    };
    for (const Case &c : cases)
        EXPECT_EQ(datlib::equalNames(c.names), c.equal) << ::testing::PrintToString(c.names);
}
