// pattern_test.cpp - glob selection folds case as the library's comparison does
#include "datlib/pattern.hpp"

#include <gtest/gtest.h>

namespace {

struct MatchCase {
    const char *label;
    const char *pattern;
    const char *name;
    bool want;
};

const MatchCase kMatchCases[] = {
    {"StarCrossesSeparators", "*.wav", "sounds\\boom.WAV", true},
    {"SlashIsBackslash", "sounds/*", "sounds\\boom.wav", true},
    {"LiteralFoldsCaseAndSlash", "Sounds/Boom.wav", "sounds\\boom.wav", true},
    {"LiteralIsWholeName", "boom", "boom.wav", false},
    // Without wildcards the comparison decides, which ignores a soft hyphen;
    // byte by byte, the hyphen is a byte like any other.
    {"LiteralIsTheLookupsEquality", "about.txt", "ab\xADout.txt", true},
    {"WildcardsMatchByteByByte", "about.tx?", "ab\xADout.txt", false},
    {"QuestionIsOneByte", "b??m", "boom", true},
    {"QuestionNeedsAByte", "boom?", "boom", false},
    {"SetRangeFoldsCase", "[a-c]x", "Bx", true},
    {"NegatedSet", "[!a-c]x", "bx", false},
    {"CaretNegates", "[^0-9]*", "a1", true},
    {"UnclosedSetIsLiteral", "[ab", "[AB", true},
    {"AccentedLettersFoldCase", "\xC9*",
     "\xE9"
     "clair",
     true}, // É*, éclair
    {"AccentIsNotCase", "e*",
     "\xE9"
     "clair",
     false}, // e*, éclair
    {"BacktracksOverStars", "*a*b*c", "xxaybzbzc", true},
    {"StarsCannotInventBytes", "*a*b*c", "xxaybzbz", false},
    {"EmptyPatternMatchesEmptyOnly", "*", "", true},
};

class PatternMatch : public ::testing::TestWithParam<MatchCase> {};

TEST_P(PatternMatch, AgreesWithTheTable) {
    const MatchCase &c = GetParam();
    EXPECT_EQ(c.want, datlib::Pattern(c.pattern).matches(c.name)) << c.pattern << " vs " << c.name;
}

INSTANTIATE_TEST_SUITE_P(Glob, PatternMatch, ::testing::ValuesIn(kMatchCases),
                         [](const auto &i) { return std::string(i.param.label); });

TEST(ClosestNames, NearestFirstAtMostFive) {
    const std::vector<std::string> names = {"art\\logo.bmp", "sounds\\boom.wav", "sounds\\bam.wav",
                                            "docs\\a.txt",   "docs\\b.txt",      "docs\\c.txt",
                                            "docs\\d.txt"};
    const auto near = datlib::closestNames("SOUNDS\\BOOM.WAW", names);
    ASSERT_EQ(5u, near.size());
    EXPECT_EQ("sounds\\boom.wav", near[0]);
    EXPECT_EQ("sounds\\bam.wav", near[1]);
}

} // namespace
