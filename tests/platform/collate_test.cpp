// collate_test.cpp - the name comparison against measured lstrcmpiA signs
//
// pairs.tsv holds 30,000 name pairs with the sign the reference comparison
// gave (hex of the raw bytes, then -1/0/1); collide.tsv 10,000 pairs that
// mostly tie at the first level (gen_collide.py 1 10000). Further labelled
// files in the same format can be checked by naming them, colon-separated,
// in the environment variable DATLIB_COLLATION_PAIRS.

#include "platform/collate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#if defined(__unix__) || defined(__APPLE__)
#include <sys/mman.h>
#include <unistd.h>
#define COLLATE_TEST_GUARD_PAGE 1
#endif

namespace {

constexpr std::size_t kUnbounded = static_cast<std::size_t>(-1);

int sgn(int v) {
    return (v > 0) - (v < 0);
}

struct Pair {
    std::string a, b;
    int sign;
    int line;
};

std::string hexOf(const std::string &s) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

bool decodeHex(const std::string &hex, std::string &out) {
    if (hex.size() % 2 != 0) return false;
    out.clear();
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        char *end = nullptr;
        const std::string digits = hex.substr(i, 2);
        const unsigned long v = std::strtoul(digits.c_str(), &end, 16);
        if (*end != '\0' || v == 0) return false;
        out += static_cast<char>(v);
    }
    return true;
}

std::vector<Pair> loadPairs(const std::string &path) {
    std::ifstream in(path);
    EXPECT_TRUE(in) << "cannot open " << path;
    std::vector<Pair> pairs;
    std::string text;
    int line = 0;
    while (std::getline(in, text)) {
        ++line;
        std::istringstream fields(text);
        std::string ha, hb, sign;
        std::getline(fields, ha, '\t');
        std::getline(fields, hb, '\t');
        std::getline(fields, sign, '\t');
        Pair p{{}, {}, 0, line};
        const bool ok = decodeHex(ha, p.a) && decodeHex(hb, p.b) &&
                        (sign == "-1" || sign == "0" || sign == "1");
        EXPECT_TRUE(ok) << path << ":" << line << ": malformed line";
        if (!ok) continue;
        p.sign = std::stoi(sign);
        pairs.push_back(std::move(p));
    }
    return pairs;
}

// Compares 'a' with 'b' given as an exact-size field without its NUL.
int compareWithField(const std::string &a, const std::string &b) {
    std::vector<char> field(b.begin(), b.end());
    return datlib::platCompareNames(a.c_str(), field.data(), field.size());
}

// Checks every pair both ways, with 'b' terminated and as an unterminated
// exact-size field, and returns the number of disagreements.
int checkPairs(const std::vector<Pair> &pairs, const std::string &label) {
    int wrong = 0;
    for (const Pair &p : pairs) {
        const int forward = sgn(datlib::platCompareNames(p.a.c_str(), p.b.c_str(), kUnbounded));
        const int backward = sgn(datlib::platCompareNames(p.b.c_str(), p.a.c_str(), kUnbounded));
        const int bounded = sgn(compareWithField(p.a, p.b));
        if (forward != p.sign || backward != -p.sign || bounded != p.sign) {
            if (++wrong <= 20)
                ADD_FAILURE() << label << ":" << p.line << ": " << hexOf(p.a) << " vs "
                              << hexOf(p.b) << ": want " << p.sign << ", got " << forward
                              << " (reversed " << backward << ", bounded " << bounded << ")";
        }
    }
    return wrong;
}

TEST(Collate, AgreesWithEveryMeasuredPair) {
    for (const char *file : {"pairs.tsv", "collide.tsv"}) {
        const std::vector<Pair> pairs =
            loadPairs(std::string(DATLIB_TEST_DATA "/collation/") + file);
        ASSERT_FALSE(pairs.empty()) << file;
        EXPECT_EQ(0, checkPairs(pairs, file)) << file << ": of " << pairs.size();
    }
}

TEST(Collate, AgreesWithExtraPairsFiles) {
    const char *list = std::getenv("DATLIB_COLLATION_PAIRS");
    if (list == nullptr || *list == '\0') GTEST_SKIP() << "DATLIB_COLLATION_PAIRS not set";
    std::istringstream paths(list);
    std::string path;
    while (std::getline(paths, path, ':')) {
        const std::vector<Pair> pairs = loadPairs(path);
        ASSERT_FALSE(pairs.empty()) << path;
        const int wrong = checkPairs(pairs, path);
        EXPECT_EQ(0, wrong) << path << ": of " << pairs.size();
        std::printf("%s: %zu pairs, %d disagree\n", path.c_str(), pairs.size(), wrong);
    }
}

