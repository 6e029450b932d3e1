// codec_blocks_test.cpp - the codecs in memory-manager blocks: the blocks' sizes, flags and
// zero fill, the item forms, and failed allocations
// ----------------------------------------------------------------------------
// What lands in a block is the buffer core's output (tests/codecs); here the
// blocks around it are held to what the host has always been handed.

#include "abi/codec_blocks.h"
#include "codecs/adpcm.h"
#include "memmgr/memory.h"
#include "support/bytes.h"
#include "support/test_memory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

using datlib::adpcmCodeBuffer;
using datlib::adpcmDecode;
using datlib::adpcmDecodeChunks;
using datlib::adpcmDecodeItem;
using datlib::adpcmEncode;
using datlib::adpcmEncodeChunks;
using datlib::adpcmEncodeItem;
using datlib::adpcmSampleBuffer;
using datlib::adpcmState;
using datlib::lzssDecode;
using datlib::lzssDecodeInto;
using datlib::lzssDecodeItem;
using datlib::lzssRing;

namespace {

using Bytes = std::vector<uint8_t>;
using testdata::randomBytes;

// The flags value that the block requests below are compared with, as the test memory manager
// recorded them.
constexpr uint32_t kFlags = 66;

// Resetting on both sides keeps the request log and an armed failure of one test out of the next.
// The leaks member is built before SetUp and destroyed after TearDown, so it spans the whole test
// body.
class Blocks : public ::testing::Test {
  protected:
    void SetUp() override { testmem::reset(); }
    void TearDown() override { testmem::reset(); }
    testmem::LeakCheck leaks;
};

// --- ADPCM -------------------------------------------------------------------------

TEST_F(Blocks, AdpcmDecodeBlockHoldsTheDecodeAndZerosBehindIt) {
    struct Case {
        uint32_t packedSize, unpackedSize;
    };
    // The sizes cover a small block, a long input, 26 input bytes against 1000 expected ones, and
    // an expected size of 0, where the block is the 4008 spare bytes alone.
    for (const Case c : {Case{100, 7}, Case{16 + 1000, 2001}, Case{16 + 10, 1000}, Case{5, 0}}) {
        testmem::reset();
        const Bytes stored = randomBytes(c.packedSize, c.unpackedSize + 3);
        Bytes want(c.unpackedSize);
        uint32_t wantCount = 0;
        adpcmDecodeChunks(stored.data(), c.packedSize, want, &wantCount);

        uint32_t count = 12345;
        void *result = nullptr;
        void *block = adpcmDecodeItem(c.packedSize, stored.data(), &result, c.unpackedSize, &count);
        ASSERT_NE(nullptr, block) << c.unpackedSize;
        EXPECT_EQ(block, result);
        ASSERT_EQ(1u, testmem::requests().size());
        // An unpackedSize of 7 must ask for 4015 bytes.
        EXPECT_EQ(c.unpackedSize + 4008, testmem::requests()[0].size);
        EXPECT_EQ(kFlags, testmem::requests()[0].flags);
        EXPECT_EQ(wantCount, count);
        const auto *bytes = static_cast<const uint8_t *>(block);
        EXPECT_EQ(Bytes(want.begin(), want.begin() + count), Bytes(bytes, bytes + count));
        // New test blocks are filled with 0xA5, so zeros found here were written after the
        // allocation. The range starts at the reported count and not at unpackedSize, so a decode
        // that ends early must leave zeros in that gap too.
        const Bytes rest(bytes + count, bytes + c.unpackedSize + 4008);
        EXPECT_EQ(Bytes(rest.size(), 0), rest) << "bytes behind the decoded ones";
        memFree_rel(block);
    }
}

TEST_F(Blocks, AdpcmRefusesSizesWhoseBlockWouldWrap) {
    const Bytes stored = randomBytes(64, 9);
    // In 32 bits, 0xFFFFFFFF + 4008 wraps to 4007, and 0xFFFFFFFF - 4007 is the smallest size that
    // wraps, landing on 0. Both have to be refused before a request is made, with the count set to
    // 0.
    for (uint32_t unpacked : {0xFFFFFFFFu, 0xFFFFFFFFu - 4007}) {
        uint32_t count = 7;
        EXPECT_EQ(nullptr, adpcmDecode(stored.data(), 64, unpacked, &count)) << unpacked;
        EXPECT_EQ(0u, count);
    }
    EXPECT_TRUE(testmem::requests().empty()) << "a wrapped size reached the allocator";

    // The largest size that fits is asked for in full (and fails here by injection).
    testmem::failAt(1);
    uint32_t count = 7;
    EXPECT_EQ(nullptr, adpcmDecode(stored.data(), 64, 0xFFFFFFFFu - 4008, &count));
    // The log keeps requests that fail as well, which is how the size can be read here.
    ASSERT_EQ(1u, testmem::requests().size());
    EXPECT_EQ(0xFFFFFFFFu, testmem::requests()[0].size);
}

TEST_F(Blocks, AdpcmEncodeBlockHoldsTheCodes) {
    const Bytes raw = randomBytes(4006, 12);
    // The codes take a quarter of the input length, rounded down: 4006 bytes give 1001 in a block
    // of 3009, 2001 give 500 in a block of 2508, and 2 or 0 give none, which leaves the bare 2008
    // bytes.
    for (uint32_t length : {4006u, 2001u, 2u, 0u}) {
        testmem::reset();
        Bytes want(length / 4);
        uint32_t wantCount = 0;
        ASSERT_TRUE(adpcmEncodeChunks(raw.data(), length, want, &wantCount));

        uint32_t count = 12345;
        void *result = nullptr;
        void *block = adpcmEncodeItem(length, raw.data(), &result, &count);
        ASSERT_NE(nullptr, block) << length;
        EXPECT_EQ(block, result);
        ASSERT_EQ(1u, testmem::requests().size());
        EXPECT_EQ(length / 4 + 2008, testmem::requests()[0].size) << length;
        EXPECT_EQ(kFlags, testmem::requests()[0].flags);
        EXPECT_EQ(wantCount, count) << length;
        const auto *bytes = static_cast<const uint8_t *>(block);
        // want is length / 4 bytes long, so this comparison also holds count to that number.
        EXPECT_EQ(want, Bytes(bytes, bytes + count)) << length;
        memFree_rel(block);
    }
}

TEST_F(Blocks, AdpcmFailedAllocationReturnsNullAndTouchesNothing) {
    const Bytes stored = randomBytes(16 + 100, 10);
    const std::vector<int16_t> pcm(100, 1234);
    // The codec's state and its two buffers are globals that outlive a call, so a call that gets
    // no memory has to leave them as they were. The values are set once here and serve both the
    // decode and the encode below.
    adpcmState = {321, 45};
    std::memset(adpcmCodeBuffer, 0x3C, sizeof adpcmCodeBuffer);
    std::memset(adpcmSampleBuffer, 0x3C, sizeof adpcmSampleBuffer);
    const auto untouched = [] {
        bool codesKept = true, samplesKept = true;
        for (uint8_t b : adpcmCodeBuffer)
            codesKept = codesKept && b == 0x3C;
        for (int16_t s : adpcmSampleBuffer)
            samplesKept = samplesKept && s == 0x3C3C;
        return codesKept && samplesKept && adpcmState.predictedSample == 321 &&
               adpcmState.stepIndex == 45;
    };

    uint32_t count = 99;
    // Any non-null address will do: the null expected after the call must then have been stored by
    // it.
    void *result = &count;
    testmem::failAt(1);
    EXPECT_EQ(nullptr, adpcmDecodeItem(116, stored.data(), &result, 400, &count));
    EXPECT_TRUE(testmem::injected());
    EXPECT_EQ(nullptr, result);
    EXPECT_EQ(0u, count);
    EXPECT_TRUE(untouched()) << "decode";

    count = 99;
    result = &count;
    // The counting starts over with failAt, so the encode's first request fails although the
    // decode has already made one.
    testmem::failAt(1);
    EXPECT_EQ(nullptr, adpcmEncodeItem(200, pcm.data(), &result, &count));
    EXPECT_TRUE(testmem::injected());
    EXPECT_EQ(nullptr, result);
    EXPECT_EQ(0u, count);
    EXPECT_TRUE(untouched()) << "encode";
}

// --- LZSS --------------------------------------------------------------------------

const Bytes kAbaba{0x03, 0x41, 0x42, 0x01, 0x01, 0x00, 0x00}; // "ABABA"

/* lzssDecodeInto into 'capacity' bytes of kUnwritten; the count, and whether the rest was kept. */
struct Decoded {
    int32_t count;
    bool restKept;
};

// The capacity goes in through count and the decoded length comes back through it. With room for 8
// bytes and the 5 of "ABABA", bytes 5 to 7 must still read 0xEE; with a count of 0 the whole array
// must.
Decoded decodeInto(const Bytes &stored, int32_t capacity) {
    constexpr uint8_t kUnwritten = 0xEE;
    const std::size_t outSize = capacity > 0 ? std::size_t(capacity) : 0;
    auto out = std::make_unique<uint8_t[]>(outSize);
    std::memset(out.get(), kUnwritten, outSize);
    int32_t count = capacity;
    EXPECT_EQ(out.get(), lzssDecodeInto(stored.data(), out.get(), uint32_t(stored.size()), &count));
    EXPECT_EQ(nullptr, lzssRing) << "the ring outlived the call";
    Decoded d{count, true};
    for (std::size_t i = count > 0 ? std::size_t(count) : 0; i < outSize; ++i)
        d.restKept &= out[i] == kUnwritten;
    return d;
}

TEST_F(Blocks, LzssDecodeReportsBytesDecodedInBlockOfGivenSize) {
    uint32_t size = 100;
    void *block = lzssDecode(kAbaba.data(), uint32_t(kAbaba.size()), &size);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(5u, size);
    EXPECT_EQ(100u, memSize_rel(block));
    EXPECT_EQ(0, std::memcmp(block, "ABABA", 5));
    memFree_rel(block);

    const auto &r = testmem::requests();
    // The output block is asked for first, at the size passed in and not the size decoded, and the
    // 4096-byte ring second.
    ASSERT_EQ(2u, r.size());
    EXPECT_EQ(100u, r[0].size);
    EXPECT_EQ(66u, r[0].flags);
    EXPECT_EQ(4096u, r[1].size);
    EXPECT_EQ(66u, r[1].flags);
}

TEST_F(Blocks, LzssDecodeCutInputKeepsWhatWasDecoded) {
    // The first four bytes of kAbaba. Running out of input is no failure here: the block still
    // comes back, and size says how much of it counts.
    const Bytes cut{0x03, 0x41, 0x42, 0x01};
    auto in = std::make_unique<uint8_t[]>(cut.size());
    std::memcpy(in.get(), cut.data(), cut.size());
    uint32_t size = 32;
    void *block = lzssDecode(in.get(), uint32_t(cut.size()), &size);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(2u, size);
    EXPECT_EQ(0, std::memcmp(block, "AB", 2));
    memFree_rel(block);
}

TEST_F(Blocks, LzssDecodeItemFormStoresBlockThroughResult) {
    uint32_t size = 10;
    void *result = reinterpret_cast<void *>(uintptr_t(1));
    void *block = lzssDecodeItem(uint32_t(kAbaba.size()), kAbaba.data(), &result, &size);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block, result);
    EXPECT_EQ(5u, size);
    EXPECT_EQ(0, std::memcmp(block, "ABABA", 5));
    memFree_rel(block);
}

