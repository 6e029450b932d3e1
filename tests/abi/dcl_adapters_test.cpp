// dcl_adapters_test.cpp - dclExplodeItem() and dclCompressBuffer(): blocks,
// messages, allocation failures
// ----------------------------------------------------------------------------
// The test memory manager fills new blocks with 0xA5, so a byte of the output
// block that nothing wrote shows as non-zero.

#include "codecs/dcl_test_streams.h"

#include "memmgr/memory.h"
#include "platform/msgbox.h"
#include "support/storm_peer.h"
#include "support/test_memory.h"

#include <gtest/gtest.h>

#include <string>

using datlib::dclCompressBuffer;
using datlib::dclExplodeItem;
using datlib::dclExplodeWorkSize;
using datlib::dclImplodeWorkSize;

namespace {

using dcltest::Bytes;
using dcltest::StreamBuilder;

// One message box as the sink saw it. EXPECT_EQ uses the == to compare lists of boxes and the <<
// below to print them when they differ.
struct Box {
    std::string text;
    std::string caption;
    uint32_t flags;
    bool operator==(const Box &o) const {
        return text == o.text && caption == o.caption && flags == o.flags;
    }
};
std::ostream &operator<<(std::ostream &os, const Box &b) {
    return os << '"' << b.text << "\" / \"" << b.caption << "\" / " << b.flags;
}

// Global because the sink is a plain function that gets no context argument; the fixture clears it
// before a test starts.
std::vector<Box> g_boxes;
void captureBox(const char *text, const char *caption, uint32_t flags) {
    // The strings are copied into the Box, so the caller's text need not outlive the call.
    g_boxes.push_back({text, caption, flags});
}

class DclAdapters : public ::testing::Test {
  protected:
    void SetUp() override {
        g_boxes.clear();
        testmem::reset();
        datlib::platSetMessageSink(captureBox);
    }
    void TearDown() override {
        // Takes captureBox out again, so that messages from later tests do not end up in g_boxes.
        datlib::platSetMessageSink(nullptr);
        testmem::reset();
    }
};

Bytes text(const std::string &s) {
    return Bytes(s.begin(), s.end());
}

// Explodes to ten 'A's. The bad dictionary and bad mode cases below are its first six bytes with
// the second or the first byte changed.
const Bytes kTenA = {0x00, 0x04, 0x82, 0x04, 0xE5, 0x23, 0xE0, 0x1F};
const Box kMismatch{"Explode size mismatch", "Oops", 0};
const Box kBadDict{"Explode invalid Dictionary size", "Uh-Oh!", 0};
const Box kBadMode{"Explode invalid Mode", "Uh-Oh!", 0};
const Box kBadData{"Explode bad data", "Uh-Oh!", 0};
const Box kAbort{"Explode abort", "Uh-Oh!", 0};
// This one belongs to dclCompressBuffer(), when its work area cannot be had; the boxes above
// belong to dclExplodeItem().
const Box kAllocError{"Allocation Error 3.", "Error", 0x30};

// A stream of 100 bytes: "0123456789" ten times.
Bytes hundredBytesStream() {
    // Ten literals, then a copy of 90 bytes from 10 back: 10 + 90 = 100. The copy is longer than
    // its distance, so it goes on to read bytes that it has written itself.
    return StreamBuilder(0, 4).literals("0123456789").copy(90, 10).end().bytes();
}

struct ItemCase {
    const char *label;
    Bytes stored;
    uint32_t unpackedSize;
    Bytes out; // what the block holds in front of the zeros
    std::vector<Box> boxes;
};

// Faults in a stream show in the boxes and in how much output there is. Ten bytes against 12 or 9
// expected are kept in full with a mismatch box, since the block has 32 bytes more than expected.
// A cut stream keeps the two bytes made before the cut and gives the abort box alone, without a
// mismatch, although 2 is not 10. Bad headers and items of four bytes or none leave the block all
// zeros.
const ItemCase kItemCases[] = {
    {"ExactSize", kTenA, 10, text("AAAAAAAAAA"), {}},
    {"FourBytesIsBadData", {0x00, 0x04, 0x01, 0xFF}, 10, {}, {kBadData}},
    {"EmptyItemIsBadData", {}, 0, {}, {kBadData}},
    {"FewerThanExpected", kTenA, 12, text("AAAAAAAAAA"), {kMismatch}},
    {"MoreThanExpected", kTenA, 9, text("AAAAAAAAAA"), {kMismatch}},
    // 100 bytes into a block of 10 + 32: the rest is dropped.
    {"BeyondTheBlockIsDropped",
     hundredBytesStream(),
     10,
     text("012345678901234567890123456789012345678901"),
     {kMismatch}},
    {"CutStreamAborts", Bytes(kTenA.begin(), kTenA.begin() + 6), 10, text("AA"), {kAbort}},
    {"BytesAfterTheEndMarkerIgnored",
     [] {
         Bytes b = kTenA;
         b.insert(b.end(), {0x81, 0xFF, 0x00, 0x42});
         return b;
     }(),
     10,
     text("AAAAAAAAAA"),
     {}},
    {"BadDictionary", {0x00, 0x07, 0x82, 0x04, 0xE5, 0x23}, 10, {}, {kBadDict}},
    {"BadMode", {0x02, 0x04, 0x82, 0x04, 0xE5, 0x23}, 10, {}, {kBadMode}},
    {"LiteralCodeStream",
     {0x01, 0x04, 0x62, 0x71, 0x3E, 0x02, 0xFE, 0x01},
     10,
     text("AAAAAAAAAA"),
     {}},
    {"Dictionary4096Stream",
     StreamBuilder(0, 6).literals("xy").copy(30, 2).end().bytes(),
     32,
     text("xyxyxyxyxyxyxyxyxyxyxyxyxyxyxyxy"),
     {}},
};

// gtest finds this function when it prints a parameter, and so shows the label in place of the
// struct's contents.
void PrintTo(const ItemCase &c, std::ostream *os) {
    *os << c.label;
}

class ExplodeItem : public DclAdapters, public ::testing::WithParamInterface<ItemCase> {};

TEST_P(ExplodeItem, BlockHoldsOutputThenZeros) {
    const auto &c = GetParam();
    const long before = testmem::live();
    void *result = reinterpret_cast<void *>(0x1);
    const Bytes stored = c.stored.empty() ? Bytes{0} : c.stored; // a valid pointer, 0 bytes
    // The return value is 0 for the broken streams too; it turns to 1 when memory cannot be had,
    // as the allocation tests below show. A caller learns of bad data from the box alone.
    ASSERT_EQ(dclExplodeItem(stored.data(), &result, static_cast<uint32_t>(c.stored.size()),
                             c.unpackedSize),
              0);
    ASSERT_NE(result, nullptr);
    const uint32_t blockSize = c.unpackedSize + 32;
    EXPECT_EQ(memSize_rel(result), blockSize);
    const auto *block = static_cast<const uint8_t *>(result);
    Bytes want = c.out;
    // The expected output is padded with zeros to the block's full size, 42 bytes for an
    // unpackedSize of 10, so one comparison covers both the output and the bytes behind it.
    want.resize(blockSize, 0);
    EXPECT_EQ(Bytes(block, block + blockSize), want);
    EXPECT_EQ(g_boxes, c.boxes);

    // Work area first, then the block, both with flags 66; the work area is gone.
    ASSERT_EQ(testmem::requests().size(), 2u);
    EXPECT_EQ(testmem::requests()[0].size, dclExplodeWorkSize);
    EXPECT_EQ(testmem::requests()[1].size, blockSize);
    for (const auto &r : testmem::requests())
        EXPECT_EQ(r.flags, 66u);
    EXPECT_EQ(testmem::live(), before + 1) << "only the block is left";
    memFree_rel(result);
}

// The labels become test names, so they have to be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(Items, ExplodeItem, ::testing::ValuesIn(kItemCases),
                         [](const auto &i) { return std::string(i.param.label); });