// NameKey against the measured signs, each pair both ways, the field side in
// a 64-byte field whose bytes behind the NUL would change the answer if read.
int checkKeyed(const std::vector<Pair> &pairs, const std::string &label) {
    int wrong = 0;
    auto keyed = [](const std::string &wanted, const std::string &name) {
        char field[64];
        std::memset(field, 'z', sizeof field);
        std::memcpy(field, name.data(), name.size());
        if (name.size() < sizeof field) field[name.size()] = '\0';
        return sgn(datlib::NameKey(wanted.c_str()).compare(field));
    };
    for (const Pair &p : pairs) {
        const bool forward = p.b.size() > 64 || keyed(p.a, p.b) == p.sign;
        const bool backward = p.a.size() > 64 || keyed(p.b, p.a) == -p.sign;
        if ((!forward || !backward) && ++wrong <= 20)
            ADD_FAILURE() << label << ":" << p.line << ": " << hexOf(p.a) << " vs " << hexOf(p.b)
                          << ": want " << p.sign << (forward ? "" : ", wrong forward")
                          << (backward ? "" : ", wrong reversed");
    }
    return wrong;
}

TEST(Collate, NameKeyAgreesWithEveryMeasuredPair) {
    std::vector<std::string> files = {std::string(DATLIB_TEST_DATA "/collation/pairs.tsv"),
                                      std::string(DATLIB_TEST_DATA "/collation/collide.tsv")};
    if (const char *list = std::getenv("DATLIB_COLLATION_PAIRS")) {
        std::istringstream paths(list);
        std::string path;
        while (std::getline(paths, path, ':'))
            if (!path.empty()) files.push_back(path);
    }
    for (const std::string &file : files) {
        const std::vector<Pair> pairs = loadPairs(file);
        ASSERT_FALSE(pairs.empty()) << file;
        EXPECT_EQ(0, checkKeyed(pairs, file)) << file << ": of " << pairs.size();
    }
}

TEST(Collate, KnownConsequences) {
    struct Case {
        const char *a, *b;
        int sign;
    };
    const Case cases[] = {
        // Hyphen and apostrophe count only at the last level; nearer the start weighs more.
        {"a", "a-", -1},
        {"a-", "aa", -1},
        {"ab", "a-b", -1},
        {"ab", "a'b", -1},
        {"a'b", "a-b", -1},
        {"coop", "co-op", -1},
        {"co-op", "c-oop", -1},
        {"ab-", "a-b", -1},
        {"a-b", "-ab", -1},
        {"a--b", "a-b", 1},
        {"'-", "-'", -1},
        {"'a", "a'", 1},
        {"-a'", "'a-", 1},
        {"a\x01"
         "b",
         "a-b", -1},
        {"a\x96"
         "b",
         "a-b", 1},
        // Punctuation sorts below digits, digits below letters; no numeric order.
        {"co_op", "coop", -1},
        {"a_b", "a0b", -1},
        {"sound\\a", "sound_a", -1},
        {"a.wav", "a1.wav", -1},
        {"file10", "file9", -1},
        {"A", "b", -1},
        {"Z", "a", 1},
        // Levels: diacritic and case decide before low bytes, primary before diacritic.
        {"a-b",
         "\xe1"
         "b",
         -1},
        {"\xaa", "a-", 1},
        {"1-", "\xb9", -1},
        {"1", "\xb9", -1},
        {"\xb9", "2", -1},
        {"a", "\xaa", -1},
        {"\xaa", "\xe1", -1},
        {"\xe9"
         "a",
         "eb", -1},
        {"e\xe9",
         "\xe9"
         "e",
         -1},
        // Two-unit bytes and characters of their own.
        {"\xdf", "s", 1},
        {"\xdf", "SS", 0},
        {"\xc6", "ae", 0},
        {"\xe6", "AE", 0},
        {"\x9c", "OE", 0},
        {"\xfe", "TH", 0},
        {"\xc6-x", "ae-x", 0},
        {"a\xc6-", "ae-a", -1},
        {"\x99", "tz", 1},
        {"\x99", "u", -1},
        {"\xbd", "1/2", -1},
        // Equal in every level.
        {"a\xad"
         "b",
         "ab", 0},
        {"\xad", "", 0},
        {"^", "\x88", 0},
        {"SOUND\\INTRO.WAV", "sound\\intro.wav", 0},
        {"\xff", "\x9f", 0},
        {"\x8a", "\x9a", 0},
        {"", "", 0},
        {"", "-", -1},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.sign, sgn(datlib::platCompareNames(c.a, c.b, kUnbounded)))
            << hexOf(c.a) << " vs " << hexOf(c.b);
        EXPECT_EQ(-c.sign, sgn(datlib::platCompareNames(c.b, c.a, kUnbounded)))
            << hexOf(c.b) << " vs " << hexOf(c.a);
    }
}

