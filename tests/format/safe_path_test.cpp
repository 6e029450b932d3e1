// safe_path_test.cpp - names that would leave the output folder are refused
#include "datlib/safe_path.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// A name and a piece of the refusal it must cause. Names are code page 1252 bytes, as stored in an
// archive.
struct NameCase {
    const char *label;
    const char *name;
    const char *refusalContains; // null: the name is safe
};

// A part counts as '..' by what Windows makes of it, so "... " is refused as well. Device names
// are caught in any case, in a subfolder, with an extension, and with a superscript digit: 0xB9 is
// a superscript one. The byte 0x9D has no character in code page 1252.
const NameCase kNameCases[] = {
    {"DotDotPart", "..\\evil.txt", "'..'"},
    {"DotDotInside", "a\\..\\..\\evil", "'..'"},
    {"DotDotWithSlash", "a/../evil", "'..'"},
    {"WindowsDotsAndSpaces", "a\\... \\evil", "'..'"},
    {"AbsoluteBackslash", "\\etc\\passwd", "absolute"},
    {"AbsoluteSlash", "/etc/passwd", "absolute"},
    {"DriveLetter", "C:evil.txt", "':'"},
    {"Stream", "file.txt:hidden", "':'"},
    {"DeviceName", "con", "device"},
    {"DeviceWithExtension", "sub\\NUL.txt", "device"},
    {"DeviceWithDigit", "COM1.log", "device"},
    {"DeviceWithSuperscript", "LPT\xB9", "device"},
    {"ControlCharacter", "bad\x01name", "control"},
    {"Escape", "a\x1b[2Jb", "control"},
    {"Unassigned", "a\x9D", "byte 0x9D in the name"},
    {"EmptyPart", "a\\\\b", "empty"},
    {"TrailingSeparator", "folder\\", "empty"},
    {"Empty", "", "empty"},
};

class HostileName : public ::testing::TestWithParam<NameCase> {};

TEST_P(HostileName, IsRefusedWithItsReason) {
    const NameCase &c = GetParam();
    const datlib::SafePath p = datlib::safePath(c.name);
    // Compares just a piece, so the wording around it may change. A name that was accepted fails
    // here too, because its empty refusal does not contain the reason.
    EXPECT_NE(std::string::npos, p.refusal.find(c.refusalContains)) << "refusal: " << p.refusal;
}

INSTANTIATE_TEST_SUITE_P(Extract, HostileName, ::testing::ValuesIn(kNameCases),
                         [](const auto &i) { return std::string(i.param.label); });

TEST(SafePath, SplitsPlainNamesIntoUtf8Parts) {
    // Both separators split, and the single byte 0xE9 becomes the two UTF-8 bytes C3 A9.
    const datlib::SafePath p = datlib::safePath("sounds\\caf\xE9/boom.wav");
    EXPECT_EQ("", p.refusal);
    // The extra parentheses keep the commas inside the braces from being taken as separate macro
    // arguments.
    EXPECT_EQ((std::vector<std::string>{"sounds", "caf\xC3\xA9", "boom.wav"}), p.parts);
}

TEST(SafePath, QuotesADeviceNameAsUtf8) {
    EXPECT_EQ("'LPT\xC2\xB9' is a Windows device name", datlib::safePath("a\\LPT\xB9").refusal);
}

TEST(SafePath, KeepsNamesThatOnlyLookOdd) {
    // Each is close to a refused form: dots inside a part, a device name with more letters, COM
    // with two digits, a lone dot part, and a trailing dot.
    for (const char *name : {"..hidden", "a..b", "CONSOLE.txt", "com10", ".\\x", "name."}) {
        EXPECT_EQ("", datlib::safePath(name).refusal) << name;
    }
}

TEST(ClashKey, FoldsCaseAndDropsWhatWindowsDrops) {
    EXPECT_EQ("readme.txt", datlib::clashKey("ReadMe.TXT"));
    // Dots and spaces are dropped from the end until another character is met, here three of them.
    EXPECT_EQ("t", datlib::clashKey("T. ."));
    EXPECT_EQ(" lead", datlib::clashKey(" Lead")); // only trailing dots and spaces go
    // Code page 1252 capitals beyond ASCII: E acute, S caron, OE, Z caron, Y diaeresis.
    EXPECT_EQ("caf\xE9 \x9A\x9C\x9E\xFF", datlib::clashKey("CAF\xC9 \x8A\x8C\x8E\x9F"));
    // Not letter pairs: the multiplication sign, sharp s, and e against e acute.
    EXPECT_EQ("\xD7\xDF", datlib::clashKey("\xD7\xDF"));
    EXPECT_NE(datlib::clashKey("e"), datlib::clashKey("\xE9"));
}