TEST_F(DclAdapters, ExplodeItemAllocationFailures) {
    // One request fails per pass: n = 1 hits the work area, n = 2 the block, and the first pass
    // that completes ends the loop, at n = 3 or later.
    for (unsigned n = 1;; ++n) {
        testmem::reset();
        g_boxes.clear();
        const long before = testmem::live();
        // An address that is not dereferenced. It tells a result that was left alone from one that
        // was set to null, which a null start value could not.
        void *sentinel = reinterpret_cast<void *>(0x1234);
        void *result = sentinel;
        testmem::failAt(n);
        const int32_t r = dclExplodeItem(kTenA.data(), &result, 8, 10);
        if (!testmem::injected()) {
            EXPECT_EQ(r, 0);
            EXPECT_NE(result, nullptr);
            memFree_rel(result);
            EXPECT_GE(n, 3u);
            break;
        }
        EXPECT_EQ(r, 1) << n;
        EXPECT_EQ(testmem::live(), before) << n;
        // No box for a failed allocation here, while dclCompressBuffer() shows one for its work
        // area.
        EXPECT_TRUE(g_boxes.empty()) << n;
        // Work area failed: result untouched; block failed: null.
        EXPECT_EQ(result, n == 1 ? sentinel : nullptr) << n;
    }
}