// Memory whose last usable byte is followed by an inaccessible page where the
// platform allows it, so a read past the field faults even without ASan;
// elsewhere an exact-size heap block (caught under ASan).
class GuardedField {
  public:
    explicit GuardedField(const std::string &bytes) : size_(bytes.size()) {
#ifdef COLLATE_TEST_GUARD_PAGE
        page_ = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        map_ = mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (map_ == MAP_FAILED || mprotect(static_cast<char *>(map_) + page_, page_, PROT_NONE))
            std::abort();
        data_ = static_cast<char *>(map_) + page_ - size_;
#else
        heap_.resize(size_);
        data_ = heap_.data();
#endif
        std::memcpy(data_, bytes.data(), size_);
    }
    ~GuardedField() {
#ifdef COLLATE_TEST_GUARD_PAGE
        munmap(map_, 2 * page_);
#endif
    }
    GuardedField(const GuardedField &) = delete;
    GuardedField &operator=(const GuardedField &) = delete;

    const char *data() const {
        return data_;
    }
    std::size_t size() const {
        return size_;
    }

  private:
    std::size_t size_;
    char *data_ = nullptr;
#ifdef COLLATE_TEST_GUARD_PAGE
    std::size_t page_ = 0;
    void *map_ = nullptr;
#else
    std::vector<char> heap_;
#endif
};

TEST(Collate, FullFieldWithoutNulComparesAsItsBytes) {
    // 64 bytes, no NUL; ends in bytes that weigh only at later levels so a
    // stray byte past the field would change the answer.
    std::string name = "sound\\music\\intro-theme_long_name_to_fill_the_field_0123456789";
    name += "\xe9-";
    ASSERT_EQ(64u, name.size());
    const GuardedField field(name);

    std::string longer = name + "a";
    std::string hyphened = name + "-";
    const std::string probes[] = {
        name,
        name.substr(0, 63),
        longer,
        hyphened,
        "SOUND\\MUSIC\\INTRO-THEME_LONG_NAME_TO_FILL_THE_FIELD_0123456789\xc9-",
        name.substr(0, 62) + "e-",
        name.substr(0, 62) + "\xe9",
        name.substr(0, 62) + "\xe9\xad-",
        "",
        "z"};
    for (const std::string &x : probes) {
        const int want = sgn(datlib::platCompareNames(x.c_str(), name.c_str(), kUnbounded));
        EXPECT_EQ(want, sgn(datlib::platCompareNames(x.c_str(), field.data(), field.size())))
            << hexOf(x);
    }
    EXPECT_EQ(0, datlib::platCompareNames(name.c_str(), field.data(), 64));
    EXPECT_GT(datlib::platCompareNames(longer.c_str(), field.data(), 64), 0);
    EXPECT_GT(datlib::platCompareNames(hyphened.c_str(), field.data(), 64), 0);
    EXPECT_LT(datlib::platCompareNames(name.substr(0, 63).c_str(), field.data(), 64), 0);
}

TEST(Collate, NameEndsAtBoundOrNul) {
    struct Case {
        std::string a, b;
        std::size_t bMax;
        int sign;
    };
    const Case cases[] = {
        {"abc", "abc-def", 3, 0},               // cut before a low byte
        {"abc", "abc-def", 4, -1},              // the hyphen is inside
        {"s", std::string("\xdf"), 0, 1},       // nothing of b
        {"", "xyz", 0, 0},                      // empty against empty
        {"ab", std::string("ab\0zz", 5), 5, 0}, // NUL before the bound
        {"a", "a\xad", 2, 0},                   // ignorable last byte
        {"ae", "\xc6x", 1, 0},                  // two-unit byte as the last byte
        {"ae", "\xc6x", 2, -1},
    };
    for (const Case &c : cases) {
        const GuardedField field(c.b.substr(0, c.bMax));
        EXPECT_EQ(c.sign, sgn(datlib::platCompareNames(c.a.c_str(), field.data(), c.bMax)))
            << hexOf(c.a) << " vs " << hexOf(c.b) << " bMax " << c.bMax;
    }
}

