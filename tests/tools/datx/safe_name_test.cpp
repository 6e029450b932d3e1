// safe_name_test.cpp - names that would leave the output folder are refused
#include "safe_name.h"

#include <gtest/gtest.h>

namespace {

// Runs datx::safePath on hostile and on harmless names. Each table row becomes a test of its own
// that looks for the reason in the refusal text; the plain tests after it check the split parts,
// the exact wording and odd names that must pass with an empty refusal.
struct NameCase {
    const char *label;
    const char *name;
    const char *refusalContains; // null: the name is safe
};

// Names are code page 1252 bytes. Device names are refused in any case, in a subfolder or with an
// extension, and "... " counts as '..' because Windows drops trailing dots and spaces.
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
    const datx::SafePath p = datx::safePath(c.name);
    // An accepted name fails here too, as its empty refusal contains none of these texts.
    EXPECT_NE(std::string::npos, p.refusal.find(c.refusalContains)) << "refusal: " << p.refusal;
}

// The label ends the test's name, so it must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Extract, HostileName, ::testing::ValuesIn(kNameCases),
                         [](const auto &i) { return std::string(i.param.label); });

TEST(SafePath, SplitsPlainNamesIntoUtf8Parts) {
    const datx::SafePath p = datx::safePath("sounds\\caf\xE9/boom.wav");
    EXPECT_EQ("", p.refusal);
    EXPECT_EQ((std::vector<std::string>{"sounds", "caf\xC3\xA9", "boom.wav"}), p.parts);
}

TEST(SafePath, QuotesADeviceNameAsUtf8) {
    // Only the offending part is quoted, without its folder.
    EXPECT_EQ("'LPT\xC2\xB9' is a Windows device name", datx::safePath("a\\LPT\xB9").refusal);
}

TEST(SafePath, KeepsNamesThatOnlyLookOdd) {
    // Dots matter only as a whole part, and a device name must match in full: "com10" has one
    // digit too many.
    for (const char *name : {"..hidden", "a..b", "CONSOLE.txt", "com10", ".\\x", "name."}) {
        EXPECT_EQ("", datx::safePath(name).refusal) << name;
    }
}

} // namespace