// unpackedSize + 32 would wrap to a tiny block: refused as a failed allocation.
TEST_F(DclAdapters, ExplodeItemRefusesAWrappingSize) {
    // 0xFFFFFFE0 + 32 wraps to 0 and is the smallest size that does; 0xFFFFFFFF + 32 wraps to 31.
    // The result is null, the same as when the block's allocation fails.
    for (uint32_t size : {0xFFFFFFE0u, 0xFFFFFFFFu}) {
        testmem::reset();
        const long before = testmem::live();
        void *result = reinterpret_cast<void *>(0x1234);
        EXPECT_EQ(dclExplodeItem(kTenA.data(), &result, 8, size), 1);
        EXPECT_EQ(result, nullptr);
        EXPECT_EQ(testmem::live(), before);
        ASSERT_EQ(testmem::requests().size(), 1u) << "only the work area was asked for";
        EXPECT_TRUE(g_boxes.empty());
    }
}

// ---- dclCompressBuffer -----------------------------------------------------------

struct Compressed {
    int32_t result;
    Bytes stream;
    uint32_t blockSize;
};

// Compresses into a new block, copies the stream out and frees the block. After a failure the
// stream is empty and blockSize 0. Empty input passes the address of a dummy byte, because data()
// of an empty vector may be null.
Compressed compress(const Bytes &in) {
    void *block = nullptr;
    uint32_t size = 0xDEADBEEF;
    const uint8_t dummy = 0;
    Compressed c{};
    c.result = dclCompressBuffer(in.empty() ? &dummy : in.data(), &block, &size,
                                 static_cast<uint32_t>(in.size()));
    if (c.result != 0 || block == nullptr) return c;
    c.blockSize = memSize_rel(block);
    const auto *b = static_cast<const uint8_t *>(block);
    // The smaller of the two sizes is copied, so a reported size beyond the block cannot make this
    // helper read past it.
    c.stream.assign(b, b + std::min(size, c.blockSize));
    if (size > c.blockSize) c.stream.clear(); // cut: reported by the checks below
    memFree_rel(block);
    return c;
}

// Returns the first unpackedSize bytes and ignores the rest of the block. A stream of another
// length therefore shows as a mismatch box, which the caller has to check for.
Bytes explodeWithItem(const Bytes &stream, uint32_t unpackedSize) {
    void *result = nullptr;
    EXPECT_EQ(
        dclExplodeItem(stream.data(), &result, static_cast<uint32_t>(stream.size()), unpackedSize),
        0);
    const auto *b = static_cast<const uint8_t *>(result);
    Bytes out(b, b + unpackedSize);
    memFree_rel(result);
    return out;
}

TEST_F(DclAdapters, CompressChoosesTheDictionaryBySize) {
    struct Case {
        uint32_t size;
        uint8_t code;
    };
    // The sizes sit on both sides of the two limits: below 2048 bytes the code is 4, from 2048 on
    // it is 5, and from 4096 on it is 6.
    for (const Case &c : {Case{1, 4}, Case{2047, 4}, Case{2048, 5}, Case{4095, 5}, Case{4096, 6},
                          Case{100000, 6}}) {
        const Bytes in = dcltest::randomBytes(c.size, c.size);
        const Compressed z = compress(in);
        ASSERT_EQ(z.result, 0);
        // Fatal, so that the two header bytes are not read from a stream too short to have them.
        ASSERT_GE(z.stream.size(), 5u) << c.size;
        EXPECT_EQ(z.stream[0], 0) << "literal mode 0";
        EXPECT_EQ(z.stream[1], c.code) << c.size;
    }
}