TEST(Collate, NameKeyAgreesWhereNamesDifferDeepInTheField) {
    // Long shared stems put the first difference near the edges of the blocks
    // that the key compares at once (bytes 15 to 17, 31 to 33, 47 to 49 and the
    // field's end), in either case and with bytes that weigh alike or nothing.
    std::mt19937 rng(17);
    const char *const tails[] = {"a",  "A", "b", "\xe9", "\xc9", "\xe6", "ae", "\xdf",
                                 "ss", "-", "'", "\xad", "1",    "",     "z",  "Z"};
    const std::size_t stems[] = {14, 15, 16, 17, 30, 31, 32, 33, 46, 47, 48, 49, 61, 62, 63};
    auto nameOf = [&](std::size_t stem) {
        std::string n;
        for (std::size_t k = 0; k < stem; ++k)
            n += static_cast<char>((k % 7 == 3 && rng() % 2 ? 'A' : 'a') + k % 26);
        for (int k = static_cast<int>(rng() % 3); k >= 0; --k)
            n += tails[rng() % std::size(tails)];
        return n.substr(0, 63);
    };
    for (int round = 0; round < 20000; ++round) {
        const std::size_t stem = stems[rng() % std::size(stems)];
        const std::string a = nameOf(stem), b = nameOf(stem);
        std::string bytes(64, 'z'); // what lies behind the NUL must not count
        std::memcpy(bytes.data(), b.c_str(), b.size() + 1);
        const GuardedField field(bytes);
        const datlib::NameKey key(a.c_str());
        const int want = sgn(datlib::platCompareNames(a.c_str(), field.data(), 64));
        ASSERT_EQ(want, sgn(key.compare(field.data()))) << hexOf(a) << " vs " << hexOf(b);
        ASSERT_EQ(want == 0, key.equals(field.data())) << hexOf(a) << " vs " << hexOf(b);
    }
}

TEST(Collate, NameKeyOfLongNamesAndFullFields) {
    // Wanted names of 64 bytes and more take the long road; fields without a NUL end at 64.
    const std::string full(64, 'q');
    const std::string cases[] = {full,
                                 full + "q",
                                 full + "-",
                                 full.substr(0, 63),
                                 full.substr(0, 63) + "-",
                                 full.substr(0, 62) + "\xad"};
    const GuardedField field(full);
    for (const std::string &w : cases)
        EXPECT_EQ(sgn(datlib::platCompareNames(w.c_str(), field.data(), 64)),
                  sgn(datlib::NameKey(w.c_str()).compare(field.data())))
            << hexOf(w);
    EXPECT_EQ(0, datlib::NameKey(full.c_str()).compare(field.data()));
    EXPECT_GT(datlib::NameKey((full + "-").c_str()).compare(field.data()), 0);
}

TEST(Collate, NameKeyReadsTheWantedNameUpToItsNul) {
    // Each length of wanted name, ending where readable memory ends: the key
    // reads the name in blocks and must stop at its NUL, and its blocks must
    // hold the name's last bytes in place (the last block is put together
    // from the name's tail). Neighbours differ in case, at the last byte or by
    // one more byte.
    const char pattern[] = "gFx/0_\xe9Q.zA9\xc6-";
    for (std::size_t len = 0; len < 64; ++len) {
        std::string name;
        for (std::size_t k = 0; k < len; ++k)
            name += pattern[k % (sizeof pattern - 1)];
        const GuardedField wanted(name + '\0');
        const datlib::NameKey key(wanted.data());
        std::string lower = name, upper = name, bumped = name;
        for (char &c : lower)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
        for (char &c : upper)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
        if (len > 0) bumped.back() = static_cast<char>(bumped.back() + 1);
        const std::string probes[] = {name,
                                      lower,
                                      upper,
                                      bumped,
                                      name + "a",
                                      name + "-",
                                      len > 0 ? name.substr(0, len - 1) : "z"};
        for (const std::string &p : probes) {
            std::string field(64, 'z'); // what lies behind the NUL must not count
            std::memcpy(field.data(), p.data(), std::min<std::size_t>(p.size(), 64));
            if (p.size() < 64) field[p.size()] = '\0';
            const int want = sgn(datlib::platCompareNames(name.c_str(), field.data(), 64));
            EXPECT_EQ(want, sgn(key.compare(field.data()))) << hexOf(name) << " vs " << hexOf(p);
            EXPECT_EQ(want == 0, key.equals(field.data())) << hexOf(name) << " vs " << hexOf(p);
        }
    }
}

} // namespace
