// pattern_test.cpp - glob selection folds case as the library's comparison does
#include "datlib/pattern.hpp"

#include <gtest/gtest.h>

namespace {

// One row of the glob table: a pattern, one name and whether Pattern::matches must accept it.
// PatternMatch runs a test for each row, named by its label, so labels must be unique and hold
// just letters, digits and underscores.
struct MatchCase {
    const char *label;
    const char *pattern;
    const char *name;
    bool want;
};

// Bytes above 0x7F are code page 1252 letters. "\xE9" stands apart from "clair" because a hex
// escape takes in as many hex digits as follow, and the c would be one. In BacktracksOverStars the
// stars take "xx", "y" and "zbz", which leaves the last c for the end of the name;
// StarsCannotInventBytes drops that c, so no split can work.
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
    // The pattern and the name are printed on failure, since the label alone does not show which
    // bytes were compared.
    EXPECT_EQ(c.want, datlib::Pattern(c.pattern).matches(c.name)) << c.pattern << " vs " << c.name;
}

INSTANTIATE_TEST_SUITE_P(Glob, PatternMatch, ::testing::ValuesIn(kMatchCases),
                         [](const auto &i) { return std::string(i.param.label); });

// Seven names go in, so the limit of five has something to cut. With case folded, the misspelt
// name is one letter away from boom.wav and further from bam.wav, which fixes the first two
// places; the order of the rest is left open.
TEST(ClosestNames, NearestFirstAtMostFive) {
    const std::vector<std::string> names = {"art\\logo.bmp", "sounds\\boom.wav", "sounds\\bam.wav",
                                            "docs\\a.txt",   "docs\\b.txt",      "docs\\c.txt",
                                            "docs\\d.txt"};
    const auto near = datlib::closestNames("SOUNDS\\BOOM.WAW", names);
    // An ASSERT, because the lines below index the result and must not run on a shorter one.
    ASSERT_EQ(5u, near.size());
    EXPECT_EQ("sounds\\boom.wav", near[0]);
    EXPECT_EQ("sounds\\bam.wav", near[1]);
}

// Selection: each row's arguments and excludes against one small table.
struct SelectCase {
    const char *label;
    datlib::Reading reading;
    std::vector<std::string> arguments, excludes;
    std::string want; // the names selected, in index order, ',' between them
    std::string hows; // per argument: N name, F folder, G glob, - miss
    // Stays empty when nothing missed, and also when a miss has nothing to suggest, as "doc" in
    // FolderIsAWholePart.
    std::string hint; // the first miss's suggestion
};

// The names come in pairs that are easy to confuse: a1.txt is what a[1].txt means as a glob,
// docsx.txt starts like the folder docs without being in it, and x is both an item and a folder.
// The rows' want strings depend on this order.
const char *const kNames[] = {"a1.txt",    "a[1].txt",         "docs\\a.txt", "docs\\sub\\b.txt",
                              "docsx.txt", "sounds\\boom.wav", "x",           "x\\y"};

using R = datlib::Reading;
// Excludes follow the row's reading too. In ExcludeForcedGlob a[1].txt is read as a set and takes
// away a1.txt, so the item really called a[1].txt stays; in ExcludeAnExactName the same text is a
// name and the result is the other way round. An argument given twice selects its items once but
// still gets two letters in hows.
const SelectCase kSelectCases[] = {
    {"NoArgumentsIsEverything",
     R::Auto,
     {},
     {},
     "a1.txt,a[1].txt,docs\\a.txt,docs\\sub\\b.txt,docsx.txt,sounds\\boom.wav,x,x\\y",
     "",
     ""},
    {"FolderByName", R::Auto, {"docs"}, {}, "docs\\a.txt,docs\\sub\\b.txt", "F", ""},
    {"FolderWithSeparatorAnyCase", R::Auto, {"DOCS/"}, {}, "docs\\a.txt,docs\\sub\\b.txt", "F", ""},
    {"InnerFolder", R::Auto, {"docs/sub"}, {}, "docs\\sub\\b.txt", "F", ""},
    {"FolderIsAWholePart", R::Auto, {"doc"}, {}, "", "-", ""},
    {"NameBeatsFolder", R::Auto, {"X"}, {}, "x", "N", ""},
    {"SeparatorMeansTheFolder", R::Auto, {"x/"}, {}, "x\\y", "F", ""},
    {"ExactNameHoldingASet", R::Auto, {"a[1].txt"}, {}, "a[1].txt", "N", ""},
    {"GlobForcedReadsTheSet", R::Glob, {"a[1].txt"}, {}, "a1.txt", "G", ""},
    {"LiteralTakesTheSetAsBytes", R::Literal, {"a[1].txt"}, {}, "a[1].txt", "N", ""},
    {"GlobWhenNoNameIs", R::Auto, {"a?.txt"}, {}, "a1.txt", "G", ""},
    {"LiteralHasNoWildcards", R::Literal, {"a?.txt"}, {}, "", "-", ""},
    {"GlobForcedHasNoFolders", R::Glob, {"docs"}, {}, "", "-", "docs\\*"},
    {"LiteralMissSuggestsTheGlob", R::Literal, {"s?unds/"}, {}, "", "-", "s?unds\\*"},
    {"ArgumentsUniteInIndexOrder",
     R::Auto,
     {"x", "*.wav", "docs", "x"},
     {},
     "docs\\a.txt,docs\\sub\\b.txt,sounds\\boom.wav,x",
     "NGFN",
     ""},
    {"MissLeavesTheOthers", R::Auto, {"nothing", "x\\y"}, {}, "x\\y", "-N", ""},
    {"ExcludeAFolder", R::Auto, {"*.txt"}, {"docs"}, "a1.txt,a[1].txt,docsx.txt", "G", ""},
    {"ExcludeAGlob", R::Auto, {}, {"*.txt", "x"}, "sounds\\boom.wav,x\\y", "", ""},
    {"ExcludeAnExactName", R::Auto, {"a*"}, {"a[1].txt"}, "a1.txt", "G", ""},
    {"ExcludeForcedGlob", R::Glob, {"a*"}, {"a[1].txt"}, "a[1].txt", "G", ""},
    {"ExcludeEverything", R::Auto, {"docs"}, {"*"}, "", "F", ""},
};