// Every input comes back, tiny ones included (their streams are longer than
// twice the input); the size reported is the stream's true length: one byte
// less cuts the end marker.
TEST_F(DclAdapters, CompressRoundTripsAnyInput) {
    std::vector<Bytes> inputs;
    // Two inputs per length, one of random bytes and one of a single repeated byte. The larger
    // sizes that follow take in the three dictionary codes.
    for (std::size_t n = 1; n <= 40; ++n) {
        inputs.push_back(dcltest::randomBytes(n, static_cast<uint32_t>(n)));
        inputs.push_back(Bytes(n, 'z'));
    }
    for (std::size_t n : {2047u, 2048u, 4096u, 70000u})
        inputs.push_back(dcltest::randomBytes(n, 9));
    inputs.push_back(dcltest::readFile(std::string(DATLIB_CORPUS_DIR) + "/text.txt"));
    for (const Bytes &in : inputs) {
        const auto n = static_cast<uint32_t>(in.size());
        g_boxes.clear();
        const Compressed z = compress(in);
        ASSERT_EQ(z.result, 0);
        ASSERT_FALSE(z.stream.empty()) << n << ": stream longer than its block";
        // A lower bound and not an exact size: an input of 1 byte has a stream of at least 5, so
        // twice the input would not hold it.
        EXPECT_GE(z.blockSize, 2 * n);
        EXPECT_EQ(explodeWithItem(z.stream, n), in) << n;
        // gtest evaluates the streamed part only when the check fails, and then g_boxes has a
        // first element; front() is not called on an empty list.
        EXPECT_TRUE(g_boxes.empty()) << n << ": " << g_boxes.front();
        const auto cut = dcltest::explodeChunked(Bytes(z.stream.begin(), z.stream.end() - 1));
        EXPECT_NE(cut.result, 0u) << n << ": reported size has trailing bytes";
#ifdef DATLIB_HAVE_STORM
        unsigned peerResult = 99;
        EXPECT_EQ(stormpeer::explodeBuffer(z.stream, &peerResult), in) << n;
        EXPECT_EQ(peerResult, 0u);
#endif
    }
}

TEST_F(DclAdapters, CompressEmptyInput) {
    const Compressed z = compress({});
    ASSERT_EQ(z.result, 0);
    // These are the four bytes that dclExplodeItem() answers with the bad data box in the table
    // above, so the round trip starts with inputs of one byte.
    EXPECT_EQ(z.stream, (Bytes{0x00, 0x04, 0x01, 0xFF}));
    EXPECT_GE(z.blockSize, 4u);
}

TEST_F(DclAdapters, CompressAllocationFailures) {
    const Bytes in = dcltest::randomBytes(3000, 1);
    for (unsigned n = 1;; ++n) {
        testmem::reset();
        g_boxes.clear();
        const long before = testmem::live();
        void *sentinel = reinterpret_cast<void *>(0x1234);
        void *block = sentinel;
        uint32_t size = 0xDEADBEEF;
        testmem::failAt(n);
        const int32_t r = dclCompressBuffer(in.data(), &block, &size, 3000);
        if (!testmem::injected()) {
            EXPECT_EQ(r, 0);
            EXPECT_NE(size, 0xDEADBEEFu);
            memFree_rel(block);
            EXPECT_GE(n, 3u);
            break;
        }
        EXPECT_EQ(r, 1) << n;
        EXPECT_EQ(testmem::live(), before) << n;
        EXPECT_EQ(size, 0xDEADBEEFu) << n;
        // Without a work area the caller's block pointer stays as it was and the error box
        // appears; without the block the pointer becomes null and no box appears. The size is left
        // alone in both cases.
        if (n == 1) {
            EXPECT_EQ(block, sentinel);
            EXPECT_EQ(g_boxes, std::vector<Box>{kAllocError});
        } else {
            EXPECT_EQ(block, nullptr);
            EXPECT_TRUE(g_boxes.empty());
        }
    }
    // Work area first, then the block, both with flags 66.
    ASSERT_EQ(testmem::requests().size(), 2u);
    // The loop broke off before another reset, so the log still holds the run that succeeded. The
    // block is twice the input: 2 * 3000 = 6000.
    EXPECT_EQ(testmem::requests()[0].size, dclImplodeWorkSize);
    EXPECT_EQ(testmem::requests()[1].size, 6000u);
    for (const auto &r : testmem::requests())
        EXPECT_EQ(r.flags, 66u);
}

// Twice an input of 2 GiB or more does not fit 32 bits: refused, input unread.
TEST_F(DclAdapters, CompressRefusesAnOverflowingSize) {
    const long before = testmem::live();
    const uint8_t one = 0;
    void *block = reinterpret_cast<void *>(0x1234);
    uint32_t size = 0xDEADBEEF;
    // 2 * 0x80000000 wraps to 0. The input behind the pointer is a single byte, so the size has to
    // be refused before any compression starts.
    EXPECT_EQ(dclCompressBuffer(&one, &block, &size, 0x80000000u), 1);
    EXPECT_EQ(block, nullptr);
    EXPECT_EQ(size, 0xDEADBEEFu);
    EXPECT_EQ(testmem::live(), before);
    // The one request is the work area, asked for before the size is refused; the live count above
    // shows that it was freed again.
    EXPECT_EQ(testmem::requests().size(), 1u);
}

} // namespace
