// memory_bound_posix_test.cpp - what reading an item costs in memory: entries that claim
// 4 GiB fail in a bounded address space, a large item costs a small multiple of its size
// ----------------------------------------------------------------------------
// Each call runs in a child whose RLIMIT_AS lies a little above its size at the
// start, so a block sized from the entry's claim fails there as out of memory
// instead of passing on a machine with room for it. Skipped under the
// sanitizers, whose shadow memory needs more address space than any such limit.

#include "codecs/dcl.h"
#include "datlib/archive.hpp"
#include "support/archive_image.h"
#include "support/bmp_builder.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using datlib::Archive;
using datlib::DCL_EXPLODE_ABORT;
using datlib::ErrorKind;
using testdata::Bytes;

constexpr uint64_t kMiB = uint64_t{1} << 20;
constexpr uint32_t kClaim = 0xFFFFFFFFu;
// The shortest "PKZP" stream that the size check lets claim 4 GiB is 22.8 MB.
constexpr std::size_t kClaimingStream = 23'000'000;

/*
 * A "PKZP" stream of binary literals, 'size' bytes long: the bytes of 'head',
 * then zeros until the stream ends, with no end marker. It gives about 8/9 of
 * its size and then stops short.
 */
Bytes literalStream(std::size_t size, const std::string &head) {
    Bytes s(size, 0);
    s[1] = 4; // literal mode 0, a 1024-byte dictionary
    std::size_t bit = 16;
    for (const char c : head) {
        ++bit; // the flag bit of a literal is 0
        for (int i = 0; i < 8; ++i, ++bit)
            if ((static_cast<uint8_t>(c) >> i) & 1) s[bit / 8] |= uint8_t(1u << (bit % 8));
    }
    return s;
}

/* How outcome() begins for an error of 'kind'. */
std::string failedWith(ErrorKind kind) {
    return "error " + std::to_string(static_cast<int>(kind)) + ":";
}

enum class Call { Read, ReadInto, ReadStored, Dib, Decode };
constexpr const char *kCallNames[] = {"read", "readInto", "readStored", "dib", "decode"};

/* "ok SIZE" for a result, else "error KIND: MESSAGE" with the kind's number. */
template <typename R> std::string outcome(const R &result, std::size_t size) {
    if (result.ok()) return "ok " + std::to_string(size);
    return failedWith(result.error().kind) + " " + result.error().message();
}

/* 'call' on the item 'name' of the archive, in a child bounded to 'headroom' bytes more. */
std::string callInChild(const std::string &idx, const std::string &dat, const std::string &name,
                        Call call, uint64_t headroom) {
    return testproc::inChild(
        [&]() -> std::string {
            auto archive = Archive::open(testfs::fsPath(idx), testfs::fsPath(dat));
            if (!archive) return "open: " + archive.error().message();
            auto entry = archive->find(name);
            if (!entry) return "find: no item " + name;
            const datlib::Entry &e = *entry;
            switch (call) {
            case Call::Read: {
                auto r = archive->read(e);
                return outcome(r, r ? r->size() : 0);
            }
            case Call::ReadInto: {
                Bytes out(datlib::readSize(e));
                auto r = archive->readInto(e, out);
                return outcome(r, out.size());
            }
            case Call::ReadStored: {
                auto r = archive->readStored(e);
                return outcome(r, r ? r->size() : 0);
            }
            case Call::Dib: {
                auto r = archive->dib(e);
                return outcome(r, r ? r->size() : 0);
            }
            case Call::Decode: {
                auto stored = archive->readStored(e);
                if (!stored) return "readStored: " + stored.error().message();
                auto r = datlib::decode(e.codec, *stored, e.unpackedSize);
                return outcome(r, r ? r->size() : 0);
            }
            }
            return "no call";
        },
        {60, headroom});
}

class MemoryBound : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!testproc::addressSpaceLimitWorks())
            GTEST_SKIP() << "RLIMIT_AS leaves a sanitizer's shadow memory no room";
    }
    testfs::TempDir dir;
};