class SelectionTable : public ::testing::TestWithParam<SelectCase> {};

TEST_P(SelectionTable, SelectsAndTellsHow) {
    const SelectCase &c = GetParam();
    // An entry's place in this vector is its index in kNames, and SelectionResult::entries refers
    // to items by that index.
    std::vector<datlib::Entry> entries;
    for (const char *n : kNames)
        entries.push_back(datlib::Entry{.name = n});
    const datlib::SelectionResult r =
        datlib::Selection(c.arguments, c.excludes, c.reading).select(entries);
    std::string got;
    // Joined in the order returned, without sorting, so a wrong order or an item selected twice
    // fails the comparison.
    for (std::size_t i : r.entries)
        got += (got.empty() ? "" : ",") + entries[i].name;
    EXPECT_EQ(c.want, got);
    std::string hows, hint;
    for (const datlib::ArgumentMatch &m : r.arguments) {
        // The enum value picks the letter, so How must keep the order name, folder, glob, miss
        // with values 0 to 3. A new enumerator needs a letter here as well.
        hows += "NFG-"[static_cast<int>(m.how)];
        if (m.how == datlib::ArgumentMatch::How::None) {
            EXPECT_TRUE(m.entries.empty());
            EXPECT_FALSE(m.closest.empty()); // every miss names the nearest items
            // Keeps the first suggestion that is not empty.
            if (hint.empty()) hint = m.suggestion;
        }
    }
    EXPECT_EQ(c.hows, hows);
    EXPECT_EQ(c.hint, hint);
    // One miss is enough for missed(), even if another argument matched, as with "-N". Excludes do
    // not count: ExcludeEverything selects nothing and still expects false.
    EXPECT_EQ(c.hows.find('-') != std::string::npos, r.missed());
}

INSTANTIATE_TEST_SUITE_P(Arguments, SelectionTable, ::testing::ValuesIn(kSelectCases),
                         [](const auto &i) { return std::string(i.param.label); });

TEST(Selection, ExcludesCountWhatTheyTookAway) {
    std::vector<datlib::Entry> entries;
    for (const char *n : kNames)
        entries.push_back(datlib::Entry{.name = n});
    // docs matches docs\a.txt and docs\sub\b.txt. The star crosses separators, so *b.txt takes
    // away the second, and the count is 1.
    const auto r = datlib::Selection({"docs"}, {"*b.txt", "sounds"}).select(entries);
    EXPECT_EQ(1u, r.excluded); // sounds was not selected, so nothing of it is taken away
    ASSERT_EQ(1u, r.arguments.size());
    EXPECT_EQ(2u, r.arguments[0].entries.size()); // what the argument matched, before excludes
}

// A name alone (a file to be stored): the excludes' readings taken together.
TEST(Selection, ExcludesALoneName) {
    struct Case {
        R reading;
        const char *exclude, *name;
        bool want;
    };
    // As a folder, build covers build/x.o but not builds/x.o, because a folder must be a whole
    // part. Read as a glob, build has to match the whole name and fails, while build* reaches
    // across the slash. In the Auto row a[1].c matches itself as a name, although as a glob it
    // would mean a1.c.
    const Case cases[] = {
        {R::Auto, "build", "build/x.o", true},  {R::Auto, "build", "builds/x.o", false},
        {R::Auto, "*.o", "src/a.O", true},      {R::Auto, "a[1].c", "a[1].c", true},
        {R::Literal, "*.o", "a.o", false},      {R::Literal, "*.o", "*.o", true},
        {R::Glob, "build", "build/x.o", false}, {R::Glob, "build*", "build/x.o", true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.want, datlib::Selection({}, {c.exclude}, c.reading).excludes(c.name))
            << c.exclude << " vs " << c.name;
}

} // namespace
