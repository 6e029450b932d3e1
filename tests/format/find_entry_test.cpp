// find_entry_test.cpp - datFindEntry's results and order of comparisons, datFindEntryLinear

#include "format/archive.h"
#include "support/archive_image.h"

#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <random>
#include <string>
#include <vector>

using datlib::datFindEntry;
using datlib::datFindEntryLinear;

namespace {

using testarchive::makeEntry;

// Keeps the order of 'names' as given and does not sort, so a case that needs a sorted table must
// list its names in order.
std::vector<DatEntry> tableOf(const std::vector<std::string> &names) {
    std::vector<DatEntry> t;
    for (const std::string &n : names)
        t.push_back(makeEntry(n, 0, 0, 0, 0));
    return t;
}

struct FindCase {
    // Becomes part of the googletest test name, so it must be unique in the table and hold only
    // letters, digits and underscores.
    const char *label;
    std::vector<std::string> names;
    const char *wanted;
    int32_t want;
};

// With equal names the winner depends on which index is compared first. In the ten-name case 0, 9
// and 5 miss, "y" at 5 cuts the range to 0..4, and its last index 4 hits before 2 or 3 is looked
// at.
const FindCase kFindCases[] = {
    {"EightWithThreeEqualGivesMiddle", {"a", "b", "c", "x", "x", "x", "y", "z"}, "x", 4},
    {"TenWithThreeEqualGivesLastOfRange",
     {"a", "b", "x", "x", "x", "y", "y", "z", "z", "z"},
     "x",
     4},
    {"ThreeWithTwoEqualGivesLast", {"a", "x", "x"}, "x", 2},
    {"FirstEntryWins", {"x", "x", "x"}, "x", 0},
    {"MissInOneEntryTable", {"b"}, "a", -1},
    {"MissAfterAll", {"a", "b", "c", "d"}, "e", -1},
    {"MissBeforeAll", {"b", "c", "d", "e", "f"}, "a", -1},
    {"CaseInsensitiveHit", {"Alpha", "Beta", "Delta2", "Gamma", "Omega"}, "gAMMA", 3},
    {"HitInLargeTable",
     {"a0", "a1", "a2", "a3", "a4", "a5", "a6", "a7", "a8", "a9", "b0", "b1", "b2"},
     "a7",
     7},
    {"EmptyNameIsLookedUp", {"", "a"}, "", 0},
    {"WantedLongerThanFieldNeverMatches",
     {std::string(63, 'q')},
     "qqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqq",
     -1},
};

class FindEntry : public ::testing::TestWithParam<FindCase> {};

TEST_P(FindEntry, ReturnsIndexOrMinusOne) {
    const FindCase &c = GetParam();
    const std::vector<DatEntry> t = tableOf(c.names);
    EXPECT_EQ(c.want, datFindEntry(t.data(), static_cast<int32_t>(t.size()), c.wanted));
}

INSTANTIATE_TEST_SUITE_P(Lookup, FindEntry, ::testing::ValuesIn(kFindCases),
                         [](const auto &i) { return std::string(i.param.label); });

// The comparisons themselves, seen through the comparator seam.
std::vector<int> g_seen;
// Must point at the start of the table being searched before countingCompare runs, since indexes
// are measured from it.
const DatEntry *g_base;

// Records the index, then passes on the real comparison's answer, so the search takes the same
// path as without the recording.
int countingCompare(const char *wanted, const char *entryName) {
    // The comparator gets only the name's address; the cast turns it back into an entry, which
    // relies on 'name' being the first member of DatEntry.
    g_seen.push_back(static_cast<int>((reinterpret_cast<const DatEntry *>(entryName) - g_base)));
    return datlib::datCompareEntryName(wanted, entryName);
}

std::vector<int> comparisonsFor(const std::vector<DatEntry> &t, int32_t count, const char *name) {
    // Cleared for each search, or the indexes of the previous one would lead the list.
    g_seen.clear();
    g_base = t.data();
    datlib::datFindEntryWith(t.data(), count, name, countingCompare);
    return g_seen;
}

TEST(FindEntryOrder, ComparesFirstLastMiddleThenScans) {
    const auto four = tableOf({"a", "b", "c", "d"});
    // First 0, last 3, middle 2; "e" is beyond "c", so the range becomes 2..3, whose ends are
    // compared again before the scan of 2 and 3.
    EXPECT_EQ((std::vector<int>{0, 3, 2, 2, 3, 2, 3}), comparisonsFor(four, 4, "e"));
    const auto one = tableOf({"b"});
    EXPECT_EQ((std::vector<int>{0, 0, 0}), comparisonsFor(one, 1, "a"));
    const auto eight = tableOf({"a", "b", "c", "x", "x", "x", "y", "z"});
    EXPECT_EQ((std::vector<int>{0, 7, 4}), comparisonsFor(eight, 8, "x"));
    const auto ten = tableOf({"a", "b", "x", "x", "x", "y", "y", "z", "z", "z"});
    EXPECT_EQ((std::vector<int>{0, 9, 5, 0, 4}), comparisonsFor(ten, 10, "x"));
}

TEST(FindEntryOrder, EmptyOrNegativeCountComparesNothing) {
    const auto t = tableOf({"a"});
    for (int32_t count : {0, -1, INT32_MIN}) {
        EXPECT_TRUE(comparisonsFor(t, count, "a").empty());
        EXPECT_EQ(-1, datFindEntry(t.data(), count, "a"));
    }
}

TEST(FindEntryOrder, NeverComparesPastTheTable) {
    // Every count up to 40, every wanted name inside and outside: no index outside 0..count-1.
    std::vector<std::string> names;
    // Three digits throughout keep text order equal to number order, so the table is sorted
    // without a sort.
    for (int i = 0; i < 40; ++i)
        names.push_back("n" + std::to_string(100 + i));
    const auto t = tableOf(names);
    // The table holds 40 entries throughout, so a search that overran a smaller count would show
    // up as a recorded index.
    for (int32_t count = 1; count <= 40; ++count) {
        // "n1205" falls between "n120" and "n121"; "n120" itself is a miss until count reaches 21.
        for (const char *w : {"a", "n100", "n120", "n139", "n1205", "z"}) {
            for (int i : comparisonsFor(t, count, w)) {
                ASSERT_GE(i, 0);
                ASSERT_LT(i, count) << "count " << count << " wanted " << w;
            }
        }
        for (int32_t i = 0; i < count; ++i)
            EXPECT_EQ(i, datFindEntry(t.data(), count, names[i].c_str())) << count;
    }
}

TEST(FindEntry, NameFieldWithoutNulIsComparedAsSixtyFourBytes) {
    std::vector<DatEntry> t = tableOf({"a", "b", "c"});
    std::memset(t[1].name, 'b', sizeof t[1].name); // no NUL anywhere in the field
    const std::string full(64, 'b');
    EXPECT_EQ(1, datFindEntry(t.data(), 3, full.c_str()));
    EXPECT_EQ(-1, datFindEntry(t.data(), 3, (full + "b").c_str()));
    EXPECT_EQ(-1, datFindEntry(t.data(), 3, "b"));
}

TEST(FindEntry, GivesWhatTheFullOrderOfComparisonsGives) {
    // datFindEntry passes over comparisons whose answer it has; on sorted,
    // unsorted and duplicate-laden tables of every small size and some large
    // ones its result must stay that of the seam, which makes every one.
    std::mt19937 rng(5);
    // Mixes case, punctuation and bytes above 0x7F with their letter pairs, such as \xdf beside
    // "ss", where plain byte order and the name comparison may differ.
    const char *const parts[] = {"a", "B",    "x-", "\xe6", "ae", "AE",
                                 "s", "\xdf", "ss", "1",    "-",  "'"};
    auto randomName = [&] {
        std::string n;
        // Counts down to 0 inclusive, so a name has one to four parts and is never empty.
        for (int k = static_cast<int>(rng() % 4); k >= 0; --k)
            n += parts[rng() % std::size(parts)];
        return n;
    };
    for (int round = 0; round < 400; ++round) {
        // Rounds 0 to 299 run through sizes 1 to 30 ten times; the last hundred draw 100 to 999.
        const int32_t count =
            round < 300 ? round % 30 + 1 : 100 + static_cast<int32_t>(rng() % 900);
        std::vector<std::string> names;
        for (int32_t i = 0; i < count; ++i)
            names.push_back(randomName());
        std::vector<DatEntry> t = tableOf(names);
        if (round % 3 != 0) testarchive::sortEntries(t); // else left unsorted
        // Each name in the table is looked up, duplicates included, plus 20 random ones that may
        // miss.
        std::vector<std::string> wanted = names;
        for (int k = 0; k < 20; ++k)
            wanted.push_back(randomName());
        for (const std::string &w : wanted)
            ASSERT_EQ(
                datlib::datFindEntryWith(t.data(), count, w.c_str(), datlib::datCompareEntryName),
                datFindEntry(t.data(), count, w.c_str()))
                << "round " << round << " wanted " << w;
    }
}

TEST(FindEntryLinear, LastMatchOrZero) {
    const auto t = tableOf({"a", "b", "x", "c", "d", "X", "e"});
    // "x" matches at 2 and, ignoring case, at 5; the later one wins.
    EXPECT_EQ(5, datFindEntryLinear(t.data(), 7, "x"));
    // A miss gives 0, not -1 as datFindEntry does, so the result alone cannot tell it from a match
    // at index 0, as for "a" below.
    EXPECT_EQ(0, datFindEntryLinear(t.data(), 7, "nothing"));
    EXPECT_EQ(0, datFindEntryLinear(t.data(), 7, "a"));
    EXPECT_EQ(0, datFindEntryLinear(t.data(), 0, "x"));
    EXPECT_EQ(0, datFindEntryLinear(t.data(), -3, "x"));
}

} // namespace
