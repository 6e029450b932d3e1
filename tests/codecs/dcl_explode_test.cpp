// dcl_explode_test.cpp - the explode engine against worked streams and the peer
// ----------------------------------------------------------------------------
// The peer (Debian's libstorm) is the oracle for streams it makes and for how
// much output a cut or damaged stream still hands over; its work area is
// zero-filled, so its copies from before the output start read zeros, as ours
// do.

#include "dcl_test_streams.h"

#include "support/storm_peer.h"

#include <gtest/gtest.h>

#include <numeric>

namespace {

using dcltest::Bytes;
using dcltest::explodeChunked;
using dcltest::StreamBuilder;

// Takes int so that the tables can be written without casts; the values are narrowed to bytes
// here.
Bytes hex(std::initializer_list<int> v) {
    return Bytes(v.begin(), v.end());
}
Bytes text(const std::string &s) {
    return Bytes(s.begin(), s.end());
}
// n must not exceed the size of b; there is no check.
Bytes prefix(const Bytes &b, std::size_t n) {
    return Bytes(b.begin(), b.begin() + n);
}

// Blocks of 4096 bytes, then the rest once (possibly 0 bytes).
void expectBlockedWrites(const dcltest::ExplodeRun &run) {
    // Has to come first, since back() below needs an element. The last write may be empty: 4096
    // bytes of output arrive as one full block and a write of 0.
    ASSERT_FALSE(run.writes.empty());
    for (std::size_t i = 0; i + 1 < run.writes.size(); ++i)
        EXPECT_EQ(run.writes[i], 4096u) << i;
    EXPECT_LT(run.writes.back(), 4096u);
}

// Every read asks for 2048 bytes, and nothing is read after the input ended.
void expectReads(const dcltest::ExplodeRun &run) {
    for (uint32_t a : run.asked)
        EXPECT_EQ(a, 2048u);
    // Leaves out the last read, the only one that may come back empty. Writing i + 1 < size, not
    // size - 1, keeps an empty list from wrapping around.
    for (std::size_t i = 0; i + 1 < run.given.size(); ++i)
        EXPECT_NE(run.given[i], 0u) << i;
}

// ---- worked streams -------------------------------------------------------------

struct WorkedCase {
    const char *label;
    Bytes stream;
    // 0 is a complete stream, 1 a bad dictionary code, 2 a bad mode, 3 bad data, which includes a
    // first read that is too short, and 4 a stream that stops before its end mark.
    uint32_t result;
    Bytes out;
};

// The first byte is the mode and the second the dictionary code, 4 to 6. Then come two literals, a
// copy of 8 bytes from distance 2 and the end mark. It must stay above kWorked, which copies it
// during initialization in the order of definition.
const Bytes kTenA = hex({0x00, 0x04, 0x82, 0x04, 0xE5, 0x23, 0xE0, 0x1F});

const WorkedCase kWorked[] = {
    {"TenAMode0", kTenA, 0, text("AAAAAAAAAA")},
    {"TenAMode1", hex({0x01, 0x04, 0x62, 0x71, 0x3E, 0x02, 0xFE, 0x01}), 0, text("AAAAAAAAAA")},
    {"AbcMode0", hex({0x00, 0x04, 0xC2, 0x88, 0x19, 0x4B, 0x97, 0x80, 0x7F}), 0,
     text("abcabcabcabc")},
    {"SixteenX", hex({0x00, 0x06, 0xF0, 0x76, 0xE2, 0x0E, 0x02, 0xFE, 0x01}), 0,
     text("xxxxxxxxxxxxxxxx")},
    {"EmptyInputStreamIsBadData", hex({0x00, 0x04, 0x01, 0xFF}), 3, {}},
    {"EmptyMode1Dict6IsBadData", hex({0x01, 0x06, 0x01, 0xFF}), 3, {}},
    {"CutTo4", prefix(kTenA, 4), 3, {}},
    {"CutTo5KeepsFirstLiteral", prefix(kTenA, 5), 4, text("A")},
    {"CutTo6KeepsTwoLiterals", prefix(kTenA, 6), 4, text("AA")},
    {"CutTo7KeepsCopy", prefix(kTenA, 7), 4, text("AAAAAAAAAA")},
    {"TrailingBytesIgnored",
     [] {
         // The end mark stops the decoder, so bytes behind it change neither the output nor the
         // result.
         Bytes b = kTenA;
         b.insert(b.end(), {0xFF, 0x13, 0x00});
         return b;
     }(),
     0, text("AAAAAAAAAA")},
    // Header checks: too short first, then dictionary, then mode.
    {"BadDictionary", hex({0x00, 0x07, 0x82, 0x04, 0xE5}), 1, {}},
    {"BadMode", hex({0x02, 0x04, 0x82, 0x04, 0xE5}), 2, {}},
    {"BadModeAndDictionaryIsDictionary", hex({0x02, 0x03, 0x82, 0x04, 0xE5}), 1, {}},
    {"ShortBeatsBadHeader", hex({0x09, 0x09, 0x00, 0x00}), 3, {}},
    {"NothingAtAll", {}, 3, {}},
    // Copies that reach before the first output byte read zeros.
    {"CopyBeforeStartReadsZeros",
     StreamBuilder(0, 6).copy(5, 100).literal('x').copy(3, 4096).copy(2, 2).end().bytes(), 0,
     hex({0, 0, 0, 0, 0, 'x', 0, 0, 0, 0, 0})},
};

void PrintTo(const WorkedCase &c, std::ostream *os) {
    *os << c.label;
}

class Worked : public ::testing::TestWithParam<WorkedCase> {};

TEST_P(Worked, ExpandsToTheGivenBytes) {
    const auto &c = GetParam();
    // The expected bytes are the same for every fill value. The case that copies from before the
    // output start must give zeros with 0xFF as well.
    for (uint8_t fill : {0x00, 0x55, 0xFF}) {
        const auto run = explodeChunked(c.stream, 0, fill);
        EXPECT_EQ(run.result, c.result) << int(fill);
        EXPECT_EQ(run.out, c.out) << int(fill);
        expectReads(run);
        // Results 1 to 3 are settled on the first read, before anything is decoded, so there is no
        // write, not even an empty one. A stream that is cut later still hands over what it had,
        // which is why 4 goes the other way.
        if (c.result >= 1 && c.result <= 3) {
            EXPECT_TRUE(run.writes.empty()) << "no hand-over for header failures";
            EXPECT_EQ(run.asked.size(), 1u) << "only the first read counts";
        } else {
            expectBlockedWrites(run);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Streams, Worked, ::testing::ValuesIn(kWorked),
                         [](const auto &i) { return std::string(i.param.label); });

// Ties the builder to the hand-written streams, because later tests take its output as correct.
// Both lengths add up: 2 + 8 = 10 for the first, and 1 + 2 + 13 = 16 for the second.
TEST(DclExplode, BuilderMatchesWorkedStreams) {
    EXPECT_EQ(StreamBuilder(0, 4).literals("AA").copy(8, 2).end().bytes(), kTenA);
    EXPECT_EQ(StreamBuilder(0, 6).literal('x').copy(2, 1).copy(13, 2).end().bytes(),
              hex({0x00, 0x06, 0xF0, 0x76, 0xE2, 0x0E, 0x02, 0xFE, 0x01}));
}

// Only the first delivery decides "bad data"; a valid stream read in
// deliveries of 5 bytes decodes.
TEST(DclExplode, FirstDeliveryOfFourBytesIsBadData) {
    const Bytes stream = StreamBuilder(0, 5).literals("hello, world").copy(12, 12).end().bytes();
    // The stream is valid and the rest of it would follow. What counts is the size of the first
    // delivery, not of the whole: 4 bytes are refused after a single read, 5 are enough.
    const auto four = explodeChunked(stream, 4, 0xA5, 4);
    EXPECT_EQ(four.result, 3u);
    EXPECT_EQ(four.asked.size(), 1u);
    const auto five = explodeChunked(stream, 5);
    EXPECT_EQ(five.result, 0u);
    EXPECT_EQ(five.out, text("hello, worldhello, world"));
}

// Every length and distance the format can write, against a byte-by-byte copy.
TEST(DclExplode, EveryLengthAndDistance) {
    for (uint8_t code : {4, 5, 6}) {
        // Codes 4, 5 and 6 stand for windows of 1024, 2048 and 4096 bytes.
        const unsigned dict = 64u << code;
        StreamBuilder b(0, code);
        Bytes want;
        std::mt19937 rng(code);
        // The 300 random literals give the first copies, at distances up to 256, real data to
        // read. Since they don't repeat in a pattern, a copy from a wrong distance shows up in the
        // output.
        for (unsigned i = 0; i < 300; ++i) {
            const auto v = static_cast<uint8_t>(rng());
            b.literal(v);
            want.push_back(v);
        }
        // Adds the copy to the stream and to the expected output. Bytes are appended one at a
        // time, so a copy longer than its distance reads what it has just written: distance 1
        // repeats the last byte.
        const auto copy = [&](unsigned length, unsigned distance) {
            b.copy(length, distance);
            for (unsigned i = 0; i < length; ++i)
                want.push_back(distance > want.size() ? 0 : want[want.size() - distance]);
        };
        // Length 2 has a shorter reach than the others, 256 at most, so it gets its own loop and
        // its own limit in the mixed loop below.
        for (unsigned d = 1; d <= 256; ++d)
            copy(2, d);
        // Lengths 3 to 9 take turns while the distance runs through the whole window.
        for (unsigned d = 1; d <= dict; ++d)
            copy(3 + d % 7, d);
        // Multiplying by 37 spreads the distances over the window, and adding 1 keeps them off 0:
        // length 518 with a window of 1024 gets distance 735.
        for (unsigned len = 2; len <= 518; ++len)
            copy(len, 1 + (len * 37) % (len == 2 ? 256 : dict));
        // The longest copy at distances far shorter than itself, so that the pattern repeats many
        // times across the block.
        for (unsigned d = 1; d <= 16; ++d)
            copy(518, d);
        // Short copies around 8 and 16 bytes, at distances that overlap the copy itself.
        for (unsigned len = 2; len <= 24; ++len)
            for (unsigned d = 1; d <= 20; ++d)
                copy(len, d);
        const Bytes stream = b.end().bytes();

        const auto run = explodeChunked(stream);
        EXPECT_EQ(run.result, 0u) << int(code);
        EXPECT_EQ(run.out, want) << int(code);
        expectBlockedWrites(run);
#ifdef DATLIB_HAVE_STORM
        // 99 is none of the result codes, so a 0 afterwards was stored by the call.
        unsigned peerResult = 99;
        EXPECT_EQ(stormpeer::explodeBuffer(stream, &peerResult), want) << int(code);
        EXPECT_EQ(peerResult, 0u);
#endif
    }
}

TEST(DclExplode, HandsOverFullBlocksThenTheRest) {
    struct Case {
        std::size_t size;
        std::vector<uint32_t> writes;
    };
    // One byte below a block, exactly one block, and one byte past two. The exact fit must still
    // end with a write of 0 bytes.
    for (const Case &c : {Case{4095, {4095}}, Case{4096, {4096, 0}}, Case{8193, {4096, 4096, 1}}}) {
        // One literal, then copies at distance 1.
        StreamBuilder b(0, 4);
        b.literal('q');
        // Fills up with the longest copies first: for 4096 bytes the literal leaves 4095, which
        // makes seven copies of 518 and one of 469.
        std::size_t left = c.size - 1;
        while (left > 0) {
            const auto n = static_cast<unsigned>(std::min<std::size_t>(left, 518));
            // The shortest copy is 2 bytes, so a single byte left over has to be a literal.
            if (n == 1) {
                b.literal('q');
            } else {
                b.copy(n, 1);
            }
            left -= n;
        }
        const auto run = explodeChunked(b.end().bytes());
        EXPECT_EQ(run.result, 0u);
        EXPECT_EQ(run.out, Bytes(c.size, 'q'));
        EXPECT_EQ(run.writes, c.writes) << c.size;
    }
}

// ---- against the peer -------------------------------------------------------------

#ifdef DATLIB_HAVE_STORM

struct Sample {
    std::string label;
    Bytes data;
};

// Cycles through the first letters of the alphabet: period 3 gives "abcabc". Such data compresses
// into copies that overlap themselves at short distances.
Bytes periodic(std::size_t n, unsigned period) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i)
        b[i] = static_cast<uint8_t>('a' + i % period);
    return b;
}

// Built on the first call and kept, so that the cases can refer to a sample by index. The order
// matters: later tests use entry 0 as text and entry 2 as the long input.
const std::vector<Sample> &samples() {
    static const std::vector<Sample> s = [] {
        std::vector<Sample> v;
        for (const char *f : {"text.txt", "elf.bin", "sprites8.bmp", "photo24.bmp", "speech.wav"}) {
            std::string label = f;
            // Test names may not contain a dot, so "text.txt" becomes "text".
            label = label.substr(0, label.find('.'));
            v.push_back({label, dcltest::readFile(std::string(DATLIB_CORPUS_DIR) + "/" + f)});
        }
        v.push_back({"random", dcltest::randomBytes(150000, 7)});
        v.push_back({"zeros", Bytes(200000, 0)});
        for (unsigned p : {2u, 3u, 5u, 7u, 9u})
            v.push_back({"period" + std::to_string(p), periodic(70000, p)});
        return v;
    }();
    return s;
}

struct InteropCase {
    std::size_t sample;
    unsigned mode;
    unsigned dict;
};

// Twelve samples, two modes and three window sizes make 72 cases.
std::vector<InteropCase> interopCases() {
    std::vector<InteropCase> v;
    for (std::size_t s = 0; s < samples().size(); ++s)
        for (unsigned mode : {0u, 1u})
            for (unsigned dict : {1024u, 2048u, 4096u})
                v.push_back({s, mode, dict});
    return v;
}

void PrintTo(const InteropCase &c, std::ostream *os) {
    *os << samples()[c.sample].label << " mode " << c.mode << " dict " << c.dict;
}

class Interop : public ::testing::TestWithParam<InteropCase> {};

TEST_P(Interop, ExpandsWhatThePeerCompresses) {
    const auto &c = GetParam();
    const Bytes &data = samples()[c.sample].data;
    // Stops on a sample without data, which would otherwise leave nothing to compare.
    ASSERT_FALSE(data.empty());
    const Bytes stream = stormpeer::implodeBuffer(data, c.mode, c.dict);
    // The header must show the requested mode, or both halves of the cases might test the same
    // one.
    ASSERT_EQ(stream[0], c.mode);
    const auto run = explodeChunked(stream);
    EXPECT_EQ(run.result, 0u);
    EXPECT_TRUE(run.out == data) << "output differs";
    expectBlockedWrites(run);
    expectReads(run);
}

INSTANTIATE_TEST_SUITE_P(Peer, Interop, ::testing::ValuesIn(interopCases()), [](const auto &i) {
    return samples()[i.param.sample].label + "Mode" + std::to_string(i.param.mode) + "Dict" +
           std::to_string(i.param.dict);
});

// Deliveries of a few bytes take the byte-at-a-time path throughout.
TEST(DclExplode, TinyDeliveriesGiveTheSameOutput) {
    const Bytes &textData = samples()[0].data;
    // Needs a text sample of at least 60000 bytes.
    const Bytes part(textData.begin(), textData.begin() + 60000);
    const Bytes noise = dcltest::randomBytes(9000, 3);
    for (const Bytes *data : {&part, &noise}) {
        for (unsigned mode : {0u, 1u}) {
            const Bytes stream = stormpeer::implodeBuffer(*data, mode, 2048);
            // Sizes on both sides of 8, and 2047, which is one byte short of what a read asks for.
            for (std::size_t chunk : {1, 2, 3, 7, 8, 9, 2047}) {
                const auto run = explodeChunked(stream, chunk);
                EXPECT_EQ(run.result, 0u) << chunk;
                EXPECT_TRUE(run.out == *data) << "mode " << mode << " chunk " << chunk;
                expectBlockedWrites(run);
                expectReads(run);
            }
        }
    }
}

// Runs the stream with two chunk settings, since the result and the output must not depend on how
// the input is split. The ASSERTs leave only this helper; the caller goes on with its next stream.
void expectSameAsPeer(const Bytes &stream, const std::string &what) {
    unsigned peerResult = 99;
    const Bytes peerOut = stormpeer::explodeBuffer(stream, &peerResult);
    for (std::size_t chunk : {std::size_t{0}, std::size_t{1}}) {
        const auto run = explodeChunked(stream, chunk);
        ASSERT_EQ(run.result, peerResult) << what << " chunk " << chunk;
        ASSERT_TRUE(run.out == peerOut) << what << " chunk " << chunk << ": " << run.out.size()
                                        << " bytes, peer " << peerOut.size();
        // Results 1 to 3 make no write, so the check for blocks would fail on them.
        if (run.result == 0 || run.result == 4) expectBlockedWrites(run);
    }
}

// Every cut of small streams: result code and bytes handed over as the peer.
TEST(DclExplode, CutStreamsAgreeWithThePeer) {
    const Bytes &textData = samples()[0].data;
    std::vector<Bytes> streams;
    for (unsigned mode : {0u, 1u})
        for (unsigned dict : {1024u, 2048u, 4096u}) {
            streams.push_back(stormpeer::implodeBuffer(prefix(textData, 700), mode, dict));
            streams.push_back(
                stormpeer::implodeBuffer(dcltest::randomBytes(150, mode + dict), mode, dict));
            streams.push_back(stormpeer::implodeBuffer(periodic(3000, 3), mode, dict));
        }
    // Only 522 bytes are out when the last copy reaches back 4096, so it reads entirely from
    // before the start and must give zeros on both sides.
    streams.push_back(
        StreamBuilder(0, 6).literals("ab").copy(518, 2).copy(2, 1).copy(517, 4096).end().bytes());
    for (std::size_t s = 0; s < streams.size(); ++s)
        for (std::size_t cut = 0; cut <= streams[s].size(); ++cut)
            expectSameAsPeer(prefix(streams[s], cut),
                             "stream " + std::to_string(s) + " cut " + std::to_string(cut));
}

// Cuts of a long stream: full blocks, then what the rule allows.
TEST(DclExplode, CutsOfALongStreamAgreeWithThePeer) {
    const Bytes stream = stormpeer::implodeBuffer(samples()[2].data, 1, 4096);
    std::mt19937 rng(11);
    for (int i = 0; i < 40; ++i) {
        // Lies between 5 and one less than the full size: long enough to pass the check on the
        // first read, and never the whole stream.
        const std::size_t cut = 5 + rng() % (stream.size() - 5);
        expectSameAsPeer(prefix(stream, cut), "cut " + std::to_string(cut));
    }
}

// Damaged streams: random bodies behind every header, and bit flips.
TEST(DclExplode, DamagedStreamsAgreeWithThePeer) {
    std::mt19937 rng(5);
    for (int i = 0; i < 1500; ++i) {
        Bytes b = dcltest::randomBytes(5 + rng() % 400, static_cast<uint32_t>(rng()));
        // Modes 0 to 2 and dictionary codes 3 to 7 reach one step outside the valid values. This
        // also compares which error wins when both are wrong.
        b[0] = static_cast<uint8_t>(rng() % 3);
        b[1] = static_cast<uint8_t>(3 + rng() % 5);
        expectSameAsPeer(b, "random body " + std::to_string(i));
    }
    const Bytes good = stormpeer::implodeBuffer(prefix(samples()[0].data, 2000), 1, 1024);
    // Starts behind the two header bytes. Steps of 3 reach all eight bit positions in turn,
    // because 3 and 8 share no factor, with a third of the runs.
    for (std::size_t bit = 16; bit < good.size() * 8; bit += 3) {
        Bytes b = good;
        b[bit / 8] = static_cast<uint8_t>(b[bit / 8] ^ (1u << (bit % 8)));
        expectSameAsPeer(b, "flip " + std::to_string(bit));
    }
}

#endif

} // namespace
