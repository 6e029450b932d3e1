// lzss_test.cpp - the LZSS decoder: stream format, limits, ring
// ----------------------------------------------------------------------------
// Inputs and destinations are heap buffers of exactly the size under test,
// so a sanitizer build catches any byte read or written outside them. Every
// table stream is decoded twice: with exact limits, and with room to spare
// (bytes after the end marker that would decode as literals if read, and a
// destination that must stay untouched past the count). Streams of more
// than 4096 output bytes, the corpus and the random streams also run the
// fast group path, checked against the byte-at-a-time reference decoder.

#include "codecs/lzss.h"
#include "datlib/archive.hpp"
#include "lzss_encoder.h"
#include "support/test_memory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>

using datlib::kLzssRingSize;
using datlib::lzssDecodeWithRing;

namespace {

using Bytes = std::vector<uint8_t>;
using datlib::tools::LzssStreamWriter;

constexpr uint8_t kUnwritten = 0xEE;
constexpr std::size_t kRoomIn = 40;   // more than a group's input
constexpr std::size_t kRoomOut = 300; // more than a group's output

struct Decoded {
    Bytes out;
    int32_t count;
    bool restKept; // the destination beyond the count still holds kUnwritten
};

/*
 * lzssDecodeWithRing over exact-size copies: 'stored' followed by 'padIn'
 * bytes of FF (which would decode as literals if read), into 'capacity'
 * bytes, with a ring that holds junk until the decoder clears it.
 */
Decoded decodeInto(const Bytes &stored, int32_t capacity, std::size_t padIn = 0) {
    const std::size_t inSize = stored.size() + padIn;
    auto in = std::make_unique<uint8_t[]>(inSize);
    if (!stored.empty()) std::memcpy(in.get(), stored.data(), stored.size());
    std::memset(in.get() + stored.size(), 0xFF, padIn);
    const std::size_t outSize = capacity > 0 ? std::size_t(capacity) : 0;
    auto out = std::make_unique<uint8_t[]>(outSize);
    std::memset(out.get(), kUnwritten, outSize);

    auto ring = std::make_unique<uint8_t[]>(kLzssRingSize);
    std::memset(ring.get(), 0xA5, kLzssRingSize);
    const auto count =
        int32_t(lzssDecodeWithRing(in.get(), uint32_t(inSize), {out.get(), outSize}, ring.get()));
    Decoded d{{}, count, true};
    if (count < 0 || std::size_t(count) > outSize) {
        ADD_FAILURE() << "count " << count << " outside 0.." << outSize;
        return d;
    }
    d.out.assign(out.get(), out.get() + count);
    for (std::size_t i = std::size_t(count); i < outSize; ++i)
        d.restKept &= out[i] == kUnwritten;
    return d;
}

/* The library's decoder must match the reference decoder byte for byte. */
void expectSameAsReference(const Bytes &stored, uint32_t capacity, const std::string &what) {
    Bytes want(capacity);
    want.resize(datlib::tools::lzssDecodeReference(stored, want));
    const Decoded got = decodeInto(stored, int32_t(capacity));
    ASSERT_EQ(want.size(), std::size_t(got.count)) << what;
    ASSERT_TRUE(want == got.out) << what;
    ASSERT_TRUE(got.restKept) << what << ": wrote past the bytes it decoded";
}

uint8_t patternByte(std::size_t j) {
    return uint8_t((j * 7 + 3) % 251);
}

/* 'n' literals of the pattern, then the references, then the end marker. */
Bytes patternStream(std::size_t n, std::initializer_list<std::pair<uint32_t, std::size_t>> refs) {
    LzssStreamWriter w;
    for (std::size_t j = 0; j < n; ++j)
        w.literal(patternByte(j));
    for (const auto &[pos, length] : refs)
        w.reference(pos, length);
    return w.finish();
}

Bytes patternTail(std::size_t n, Bytes tail) {
    Bytes out;
    for (std::size_t j = 0; j < n; ++j)
        out.push_back(patternByte(j));
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
}

Bytes firstLetters(int n) {
    Bytes out;
    for (int i = 0; i < n; ++i)
        out.push_back(uint8_t('a' + i));
    return out;
}

/* End marker as token 'k' of the first group; every other flag bit says literal. */
Bytes markerAtToken(int k) {
    Bytes s{uint8_t(0xFF & ~(1u << k))};
    const Bytes literals = firstLetters(k);
    s.insert(s.end(), literals.begin(), literals.end());
    s.insert(s.end(), {0x00, 0x00, 'Z', 'Z', 'Z'});
    return s;
}

struct StreamCase {
    const char *label;
    Bytes stored;
    Bytes want;
};

Bytes letters(const char *s) {
    return Bytes(s, s + std::strlen(s));
}

Bytes repeat(Bytes b, int times) {
    Bytes out;
    while (times-- > 0)
        out.insert(out.end(), b.begin(), b.end());
    return out;
}

Bytes lettersStream(int n, uint32_t pos, std::size_t length) {
    LzssStreamWriter w;
    for (int i = 0; i < n; ++i)
        w.literal(uint8_t('a' + i));
    w.reference(pos, length);
    return w.finish();
}

const StreamCase kStreamCases[] = {
    {"EndMarkerOnly", {0x00, 0x00, 0x00}, {}},
    {"OverlappingReference", {0x03, 0x41, 0x42, 0x01, 0x01, 0x00, 0x00}, letters("ABABA")},
    {"ReferenceToPositionZero", {0x00, 0x01, 0x00, 0x00, 0x00}, {0, 0, 0}},
    {"EightLiteralsThenNextFlag",
     {0xFF, 'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 0x01, 'I', 0x00, 0x00},
     letters("ABCDEFGHI")},
    {"EndMarkerAtToken0", markerAtToken(0), firstLetters(0)},
    {"EndMarkerAtToken1", markerAtToken(1), firstLetters(1)},
    {"EndMarkerAtToken2", markerAtToken(2), firstLetters(2)},
    {"EndMarkerAtToken3", markerAtToken(3), firstLetters(3)},
    {"EndMarkerAtToken4", markerAtToken(4), firstLetters(4)},
    {"EndMarkerAtToken5", markerAtToken(5), firstLetters(5)},
    {"EndMarkerAtToken6", markerAtToken(6), firstLetters(6)},
    {"EndMarkerAtToken7", markerAtToken(7), firstLetters(7)},
    {"LengthFifteenCopiesSeventeen", lettersStream(17, 1, 17), repeat(firstLetters(17), 2)},
    {"LengthFifteenRepeatsOneByte", lettersStream(1, 1, 17), repeat(letters("a"), 18)},
    // Ring bytes that nothing wrote read as zero, whatever the block held.
    {"UnwrittenRingReadsZero", {0x00, 0x0F, 0x64, 0x00, 0x00}, Bytes(17, 0)},
    {"UnwrittenRingWrapsToZero", {0x00, 0xFF, 0xFF, 0x00, 0x00}, Bytes(17, 0)},
    // The 4096th byte lands on ring position 0, the 4097th on 1, ...
    {"WriteWrapsOverPositionZero", patternStream(4106, {{0, 3}}),
     patternTail(4106, {patternByte(4095), patternByte(4096), patternByte(4097)})},
    {"SourceWrapsPastEnd", patternStream(4106, {{4094, 4}}),
     patternTail(4106,
                 {patternByte(4093), patternByte(4094), patternByte(4095), patternByte(4096)})},
    // Eight literals, then seven and the end marker: no byte of scratch
    // from moving whole blocks may be left behind the last seven.
    {"ShortLastGroupsAfterLongOutput", patternStream(4215, {}), patternTail(4215, {})},
    {"ReferenceWriteWraps", patternStream(4093, {{1, 5}, {0, 3}}),
     patternTail(4093, {patternByte(0), patternByte(1), patternByte(2), patternByte(3),
                        patternByte(4), patternByte(2), patternByte(3), patternByte(4)})},
};

void PrintTo(const StreamCase &c, std::ostream *os) {
    *os << c.label;
}

class LzssStream : public ::testing::TestWithParam<StreamCase> {};

TEST_P(LzssStream, DecodesWithExactAndRoomyLimits) {
    const StreamCase &c = GetParam();
    const int32_t size = int32_t(c.want.size());
    const Decoded exact = decodeInto(c.stored, size);
    EXPECT_EQ(size, exact.count);
    EXPECT_TRUE(c.want == exact.out);

    const Decoded roomy = decodeInto(c.stored, size + int32_t(kRoomOut), kRoomIn);
    EXPECT_EQ(size, roomy.count);
    EXPECT_TRUE(c.want == roomy.out);
    EXPECT_TRUE(roomy.restKept) << "wrote past the end of the stream";
}

INSTANTIATE_TEST_SUITE_P(Format, LzssStream, ::testing::ValuesIn(kStreamCases),
                         [](const auto &i) { return std::string(i.param.label); });

// A stream that runs into the end of its input or of its destination stops
// there and keeps every byte it decoded.
struct LimitCase {
    const char *label;
    Bytes stored;
    int32_t capacity;
    Bytes want;
};

const Bytes kAbaba{0x03, 0x41, 0x42, 0x01, 0x01, 0x00, 0x00};

const LimitCase kLimitCases[] = {
    {"NoInput", {}, 8, {}},
    {"FlagByteOnly", {0x01}, 8, {}},
    {"CutAfterLiteral", {0x01, 0x41}, 8, letters("A")},
    {"HalfReferenceDropped", {0x03, 0x41, 0x42, 0x01}, 8, letters("AB")},
    {"CutAtGroupEnd", {0xFF, 'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H'}, 16, letters("ABCDEFGH")},
    {"NoDestination", kAbaba, 0, {}},
    {"DestinationFullAtLiteral", kAbaba, 1, letters("A")},
    {"ReferenceWritesWhatFits", kAbaba, 4, letters("ABAB")},
    {"DestinationExactlyFull", kAbaba, 5, letters("ABABA")},
    {"NegativeCapacity", kAbaba, -1, {}},
    {"MostNegativeCapacity", kAbaba, INT32_MIN, {}},
};

void PrintTo(const LimitCase &c, std::ostream *os) {
    *os << c.label;
}

class LzssLimit : public ::testing::TestWithParam<LimitCase> {};

TEST_P(LzssLimit, StopsAndKeepsWhatItDecoded) {
    const LimitCase &c = GetParam();
    const Decoded d = decodeInto(c.stored, c.capacity);
    EXPECT_EQ(int32_t(c.want.size()), d.count);
    EXPECT_TRUE(c.want == d.out);
    EXPECT_TRUE(d.restKept);
}

INSTANTIATE_TEST_SUITE_P(Bounds, LzssLimit, ::testing::ValuesIn(kLimitCases),
                         [](const auto &i) { return std::string(i.param.label); });

TEST(LzssLimit, LongStreamCutAnywhereMatchesReference) {
    std::mt19937 rng(7);
    Bytes text(20000);
    for (auto &b : text)
        b = uint8_t('a' + rng() % 6);
    const Bytes stored = datlib::tools::lzssEncode(text);
    for (std::size_t cut :
         {std::size_t(1), std::size_t(17), stored.size() / 3, stored.size() - 1}) {
        const Bytes head(stored.begin(), stored.begin() + std::ptrdiff_t(cut));
        expectSameAsReference(head, uint32_t(text.size()), "input cut at " + std::to_string(cut));
    }
    for (uint32_t capacity : {1u, 137u, 5000u, uint32_t(text.size() - 1)})
        expectSameAsReference(stored, capacity, "capacity " + std::to_string(capacity));
}

// Streams of random tokens, biased towards what is hard: references close
// behind the write position, near the ring's end, of every length, with
// inputs and destinations cut at random.
Bytes randomStream(std::mt19937 &rng, std::size_t tokens) {
    Bytes s;
    uint32_t ringPos = 1;
    for (std::size_t t = 0; t < tokens; t += 8) {
        const uint8_t flags = uint8_t(rng());
        s.push_back(flags);
        for (int bit = 0; bit < 8; ++bit) {
            if (flags >> bit & 1) {
                s.push_back(uint8_t(rng()));
                ringPos = (ringPos + 1) & 0xFFF;
                continue;
            }
            uint32_t pos;
            switch (rng() % 4) {
            case 0:
                pos = (ringPos - 1 - rng() % 20) & 0xFFF;
                break; // overlapping
            case 1:
                pos = 4096 - 1 - rng() % 17;
                break; // wraps
            default:
                pos = rng() & 0xFFF;
                break;
            }
            const uint32_t field = rng() % 16;
            if (pos == 0 && field == 0) pos = 1;
            s.push_back(uint8_t((pos >> 8) << 4 | field));
            s.push_back(uint8_t(pos & 0xFF));
            ringPos = (ringPos + field + 2) & 0xFFF;
        }
    }
    return s;
}

TEST(LzssReference, RandomStreamsMatchReference) {
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    for (int round = 0; round < 300; ++round) {
        Bytes stored = randomStream(rng, 1 + rng() % 3000);
        if (rng() % 2) stored.resize(rng() % (stored.size() + 1));
        if (rng() % 4 == 0)
            stored.insert(stored.end(), {0x00, 0x00}); // an end marker, maybe mid-token
        const uint32_t capacity = rng() % 2 ? rng() % 40000 : rng() % 200;
        expectSameAsReference(stored, capacity, "round " + std::to_string(round));
    }
}

Bytes readCorpus(const char *name) {
    std::ifstream f(std::string(DATLIB_CORPUS_DIR) + "/" + name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), {});
}

/* The encoder's stream decodes back to the input in exactly its size, and the reference agrees. */
void expectRoundTrip(const Bytes &original, const std::string &what) {
    const Bytes stored = datlib::tools::lzssEncode(original);
    const Decoded d = decodeInto(stored, int32_t(original.size()));
    EXPECT_EQ(original.size(), std::size_t(d.count)) << what;
    EXPECT_TRUE(d.out == original) << what;
    expectSameAsReference(stored, uint32_t(original.size()) + 64, what); // room to spare
}

TEST(LzssRoundTrip, Corpus) {
    testmem::LeakCheck leaks;
    for (const char *name : {"text.txt", "elf.bin"}) {
        const Bytes original = readCorpus(name);
        ASSERT_GT(original.size(), 100000u) << name;
        expectRoundTrip(original, name);
    }
    const Bytes text = readCorpus("text.txt");
    EXPECT_LT(datlib::tools::lzssEncode(text).size(), text.size() * 6 / 10) << "text barely shrank";
}

TEST(LzssRoundTrip, RandomAndRepetitiveData) {
    testmem::LeakCheck leaks;
    std::mt19937 rng(11);
    Bytes noise(70000);
    for (auto &b : noise)
        b = uint8_t(rng());
    Bytes fewSymbols(70000);
    for (auto &b : fewSymbols)
        b = uint8_t(rng() % 3);
    expectRoundTrip({}, "empty");
    expectRoundTrip(noise, "noise");
    expectRoundTrip(fewSymbols, "three symbols");
    expectRoundTrip(Bytes(50000, 0), "zeros");
    EXPECT_TRUE(datlib::tools::lzssEncode({}) == Bytes({0x00, 0x00, 0x00}));
}

// The bound that callers check an entry's size against before making its block: streams of
// nothing but 17-byte references, cut before the end marker, give the most any stream of their
// length can, and the bound must let exactly that through.
TEST(LzssBound, MostExpandingStreamsPassOneByteMoreDoesNot) {
    for (const std::size_t references : {1u, 7u, 8u, 9u, 300u}) {
        LzssStreamWriter w;
        for (std::size_t i = 0; i < references; ++i)
            w.reference(0, 17);
        Bytes stream = w.finish();
        stream.resize(stream.size() - 2); // the end marker gives nothing
        const std::size_t most = 17 * references;
        const Decoded d = decodeInto(stream, int32_t(most + kRoomOut));
        ASSERT_EQ(most, std::size_t(d.count)) << references;
        EXPECT_TRUE(datlib::lzssCanExpandTo(stream.size(), most)) << references;
        EXPECT_FALSE(datlib::lzssCanExpandTo(stream.size(), 17 * stream.size() / 2 + 1))
            << references;
    }
    EXPECT_TRUE(datlib::lzssCanExpandTo(0, 0));
    EXPECT_FALSE(datlib::lzssCanExpandTo(0, 1));
    EXPECT_FALSE(datlib::lzssCanExpandTo(12, 2147483648u));
}

} // namespace