TEST_F(Blocks, LzssDecodeIntoRingIsOneBlockOf4096FreedBeforeReturn) {
    const Decoded d = decodeInto(kAbaba, 5);
    EXPECT_EQ(5, d.count);
    const auto &r = testmem::requests();
    // The output belongs to the caller, so the ring is the sole request; the array in decodeInto
    // comes from new and is not logged.
    ASSERT_EQ(1u, r.size());
    EXPECT_EQ(4096u, r[0].size);
    EXPECT_EQ(66u, r[0].flags);
    EXPECT_EQ(1u, testmem::frees());
}

TEST_F(Blocks, LzssAllocationDecodeFailsCleanly) {
    // Fails request 1, then request 2 and so on, until a run ends without reaching the armed one.
    // Request 1 is the block and request 2 the ring, so the loop should leave at n = 3 or later.
    for (unsigned n = 1;; ++n) {
        testmem::failAt(n);
        uint32_t size = 64;
        void *result = reinterpret_cast<void *>(uintptr_t(1));
        void *block = lzssDecodeItem(uint32_t(kAbaba.size()), kAbaba.data(), &result, &size);
        if (!testmem::injected()) {
            ASSERT_NE(block, nullptr) << n;
            EXPECT_EQ(5u, size);
            memFree_rel(block);
            EXPECT_GT(n, 2u) << "fewer allocations than the block and the ring";
            break;
        }
        EXPECT_EQ(nullptr, block) << n;
        EXPECT_EQ(nullptr, result) << n;
        EXPECT_EQ(0u, size) << n;
        // When the ring fails, the output block already exists and has to be given back.
        EXPECT_EQ(0, leaks.leaked()) << n;
    }
    // The last failure was armed but not reached, so it is taken back here.
    testmem::failAt(0);
}

TEST_F(Blocks, LzssAllocationDecodeIntoWithoutRingWritesNothing) {
    for (unsigned n = 1;; ++n) {
        testmem::failAt(n);
        const Decoded d = decodeInto(kAbaba, 8);
        if (!testmem::injected()) {
            EXPECT_EQ(5, d.count);
            // The ring is the one request of this form: n = 1 fails it, and n = 2 is the first run
            // that can complete.
            EXPECT_GT(n, 1u);
            break;
        }
        EXPECT_EQ(0, d.count) << n;
        EXPECT_TRUE(d.restKept) << n;
        EXPECT_EQ(0, leaks.leaked()) << n;
    }
    testmem::failAt(0);
}

} // namespace