using Kind = datlib::Clash::Kind;

// The clash a later path must report: with is the index of the earlier path, and depth the number
// of leading parts up to the point where they collide.
struct Expected {
    std::size_t index; // of the path that clashes
    Kind kind;
    std::size_t with, depth;
};

struct ClashCase {
    const char *label;
    std::vector<const char *> names; // in index order
    std::vector<Expected> clashes;   // every other path clashes with nothing
};

// The kind is told from the later path's side: FolderOfFile needs a folder where an earlier path
// has its file. In DeepFileInTheWay, P\Q\r\s meets the file p\q after two of its four parts, so
// depth is 2. In AfterClashed, X\y fails against x and claims nothing, so x\Y is reported against
// index 0, not 1.
const ClashCase kClashCases[] = {
    {"Separators", {"a/b", "a\\b"}, {{1, Kind::SameFile, 0, 2}}},
    {"DotPart", {"a\\.\\b", "a\\b"}, {{1, Kind::SameFile, 0, 2}}},
    {"Case", {"A.txt", "a.TXT"}, {{1, Kind::SameFile, 0, 1}}},
    {"TrailingDotsAndSpaces",
     {"t", "t.", "t "},
     {{1, Kind::SameFile, 0, 1}, {2, Kind::SameFile, 0, 1}}},
    {"TrailingSpaceInFolder", {"d \\x", "d\\x"}, {{1, Kind::SameFile, 0, 2}}},
    {"FileThenFolder", {"x", "x\\y"}, {{1, Kind::FolderOfFile, 0, 1}}},
    {"FolderThenFile", {"X\\y\\z", "x\\Y"}, {{1, Kind::FileOfFolder, 0, 2}}},
    {"DeepFileInTheWay", {"p\\q", "other", "P\\Q\\r\\s"}, {{2, Kind::FolderOfFile, 0, 2}}},
    // A refused name claims nothing, nor does one that clashed itself.
    {"AfterRefused", {"..\\x", "x", "X"}, {{2, Kind::SameFile, 1, 1}}},
    {"AfterClashed",
     {"x", "X\\y", "x\\Y"},
     {{1, Kind::FolderOfFile, 0, 1}, {2, Kind::FolderOfFile, 0, 1}}},
};

class ClashTable : public ::testing::TestWithParam<ClashCase> {};

TEST_P(ClashTable, LaterPathsClashWithTheFirst) {
    const ClashCase &c = GetParam();
    // Refused paths are kept in the list, so that an index in the result is also an index into
    // names.
    std::vector<datlib::SafePath> paths;
    for (const char *n : c.names)
        paths.push_back(datlib::safePath(n));
    const std::vector<datlib::Clash> got = datlib::findClashes(paths);
    ASSERT_EQ(paths.size(), got.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        const auto e = std::find_if(c.clashes.begin(), c.clashes.end(),
                                    [i](const Expected &x) { return x.index == i; });
        // A path without a row of its own is expected to be free of clashes, so an unexpected
        // clash fails as well as a missing one.
        const Expected w = e != c.clashes.end() ? *e : Expected{i, Kind::None, 0, 0};
        EXPECT_EQ(w.kind, got[i].kind) << c.names[i];
        // For a path without a clash, with and depth are not compared.
        if (w.kind == Kind::None) continue;
        EXPECT_EQ(w.with, got[i].with) << c.names[i];
        EXPECT_EQ(w.depth, got[i].depth) << c.names[i];
    }
}

INSTANTIATE_TEST_SUITE_P(Extract, ClashTable, ::testing::ValuesIn(kClashCases),
                         [](const auto &i) { return std::string(i.param.label); });

TEST(FindClashes, KeepsPathsThatOnlyLookAlike) {
    std::vector<datlib::SafePath> paths;
    for (const char *n : {"x", "x.txt", "xy\\z", "x y", "e", "\xE9", "a\\b", "b\\a", ".x"})
        paths.push_back(datlib::safePath(n));
    for (const datlib::Clash &c : datlib::findClashes(paths))
        EXPECT_EQ(Kind::None, c.kind);
}

} // namespace