// The buffer call that tools decode with: exactly the entry's size, or an error saying why.
TEST(LzssBuffers, DecodeGivesTheSizeOrSaysWhy) {
    const Bytes text = readCorpus("text.txt");
    const Bytes stored = datlib::tools::lzssEncode(text);
    auto decoded = datlib::lzss::decode(stored, uint32_t(text.size()));
    ASSERT_TRUE(decoded) << decoded.error().message();
    EXPECT_TRUE(*decoded == text);

    struct Case {
        uint32_t size;
        datlib::ErrorKind kind;
        const char *detail;
    };
    const Case cases[] = {
        // 17 bytes a reference at most: refused before a block of 4 GiB is made.
        {0xFFFFFFF0u, datlib::ErrorKind::CorruptStream, "bytes cannot expand to 4294967280"},
        {uint32_t(text.size()) + 1, datlib::ErrorKind::CorruptStream, "LZSS stream gives"},
    };
    for (const Case &c : cases) {
        auto refused = datlib::lzss::decode(stored, c.size);
        ASSERT_FALSE(refused) << c.size;
        EXPECT_EQ(refused.error().kind, c.kind) << c.size;
        EXPECT_NE(refused.error().detail.find(c.detail), std::string::npos)
            << refused.error().detail;
    }
}