/* Entries that claim 4 GiB fail with the kind that says why, 256 MiB above the start. */
TEST_F(MemoryBound, ClaimsOfFourGibFailWithoutTheBlock) {
    const Bytes stream = literalStream(kClaimingStream, "BM");
    {
        // The stream is what it says: it begins "BM" and stops short of any end marker.
        Bytes head(64);
        uint32_t written = 0;
        EXPECT_EQ(
            uint32_t{DCL_EXPLODE_ABORT},
            datlib::dclExplodeInto(Bytes(stream.begin(), stream.begin() + 1000), head, &written));
        EXPECT_EQ('B', head[0]);
        EXPECT_EQ('M', head[1]);
        EXPECT_EQ(0, head[2]);
    }
    std::vector<DatEntry> table = {
        testarchive::makeEntry("pkzp", datlib::kCodecPkzip, 0, kClaim, kClaimingStream),
        testarchive::makeEntry("adpc.stored", datlib::kCodecAdpcm, 0, 64, kClaim),
        testarchive::makeEntry("adpc.pcm", datlib::kCodecAdpcm, 0, kClaim, 1000),
        testarchive::makeEntry("stored", datlib::kCodecStored, 0, kClaim, kClaim),
        testarchive::makeEntry("lzss", datlib::kCodecLzss, 0, 64, kClaim),
    };
    testarchive::sortEntries(table);
    const std::string idx = dir.write("claims.idx", testarchive::indexImage(table));
    const std::string dat = dir.write("claims.dat", stream);
    struct Case {
        const char *name;
        Call call;
        std::string want; // the outcome's start
    };
    const Case cases[] = {
        {"pkzp", Call::Read, failedWith(ErrorKind::CorruptStream)},
        {"pkzp", Call::Dib, failedWith(ErrorKind::CorruptStream)},
        {"pkzp", Call::Decode, failedWith(ErrorKind::CorruptStream)},
        {"pkzp", Call::ReadStored, "ok " + std::to_string(kClaimingStream)},
        {"adpc.stored", Call::Read, failedWith(ErrorKind::Truncated)},
        {"adpc.stored", Call::ReadInto, failedWith(ErrorKind::Truncated)},
        {"adpc.stored", Call::ReadStored, failedWith(ErrorKind::Truncated)},
        {"adpc.pcm", Call::Read, failedWith(ErrorKind::Truncated)},
        {"adpc.pcm", Call::Dib, failedWith(ErrorKind::Truncated)},
        {"stored", Call::Read, failedWith(ErrorKind::Truncated)},
        {"stored", Call::ReadStored, failedWith(ErrorKind::Truncated)},
        {"stored", Call::Dib, failedWith(ErrorKind::Truncated)},
        {"lzss", Call::Read, failedWith(ErrorKind::Truncated)},
        {"lzss", Call::ReadStored, failedWith(ErrorKind::Truncated)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + kCallNames[static_cast<int>(c.call)]);
        const std::string got = callInChild(idx, dat, c.name, c.call, 256 * kMiB);
        EXPECT_EQ(c.want, got.substr(0, c.want.size())) << got;
        if (got.rfind("ok", 0) != 0 && c.call != Call::Decode) { // decode() knows no file
            EXPECT_NE(std::string::npos, got.find(dat + ": " + c.name)) << got;
        }
    }
}

/* A large item costs at most about twice its size while it is read or converted. */
TEST_F(MemoryBound, LargeItemsCostASmallMultipleOfTheirSize) {
    constexpr std::size_t kSize = 64 * kMiB;
    bmptest::BmpShape shape;
    shape.bitCount = 24;
    shape.width = 4096;
    shape.height = static_cast<int32_t>(kSize / (3 * 4096));
    shape.bits.assign(std::size_t(3 * shape.width) * std::size_t(shape.height), 0x5A);
    const Bytes bmp = bmptest::buildBmp(shape).file;
    shape.bits.clear();
    shape.bits.shrink_to_fit();
    datlib::EncodeOptions pkzp;
    pkzp.method = datlib::Method::Pkzp;
    pkzp.pkzp.effort = datlib::Effort::Normal;
    auto zeros = datlib::encode(Bytes(kSize, 0), pkzp);
    ASSERT_TRUE(zeros.ok());
    const std::vector<testarchive::Item> items = {
        {"art\\big.bmp", datlib::kCodecStored, bmp, uint32_t(bmp.size())},
        {"zeros", datlib::kCodecPkzip, zeros->stored, zeros->unpackedSize},
    };
    const std::string idx = dir.path("large.idx"), dat = dir.path("large.dat");
    ASSERT_TRUE(testarchive::writeArchive(idx, dat, items));
    // Room for three copies of the item: one more than reading or converting it needs, one
    // less than the item, its image, the DIB and the result held at once.
    const uint64_t headroom = 3 * kSize;
    const std::string dibSize = std::to_string(bmp.size() - 14);
    EXPECT_EQ("ok " + std::to_string(bmp.size()),
              callInChild(idx, dat, "art\\big.bmp", Call::Read, headroom));
    EXPECT_EQ("ok " + dibSize, callInChild(idx, dat, "art\\big.bmp", Call::Dib, headroom));
    EXPECT_EQ("ok " + std::to_string(kSize), callInChild(idx, dat, "zeros", Call::Read, headroom));
    EXPECT_EQ("ok " + std::to_string(kSize),
              callInChild(idx, dat, "zeros", Call::Decode, headroom));
}

} // namespace
