// codec_buffers_test.cpp - encode() and decode(), the codecs on whole buffers

#include "abi/codec_blocks.h"
#include "api/codec_buffers.h"
#include "codecs/adpcm.h"
#include "datlib/archive.hpp"
#include "memmgr/memory.h"
#include "support/bytes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <thread>
#include <vector>

namespace {

using datlib::adpcmDecode;
using datlib::adpcmEncode;
using datlib::ErrorKind;
using testdata::Bytes;

// The text is 44 characters long and sizeof counts its closing NUL, hence the - 1: byte 44 is 't'
// again and no zero byte gets in. The period is far shorter than the smallest dictionary of 1024
// bytes, so after the first round everything can be coded as repeats.
Bytes words(std::size_t n) {
    static const char kText[] = "the archive tool packs, lists and extracts; ";
    Bytes out(n);
    for (std::size_t i = 0; i < n; ++i)
        out[i] = uint8_t(kText[i % (sizeof kText - 1)]);
    return out;
}

TEST(CodecBuffers, PkzpRoundTripsInEveryModeAndDictionary) {
    const Bytes plain = words(9000);
    for (int mode : {0, 1})
        for (uint32_t dict : {1024u, 2048u, 4096u})
            for (datlib::Effort effort : {datlib::Effort::Normal, datlib::Effort::Best}) {
                // Both checks below depend on the loop's setting: the first byte of a stream holds
                // its literal mode, and a text of such short period must shrink below a quarter,
                // 2250 of 9000 bytes.
                SCOPED_TRACE(std::to_string(mode) + "/" + std::to_string(dict));
                auto stream = datlib::dcl::compress(plain, mode, dict, effort);
                ASSERT_TRUE(stream.ok());
                EXPECT_EQ(mode, (*stream)[0]);
                EXPECT_LT(stream->size(), plain.size() / 4);
                auto back = datlib::dcl::expand(*stream, uint32_t(plain.size()));
                ASSERT_TRUE(back.ok()) << back.error().message();
                EXPECT_EQ(plain, *back);
            }
    // The two refusals differ in one argument each: mode 2 with a valid dictionary, then a
    // dictionary of 3000 with a valid mode.
    EXPECT_EQ(ErrorKind::InvalidArgument, datlib::dcl::compress(plain, 2, 4096).error().kind);
    EXPECT_EQ(ErrorKind::InvalidArgument, datlib::dcl::compress(plain, 0, 3000).error().kind);
}

// Words drawn at random from a few hundred: repeats at every distance.
Bytes prose(std::size_t n, uint32_t seed) {
    // 400 words of 10 letters each. A word's length follows from its number, so it is spelt the
    // same wherever it is drawn, and the last index used is 399 * 10 + 9 = 3999.
    const Bytes letters = testdata::randomBytes(4000, seed);
    Bytes out;
    uint32_t x = seed;
    while (out.size() < n) {
        // The unsigned product wraps at 32 bits, which gives the same text for a seed on every
        // machine. The low 8 bits are dropped because they repeat after few steps. Seed 9 gives x
        // = 1341714958 first, so word 274 with 3 + 274 % 8 = 5 letters.
        x = x * 1103515245u + 12345u;
        const std::size_t word = (x >> 8) % 400;
        const std::size_t length = 3 + word % 8;
        for (std::size_t i = 0; i < length; ++i)
            out.push_back(uint8_t('a' + letters[word * 10 + i] % 26));
        out.push_back(' ');
    }
    // The last word and its space can run up to 10 bytes past n, so the text may end inside a
    // word.
    out.resize(n);
    return out;
}

// A stream parsed in parts is the stream of the whole, and so are both modes
// from one search, whatever order and threads the parts run on: runs and
// repeats here cross the parts' edges.
TEST(CodecBuffers, PkzpInPartsIsTheSameStream) {
    Bytes plain = prose(60000, 9);
    // This run is longer than the largest dictionary, 4096 bytes.
    plain.insert(plain.end(), 15000, 'z');
    const Bytes noise = testdata::randomBytes(20000, 5);
    plain.insert(plain.end(), noise.begin(), noise.end());
    // Copied out first, since a vector can't insert a range of its own elements. The copy lands at
    // 95000, which is 94000 bytes after its source: no dictionary reaches back that far, so
    // matches have to be found anew within the copy.
    const Bytes again(plain.begin() + 1000, plain.begin() + 40000);
    plain.insert(plain.end(), again.begin(), again.end());
    plain.insert(plain.end(), noise.begin(), noise.begin() + 500);
    // Runs the tasks on the caller's thread, last one first, so a part that needed the result of
    // an earlier part would not find it.
    const datlib::ParallelFor backwards = [](std::size_t count,
                                             const std::function<void(std::size_t)> &task) {
        // The test reads i before the decrement: a count of 3 gives 2, 1, 0, and a count of 0 runs
        // nothing, without the unsigned index wrapping.
        for (std::size_t i = count; i-- > 0;)
            task(i);
    };
    const datlib::ParallelFor threads = [](std::size_t count,
                                           const std::function<void(std::size_t)> &task) {
        // One thread per task, each with its own copy of the function object. What the tasks refer
        // to is still shared, so they must not write to the same data.
        std::vector<std::thread> all;
        for (std::size_t i = 0; i < count; ++i)
            all.emplace_back(task, i);
        // All are joined before the return: the caller uses the results at once, and destroying a
        // thread that is still joinable ends the program.
        for (std::thread &t : all)
            t.join();
    };
    struct Setting {
        datlib::Effort effort;
        int mode;
        uint32_t dict;
    };
    // Four settings stand for all twelve: each effort meets both modes, and each dictionary size
    // occurs. Mode and dictionary together are unique here, so the trace identifies the setting.
    for (const Setting &s :
         {Setting{datlib::Effort::Normal, 0, 1024}, Setting{datlib::Effort::Normal, 1, 4096},
          Setting{datlib::Effort::Best, 0, 4096}, Setting{datlib::Effort::Best, 1, 2048}}) {
        SCOPED_TRACE(std::to_string(s.mode) + "/" + std::to_string(s.dict));
        auto whole = datlib::dcl::compress(plain, s.mode, s.dict, s.effort);
        ASSERT_TRUE(whole.ok());
        for (const datlib::ParallelFor &parallel : {backwards, threads}) {
            auto parts = datlib::dcl::compress(plain, s.mode, s.dict, s.effort, parallel);
            ASSERT_TRUE(parts.ok());
            EXPECT_TRUE(*parts == *whole);
            auto both = datlib::dcl::compressBothModes(plain, s.dict, s.effort, parallel);
            ASSERT_TRUE(both.ok());
            // The pair is indexed by literal mode, and the entry checked is the one that matches
            // the setting's own stream.
            EXPECT_TRUE((*both)[s.mode] == *whole);
        }
    }
}

TEST(CodecBuffers, AutoTakesTheSmallerForm) {
    const Bytes text = words(5000);
    auto packed = datlib::encode(text);
    ASSERT_TRUE(packed.ok());
    EXPECT_EQ(datlib::kCodecPkzip, packed->codec);
    EXPECT_EQ(5000u, packed->unpackedSize);
    // Auto compares both literal modes: it is never larger than either alone.
    for (int mode : {0, 1})
        EXPECT_LE(packed->stored.size(), datlib::dcl::compress(text, mode, 4096)->size());

    // Random bytes offer next to no repeats, and a binary literal takes 9 bits: 3000 bytes would
    // grow to about 3375, so the plain form wins and must come back unchanged.
    const Bytes noise = testdata::randomBytes(3000, 7);
    auto stored = datlib::encode(noise);
    ASSERT_TRUE(stored.ok());
    EXPECT_EQ(datlib::kCodecStored, stored->codec);
    EXPECT_EQ(noise, stored->stored);

    auto empty = datlib::encode(Bytes{});
    ASSERT_TRUE(empty.ok());
    EXPECT_EQ(datlib::kCodecStored, empty->codec) << "a stream is never shorter than nothing";
}

TEST(CodecBuffers, AdpcmMatchesTheCodecDrivers) {
    for (std::size_t length :
         {std::size_t(0), std::size_t(2), std::size_t(4), std::size_t(6), std::size_t(2006),
          std::size_t(2008), std::size_t(12345), std::size_t(12347)}) {
        SCOPED_TRACE(length);
        const Bytes pcm = testdata::randomBytes(length, uint32_t(length));
        // The driver drops an odd last sample: it is given that sample doubled, and the item's
        // size still counts only the samples given.
        const std::size_t whole = length & ~std::size_t(1); // a lone last byte is dropped
        // Length 12347 gives whole = 12346, which is 2 past a multiple of 4, so the last sample is
        // doubled to make 12348 bytes. Length 12345 gives 12344 and needs no doubling.
        Bytes paired(pcm.begin(), pcm.begin() + whole);
        if (whole % 4 != 0)
            paired.insert(paired.end(), pcm.begin() + whole - 2, pcm.begin() + whole);
        uint32_t count = 0;
        void *codes = adpcmEncode(paired.data(), uint32_t(paired.size()), &count);
        ASSERT_NE(nullptr, codes);
        Bytes want(static_cast<uint8_t *>(codes), static_cast<uint8_t *>(codes) + count);
        // The driver's block is the caller's to release, so its codes are copied out first.
        memFree_rel(codes);
        // An item's stored form is the driver's codes followed by 16 zero bytes, which the
        // driver's count leaves out.
        want.resize(want.size() + 16, 0);

        const datlib::EncodedItem item = datlib::adpcm::encode(pcm);
        EXPECT_EQ(datlib::kCodecAdpcm, item.codec);
        EXPECT_EQ(want, item.stored);
        EXPECT_EQ(whole, item.unpackedSize);

        // An odd size cuts the last sample after its low byte; two bytes fewer end the sound
        // after a code byte's first sample, as an odd count of samples is stored.
        for (uint32_t size : {item.unpackedSize, item.unpackedSize > 0 ? item.unpackedSize - 1 : 0,
                              item.unpackedSize > 0 ? item.unpackedSize - 2 : 0}) {
            // Length 6 is decoded at sizes 6, 5 and 4. For length 0 the guards in the list keep
            // the subtraction from wrapping, and size 0 is tried three times.
            uint32_t written = 0;
            void *block =
                adpcmDecode(item.stored.data(), uint32_t(item.stored.size()), size, &written);
            ASSERT_NE(nullptr, block);
            const Bytes driver(static_cast<uint8_t *>(block),
                               static_cast<uint8_t *>(block) + written);
            memFree_rel(block);
            EXPECT_EQ(size, written);
            auto decoded = datlib::adpcm::decode(item.stored, size);
            ASSERT_TRUE(decoded.ok());
            EXPECT_EQ(driver, *decoded);
        }
        // Past the codes' last sample (the copy of an odd one included) nothing is decoded.
        auto over = datlib::adpcm::decode(item.stored, 4 * count + 1);
        // A code byte holds two 16-bit samples, so the codes give 4 * count bytes and this size
        // asks for one more. The 16 zero bytes behind them must not be taken for codes, or the
        // call would succeed.
        ASSERT_FALSE(over.ok());
        EXPECT_EQ(ErrorKind::Truncated, over.error().kind);
    }
}

TEST(CodecBuffers, AdpcmMethodKeepsAnOddLastSample) {
    datlib::EncodeOptions adpcm;
    adpcm.method = datlib::Method::Adpcm;
    for (std::size_t samples : {std::size_t(1), std::size_t(3), std::size_t(1001)}) {
        SCOPED_TRACE(samples);
        Bytes pcm = testdata::randomBytes(2 * samples, uint32_t(samples));
        auto item = datlib::encode(pcm, adpcm);
        ASSERT_TRUE(item.ok());
        EXPECT_EQ(2 * samples, item->unpackedSize);
        // The same codes as the last sample doubled, cut back to the samples given.
        Bytes paired = pcm;
        // The range is taken from pcm because growing paired can invalidate its own iterators.
        // Three samples, 6 bytes, become 8.
        paired.insert(paired.end(), pcm.end() - 2, pcm.end());
        const datlib::EncodedItem whole = datlib::adpcm::encode(paired);
        EXPECT_EQ(whole.stored, item->stored);
        auto decoded = datlib::decode(datlib::kCodecAdpcm, item->stored, item->unpackedSize);
        ASSERT_TRUE(decoded.ok());
        auto doubled = datlib::adpcm::decode(whole.stored, whole.unpackedSize);
        ASSERT_TRUE(doubled.ok());
        // For three samples the doubled item decodes to 8 bytes. Its first 6 must equal the odd
        // item's result, so the added sample changes nothing before it.
        doubled->resize(2 * samples);
        EXPECT_EQ(*doubled, *decoded);
    }
}

TEST(CodecBuffers, DecodeLeavesOtherCodesAsStored) {
    // 50 bytes against a claimed size of 999: where nothing is decoded, the size is neither
    // checked nor used to pad or cut the result. This holds for codes in the table and for unknown
    // ones alike.
    const Bytes stored = words(50);
    for (uint32_t code : {datlib::kCodecStored, datlib::kCodecLzss, datlib::kCodecMp3, 0u,
                          datlib::codecWord("adpc")}) {
        auto out = datlib::decode(code, stored, 999);
        ASSERT_TRUE(out.ok());
        EXPECT_EQ(stored, *out);
    }
    // Asserted before the name is read through the pointer, as an unknown code gives null.
    ASSERT_NE(nullptr, datlib::findCodec(datlib::kCodecPkzip));
    EXPECT_STREQ("PKZip", datlib::findCodec(datlib::kCodecPkzip)->name);
    EXPECT_TRUE(datlib::findCodec(datlib::kCodecAdpcm)->decodes);
    EXPECT_FALSE(datlib::findCodec(datlib::kCodecLzss)->decodes);
    EXPECT_EQ(nullptr, datlib::findCodec(datlib::codecWord("adpc")));
    // A codec added to the table or taken from it changes this count.
    EXPECT_EQ(8u, datlib::codecTable().size());
}

} // namespace
