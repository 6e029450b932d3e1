// load_item_test.cpp - datLoadItem, datUnloadItem and datReadItemData

#include "abi/codec_blocks.h"
#include "abi/items.h"
#include "abi/loader_fixture.h"
#include "codecs/adpcm.h"
#include "memmgr/memory.h"
#include "support/archive_image.h"
#include "support/storm_peer.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

namespace {

using datlib::adpcmDecode;
using datlib::codecWord;
using datlib::DatFileHandle;
using datlib::datOpenFile;
using datlib::datReadItemData;
using loadertest::expectClosed;
using loadertest::expectInfoIs;
using loadertest::isUntouched;
using loadertest::untouchedInfo;
using testarchive::Item;

// Copies the bytes out, so the result stays usable after the block is freed. The ADPCM test relies
// on this when it unloads its reference block and compares later. The caller must know that at
// least n bytes are there.
std::vector<uint8_t> bytesOf(const void *block, std::size_t n) {
    const auto *p = static_cast<const uint8_t *>(block);
    return {p, p + n};
}

// Asks the memory manager for the size it holds for the block, so the pointer must be one it
// handed out, not an address inside a block.
uint32_t blockSize(void *block) {
    return memSize_rel(block);
}

// The callers are all under DATLIB_HAVE_STORM, hence the attribute: without that macro the
// function has no user in this file.
[[maybe_unused]] std::vector<uint8_t> sampleText(std::size_t n) {
    static const char kWords[] = "the quick brown fox jumps over the lazy dog; ";
    std::vector<uint8_t> out(n);
    // The "- 1" leaves out the terminating null, so the 45 characters repeat without a zero byte
    // between them: out[45] is 't' again.
    for (std::size_t i = 0; i < n; ++i)
        out[i] = uint8_t(kWords[i % (sizeof kWords - 1)]);
    return out;
}

/* Code bytes of some sound: two full decoder chunks and a part, and the 16-byte tail. */
std::vector<uint8_t> adpcmStream() {
    std::vector<uint8_t> s(1200 + 16);
    // The shifted term adds one more every 16 bytes, so the pattern does not simply repeat after
    // 256 bytes. For i = 16 the sum is 592 + 1 = 593, stored as 81.
    for (std::size_t i = 0; i < s.size(); ++i)
        s[i] = uint8_t(i * 37 + (i >> 4));
    return s;
}
// Each code byte gives four bytes of samples, so 1200 code bytes could fill 4800. Asking for 4794
// makes the decoder stop before its input is used up.
constexpr uint32_t kAdpcmUnpacked = 4 * 1200 - 6; // cut inside the last chunk

struct StoredCode {
    const char *name;
    uint32_t codec;
};

// Codes for which the loader must hand back the stored bytes undecoded, among them an unknown
// number, zero and a code in lower case. sampleItems() adds these rows first and in this order,
// and the test pairs items[i] with kStoredCodes[i], so new items belong after them.
const StoredCode kStoredCodes[] = {
    {"plain.txt", codecWord("0000")},
    {"code.lzs", codecWord("LZSS")},
    {"voice.ima", codecWord("IMAP")},
    {"song.mp3", codecWord("MP3 ")},
    {"movie.qtv", codecWord("QTPV")},
    {"mystery.bin", 0x12345678},
    {"nul.bin", 0},
    {"lower.adp", codecWord("adpc")},
};

std::vector<Item> sampleItems() {
    std::vector<Item> items;
    uint8_t seed = 1;
    for (const StoredCode &c : kStoredCodes) {
        // The seed gives each of these items its own length and its own step between bytes: seed 1
        // makes 43 bytes rising by 1, seed 8 makes 64 bytes rising by 8. Data taken from a
        // neighbouring item would therefore not compare equal.
        std::vector<uint8_t> stored(40 + seed * 3);
        for (std::size_t i = 0; i < stored.size(); ++i)
            stored[i] = uint8_t(i * seed + 7);
        // The unpacked size 4321 deliberately differs from every stored length here. A loader that
        // sized the block by it for these codes would fail the block size check.
        items.push_back({c.name, c.codec, stored, 4321});
        ++seed;
    }
    // Stored in mixed case but looked up as "speech.adp", so the ADPCM tests also depend on names
    // matching without regard to case.
    items.push_back({"Speech.ADP", datlib::kCodecAdpcm, adpcmStream(), kAdpcmUnpacked});
    items.push_back({"empty.txt", datlib::kCodecStored, {}, 0});
#ifdef DATLIB_HAVE_STORM
    items.push_back({"packed.txt", datlib::kCodecPkzip,
                     stormpeer::implodeBuffer(sampleText(5000), 0, 2048), 5000});
#endif
    return items;
}

/* An archive as index + data file and as one file holding both. */
struct Layout {
    // Becomes the last part of the test's name, so it may hold only letters, digits and
    // underscores and must differ between rows.
    const char *label;
    bool oneFile;
};
const Layout kLayouts[] = {{"TwoFiles", false}, {"OneFile", true}};

class ItemLoader : public ::testing::TestWithParam<Layout> {
  protected:
    // Builds the archive anew for each test and loads its index once, as the DatIndex that tests
    // may pass in. The snapshot is taken straight after loading, so TearDown can tell whether any
    // call wrote to it.
    void SetUp() override {
        testmem::reset();
        indexPath = dir.path("game.idx");
        dataPath = GetParam().oneFile ? indexPath : dir.path("game.dat");
        ASSERT_TRUE(testarchive::writeArchive(indexPath, dataPath, sampleItems()));
        index = datLoadFileIndex(indexPath.c_str());
        ASSERT_NE(nullptr, index);
        before = loadertest::snapshot(index);
        // Drops the requests made while loading the index, so tests start with an empty list. The
        // live count is not cleared by this: the index's two blocks still show in testmem::live().
        testmem::reset();
    }
    void TearDown() override {
        // The comparison has to come before the unload, which ends the life of the index, and the
        // live count after it, because the index's own blocks count as live until then.
        EXPECT_EQ(before, loadertest::snapshot(index)) << "the DatIndex was changed";
        datUnloadFileIndex(index);
        EXPECT_EQ(0, testmem::live()) << "blocks left allocated";
    }

    /* Loads 'name' without and with the DatIndex and hands each result to 'check'. */
    template <typename Check> void loadBothWays(const char *name, Check check) {
        for (const DatIndex *given :
             {static_cast<const DatIndex *>(nullptr), static_cast<const DatIndex *>(index)}) {
            SCOPED_TRACE(given ? "with DatIndex" : "from index file");
            // Filled with a known pattern first, so that a record the call never wrote cannot pass
            // for a correct one.
            DatEntry info = untouchedInfo();
            testmem::reset();
            void *item = datLoadItem(indexPath.c_str(), dataPath.c_str(), name, given, &info);
            ASSERT_NE(nullptr, item);
            check(item, given != nullptr); // first: it may look at this call's requests
            expectClosed({indexPath, dataPath});
            // The expected record is read from the index file in both rounds, so a result obtained
            // through the DatIndex is held to the same entry as one obtained from the file.
            expectInfoIs(info, loadertest::storedEntry(indexPath, name));
            datUnloadItem(item);
        }
    }

    testfs::TempDir dir;
    std::string indexPath;
    std::string dataPath;
    // Owned by the fixture: loaded in SetUp and freed in TearDown. Tests pass it to the loader as
    // const and must not unload it.
    DatIndex *index = nullptr;
    std::vector<uint8_t> before;
    // Lives as long as the fixture and collects message boxes in loadertest::boxes(), where tests
    // read or clear them.
    loadertest::BoxCapture capture;
};

TEST_P(ItemLoader, OtherCodesComeBackAsStoredInTheReadBlock) {
    const std::vector<Item> items = sampleItems();
    for (std::size_t i = 0; i < std::size(kStoredCodes); ++i) {
        SCOPED_TRACE(kStoredCodes[i].name);
        const std::vector<uint8_t> &stored = items[i].stored;
        loadBothWays(kStoredCodes[i].name, [&](void *item, bool given) {
            // Must be fatal: were the block shorter than expected, the byte comparison below would
            // read past its end.
            ASSERT_EQ(stored.size(), blockSize(item));
            EXPECT_EQ(stored, bytesOf(item, stored.size()));
            // One block of packedSize: the one the data was read into, handed over.
            const auto &req = testmem::requests();
            // With a DatIndex the data block is the only request. Without one, the table read from
            // the index file is requested first, so the data block is the last entry either way.
            ASSERT_EQ(given ? 1u : 2u, req.size());
            EXPECT_EQ(stored.size(), req.back().size);
            for (const auto &r : req)
                EXPECT_EQ(66u, r.flags);
        });
    }
    // An item of no bytes is still a success: the helper demands a non-null pointer, here to a
    // block of size 0, so callers can tell it from a failed load.
    loadBothWays("empty.txt", [](void *item, bool) { EXPECT_EQ(0u, blockSize(item)); });
    EXPECT_TRUE(loadertest::boxes().empty());
}

TEST_P(ItemLoader, NamesMatchWithoutRegardToCase) {
    for (const char *name : {"PLAIN.TXT", "Plain.Txt", "speech.adp"}) {
        SCOPED_TRACE(name);
        DatEntry info = untouchedInfo();
        // The index path may be null here because the DatIndex already supplies the entry.
        void *item = datLoadItem(nullptr, dataPath.c_str(), name, index, &info);
        ASSERT_NE(nullptr, item);
        // A successful load reports offset 0 whatever the entry's place in the data file. The
        // items lie at different places, yet all three lookups expect 0.
        EXPECT_EQ(0, info.offset);
        datUnloadItem(item);
    }
}

TEST_P(ItemLoader, AdpcmComesBackAsDecodedSamples) {
    const std::vector<uint8_t> stream = adpcmStream();
    uint32_t count = 0;
    // The expected samples come from calling the decoder directly on the same bytes, so this test
    // shows that the loader passes the right input and sizes, not that the decoding itself is
    // correct.
    void *reference = adpcmDecode(stream.data(), uint32_t(stream.size()), kAdpcmUnpacked, &count);
    ASSERT_NE(nullptr, reference);
    ASSERT_EQ(kAdpcmUnpacked, count);
    const std::vector<uint8_t> want = bytesOf(reference, kAdpcmUnpacked);
    datUnloadItem(reference);
    loadBothWays("speech.adp", [&](void *item, bool given) {
        // The decoder's block is 4008 bytes larger than the samples asked for, here 4794 + 4008 =
        // 8802. Only the first 4794 bytes are compared.
        EXPECT_EQ(kAdpcmUnpacked + 4008, blockSize(item));
        EXPECT_EQ(want, bytesOf(item, kAdpcmUnpacked));
        const auto &req = testmem::requests();
        ASSERT_EQ(given ? 2u : 3u, req.size()); // [table,] stored bytes, samples
        // Counted from the end, because the table's request shifts the positions: the stored bytes
        // are request 0 of 2 with a DatIndex and request 1 of 3 without. Their size is 1216, tail
        // included.
        EXPECT_EQ(stream.size(), req[req.size() - 2].size);
    });
}

#ifdef DATLIB_HAVE_STORM
TEST_P(ItemLoader, PkzipComesBackExpanded) {
    const std::vector<uint8_t> text = sampleText(5000);
    loadBothWays("packed.txt", [&](void *item, bool) {
        // The expansion block has 32 bytes beyond the unpacked size, 5032 in all. Only the 5000
        // bytes of text have a defined value to compare with.
        EXPECT_EQ(5000u + 32, blockSize(item));
        EXPECT_EQ(text, bytesOf(item, text.size()));
    });
    EXPECT_TRUE(loadertest::boxes().empty());
}
#endif

TEST_P(ItemLoader, PassedIndexIsUsedAndTheIndexFileNotOpened) {
    // Held open unshared, the index file cannot be opened by the call.
    DatFileHandle held =
        datOpenFile(indexPath.c_str(), datlib::kGenericRead, datlib::kOpenExisting);
    ASSERT_NE(datlib::kInvalidFileHandle, held);
    DatEntry info = untouchedInfo();
    // With one file for both, the held handle would also keep the call from opening its data, so
    // this half makes sense only for the two-file layout.
    if (!GetParam().oneFile) {
        // None of these index paths may matter once a DatIndex is given, not even the last, which
        // names the file held open.
        for (const char *path :
             {static_cast<const char *>(nullptr), "", "missing.idx", indexPath.c_str()}) {
            void *item = datLoadItem(path, dataPath.c_str(), "plain.txt", index, &info);
            EXPECT_NE(nullptr, item) << (path ? path : "(null)");
            datUnloadItem(item);
        }
    }
    // The counterpart: without a DatIndex the call has to open the held file and must fail. This
    // also proves that the handle really blocks an open, without which the loop above would show
    // nothing.
    info = untouchedInfo();
    EXPECT_EQ(nullptr,
              datLoadItem(indexPath.c_str(), dataPath.c_str(), "plain.txt", nullptr, &info));
    EXPECT_TRUE(isUntouched(info));
    datlib::platFileClose(held);
}

// One argument list for datLoadItem. The "@" marks stand in because the real paths are known only
// once the fixture has made its directory.
struct Args {
    const char *label;
    const char *indexPath; // "@" is the archive's index file
    const char *dataPath;  // "@" is the archive's data file
    const char *name;
    bool withIndex;
    bool withInfo;
};

// Each row breaks one requirement; the item exists.
const Args kMissingArgs[] = {
    {"NoIndexNorPath", nullptr, "@", "plain.txt", false, true},
    {"NoDataPath", "@", nullptr, "plain.txt", true, true},
    {"EmptyDataPath", "@", "", "plain.txt", true, true},
    {"NoName", "@", "@", nullptr, true, true},
    {"NoInfo", "@", "@", "plain.txt", true, false},
    {"NoInfoFromFile", "@", "@", "plain.txt", false, false},
    {"EmptyIndexPathFailsAtOpen", "", "@", "plain.txt", false, true},
};

TEST_P(ItemLoader, MissingArgumentsGiveNullWithNothingDone) {
    for (const Args &a : kMissingArgs) {
        SCOPED_TRACE(a.label);
        // The null test must come first, as a std::string cannot be built from a null pointer. The
        // path is taken by reference, so the returned pointer belongs to the fixture's string and
        // stays valid through the call.
        auto pick = [](const char *arg, const std::string &path) {
            return arg != nullptr && std::string(arg) == "@" ? path.c_str() : arg;
        };
        DatEntry info = untouchedInfo();
        testmem::reset();
        EXPECT_EQ(nullptr,
                  datLoadItem(pick(a.indexPath, indexPath), pick(a.dataPath, dataPath), a.name,
                              a.withIndex ? index : nullptr, a.withInfo ? &info : nullptr));
        // Not even the temporary table may be requested, which also holds for the row whose empty
        // index path gets as far as the open.
        EXPECT_TRUE(testmem::requests().empty());
        EXPECT_TRUE(isUntouched(info));
    }
}

// Runs each failure through both lookups. The overlong name begins with the existing "plain.txt",
// so a match on leading characters alone would wrongly find that item.
TEST_P(ItemLoader, FailedCallsLeaveTheRecordAlone) {
    const std::string missing = dir.path("missing");
    struct Failure {
        const char *label;
        std::string indexPath, dataPath, name;
    } const failures[] = {
        {"UnknownName", indexPath, dataPath, "nothing.here"},
        {"NameLongerThanField", indexPath, dataPath, "plain.txt" + std::string(70, 'x')},
        {"MissingIndexFile", missing, dataPath, "plain.txt"},
        {"MissingDataFile", indexPath, missing, "plain.txt"},
    };
    for (const Failure &f : failures) {
        for (const DatIndex *given :
             {static_cast<const DatIndex *>(nullptr), static_cast<const DatIndex *>(index)}) {
            // With a DatIndex the index path is not used, so a missing index file is no failure
            // there and the load would succeed.
            if (given != nullptr && f.indexPath == missing) continue;
            SCOPED_TRACE(std::string(f.label) + (given ? " with DatIndex" : " from file"));
            DatEntry info = untouchedInfo();
            EXPECT_EQ(nullptr, datLoadItem(f.indexPath.c_str(), f.dataPath.c_str(), f.name.c_str(),
                                           given, &info));
            EXPECT_TRUE(isUntouched(info));
            EXPECT_EQ(2, testmem::live()) << "only the DatIndex stays"; // handle + table
            expectClosed({indexPath, dataPath});
        }
    }
}

/* Every allocation of every codec's road fails once in turn. */
TEST_P(ItemLoader, AllocationFailureAnywhereGivesNullAndLeavesNothing) {
    std::vector<const char *> names = {"plain.txt", "mystery.bin", "speech.adp", "empty.txt"};
#ifdef DATLIB_HAVE_STORM
    names.push_back("packed.txt");
#endif
    for (const char *name : names) {
        const bool pkzip = std::string(name) == "packed.txt";
        for (const DatIndex *given :
             {static_cast<const DatIndex *>(nullptr), static_cast<const DatIndex *>(index)}) {
            // Allocations are counted from 1. With a DatIndex number 1 is the stored bytes;
            // without one, number 1 is the table and number 2 the stored bytes. Higher numbers
            // belong to the codec.
            SCOPED_TRACE(std::string(name) + (given ? " with DatIndex" : " from file"));
            // The call's own allocations: [the temporary table,] the stored bytes.
            const unsigned own = given ? 1 : 2;
            // Declared outside the lambdas so that all three share it. Each attempt refills it
            // with the pattern, so the checks see only what that attempt wrote.
            DatEntry info;
            // The first lambda makes one attempt, the second judges an attempt whose allocation n
            // failed, and the third judges the attempt that succeeds.
            const std::size_t made = loadertest::sweepAllocations(
                [&] {
                    info = untouchedInfo();
                    loadertest::boxes().clear();
                    return datLoadItem(indexPath.c_str(), dataPath.c_str(), name, given, &info);
                },
                [&](unsigned n, void *item) {
                    EXPECT_EQ(nullptr, item);
                    datUnloadItem(item);
                    EXPECT_TRUE(isUntouched(info));
                    expectClosed({indexPath, dataPath});
                    using loadertest::Box;
                    // Only PKZIP expansion reports running out of memory in a box. For
                    // "packed.txt" with a DatIndex, failure 1 is silent and failure 2 shows it;
                    // ADPCM stays silent throughout.
                    const std::vector<Box> want = pkzip && n > own
                                                      ? std::vector<Box>{loadertest::kAllocationBox}
                                                      : std::vector<Box>{};
                    EXPECT_EQ(want, loadertest::boxes());
                },
                [&](void *item) {
                    EXPECT_NE(nullptr, item);
                    expectInfoIs(info, loadertest::storedEntry(indexPath, name));
                    datUnloadItem(item);
                });
            // Guards the sweep itself: if it had covered fewer allocations than the loader is
            // known to make, the failure checks would have passed without testing them.
            EXPECT_GE(made, own);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Archive, ItemLoader, ::testing::ValuesIn(kLayouts),
                         [](const auto &i) { return std::string(i.param.label); });

#ifdef DATLIB_HAVE_STORM
/* "PKZP" items whose expansion goes wrong: the adapter's box, and still a block. */
TEST(PkzipItem, ExpansionTroubleShowsTheBoxAndStillSucceeds) {
    const std::vector<uint8_t> text = sampleText(3000);
    const std::vector<uint8_t> stream = stormpeer::implodeBuffer(text, 1, 1024);
    // Checks first that the untouched stream expands to the text, so a later difference can be put
    // down to the change made in that case.
    ASSERT_EQ(text, stormpeer::explodeBuffer(stream));
    auto with = [&](std::size_t at, uint8_t value) {
        std::vector<uint8_t> s = stream;
        s[at] = value;
        return s;
    };
    // An empty box text means that no box is expected. In "mismatch" the stream yields 3000 bytes
    // but the entry says 2990; the block of 2990 + 32 = 3022 still holds them all, so only the
    // size differs.
    struct Case {
        const char *name;
        std::vector<uint8_t> stored;
        uint32_t unpackedSize;
        loadertest::Box box;
    } const cases[] = {
        {"exact", stream, 3000, {}},
        {"mismatch", stream, 2990, {"Explode size mismatch", "Oops", 0}},
        {"dictionary", with(1, 7), 3000, {"Explode invalid Dictionary size", "Uh-Oh!", 0}},
        {"mode", with(0, 2), 3000, {"Explode invalid Mode", "Uh-Oh!", 0}},
        {"bad", {stream.begin(), stream.begin() + 4}, 3000, {"Explode bad data", "Uh-Oh!", 0}},
        {"abort",
         {stream.begin(), stream.begin() + stream.size() / 2},
         3000,
         {"Explode abort", "Uh-Oh!", 0}},
    };
    testfs::TempDir dir;
    std::vector<Item> items;
    for (const Case &c : cases)
        items.push_back({c.name, datlib::kCodecPkzip, c.stored, c.unpackedSize});
    const std::string idx = dir.path("p.idx"), dat = dir.path("p.dat");
    ASSERT_TRUE(testarchive::writeArchive(idx, dat, items));
    loadertest::BoxCapture capture;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Boxes gather across loads, so without this a case would also see the box of the case
        // before it.
        loadertest::boxes().clear();
        DatEntry info = untouchedInfo();
        void *item = datLoadItem(idx.c_str(), dat.c_str(), c.name, nullptr, &info);
        ASSERT_NE(nullptr, item);
        EXPECT_EQ(c.unpackedSize + 32, blockSize(item));
        // The block holds what the peer decodes from the same bytes, up to the block's end.
        std::vector<uint8_t> expanded = stormpeer::explodeBuffer(c.stored);
        // Limits the comparison to what the block can hold, so that bytesOf never reads beyond it.
        // A damaged stream may also expand to less, and then only that many bytes are compared.
        if (expanded.size() > c.unpackedSize + 32) expanded.resize(c.unpackedSize + 32);
        EXPECT_EQ(expanded, bytesOf(item, expanded.size()));
        const std::vector<loadertest::Box> want =
            c.box.text.empty() ? std::vector<loadertest::Box>{} : std::vector{c.box};
        EXPECT_EQ(want, loadertest::boxes());
        // The record is filled in as for a clean load, so the box is the only sign of trouble that
        // this call gives.
        expectInfoIs(info, loadertest::storedEntry(idx, c.name));
        datUnloadItem(item);
        expectClosed({idx, dat});
    }
    EXPECT_EQ(0, testmem::live());
}
#endif

/* Entries whose stored bytes the data file holds only in part, or not at all. */
class ShortData : public ::testing::Test {
  protected:
    void SetUp() override {
        testmem::reset();
        data = dir.write("short.dat", std::vector<uint8_t>(content.begin(), content.end()));
        using testarchive::makeEntry;
        std::vector<DatEntry> entries = {
            makeEntry("whole", datlib::kCodecStored, 2, 10, 10),
            makeEntry("empty", datlib::kCodecStored, 2, 0, 0),
            makeEntry("straddle", datlib::kCodecStored, 90, 30, 30),
            makeEntry("at.end", datlib::kCodecMp3, 100, 8, 8),
            makeEntry("beyond", datlib::kCodecStored, 5000, 16, 16),
            makeEntry("negative", datlib::kCodecStored, -1, 8, 8),
            makeEntry("most.negative", datlib::kCodecStored, INT32_MIN, 8, 8),
            makeEntry("sound.beyond", datlib::kCodecAdpcm, 5000, 64, 40),
        };
        testarchive::sortEntries(entries);
        index = dir.write("short.idx", testarchive::indexImage(entries));
    }
    void TearDown() override { EXPECT_EQ(0, testmem::live()) << "blocks left allocated"; }

    // Passes no DatIndex, so each load allocates a temporary table first; the request counts in
    // these tests include it. The data path is a parameter so that a test can put something else
    // in place of the file.
    void *load(const char *name, DatEntry *info, const std::string &dataPath) {
        return datLoadItem(index.c_str(), dataPath.c_str(), name, nullptr, info);
    }

    // The bytes run from 1 to 100 with no zero among them, so a byte read from the file cannot be
    // mistaken for one filled with zero.
    const std::vector<uint8_t> content = loadertestContent();
    static std::vector<uint8_t> loadertestContent() {
        std::vector<uint8_t> c(100);
        for (std::size_t i = 0; i < c.size(); ++i)
            c[i] = uint8_t(i + 1);
        return c;
    }
    testfs::TempDir dir;
    std::string data, index;
};

TEST_F(ShortData, BytesTheFileDoesNotHoldAreZero) {
    struct Want {
        const char *name;
        std::size_t fromFile; // leading bytes read from the file, from the entry's offset
        std::size_t size;
        std::size_t offset;
    } const wants[] = {{"whole", 10, 10, 2},
                       {"straddle", 10, 30, 90},
                       {"at.end", 0, 8, 100},
                       {"beyond", 0, 16, 5000}};
    for (const Want &w : wants) {
        SCOPED_TRACE(w.name);
        DatEntry info = untouchedInfo();
        void *item = load(w.name, &info, data);
        ASSERT_NE(nullptr, item);
        ASSERT_EQ(w.size, blockSize(item));
        // Starts as all zeros and takes only the leading bytes from the content. "straddle"
        // becomes 91 to 100 followed by 20 zeros; for "beyond" the loop does not run, so content
        // is never indexed at 5000.
        std::vector<uint8_t> want(w.size, 0);
        for (std::size_t i = 0; i < w.fromFile; ++i)
            want[i] = content[w.offset + i];
        EXPECT_EQ(want, bytesOf(item, w.size));
        EXPECT_EQ(0, info.offset);
        datUnloadItem(item);
        expectClosed({index, data});
    }
}

TEST_F(ShortData, OnlyARegularFileServesAsTheDataFile) {
    // Not a block of zeros: what is not a regular file gives null, an empty
    // item (whose read asks for nothing) included.
    struct Refused {
        std::string path;
        std::size_t requests; // allocations the call makes and frees again
    };
#if defined(_WIN32)
    std::vector<Refused> refused = {{dir.path(""), 1}}; // the table alone: the open refuses
#else
    // The table, and the block that the short read gives back.
    std::vector<Refused> refused = {{dir.path(""), 2}, {dir.path("fifo"), 2}, {"/dev/null", 2}};
    // The fifo must exist before the loop and is taken from position 1 of the list, so the order
    // there matters. Nothing opens its other end, so a load that waited for a writer would hang
    // here.
    ASSERT_EQ(0, mkfifo(refused[1].path.c_str(), 0600));
#endif
    for (const Refused &r : refused) {
        for (const char *name : {"whole", "empty"}) {
            SCOPED_TRACE(r.path + " " + name);
            DatEntry info = untouchedInfo();
            // Comparing the number of open descriptors before and after also catches a handle left
            // open on the refused path, which the expectClosed call below does not name.
            const int descriptors = loadertest::openDescriptors();
            const testmem::LeakCheck leaks;
            testmem::reset();
            EXPECT_EQ(nullptr, load(name, &info, r.path));
            EXPECT_TRUE(isUntouched(info));
            EXPECT_EQ(r.requests, testmem::requests().size());
            EXPECT_EQ(0, leaks.leaked());
            EXPECT_EQ(descriptors, loadertest::openDescriptors());
            expectClosed({index});
        }
    }
}

TEST_F(ShortData, NegativeOffsetIsRefusedBeforeAnyAllocation) {
    // INT32_MIN is tried apart from -1 because it has no positive counterpart in 32 bits, so a
    // check that negated the offset would go wrong on it alone.
    for (const char *name : {"negative", "most.negative"}) {
        SCOPED_TRACE(name);
        DatEntry info = untouchedInfo();
        testmem::reset();
        EXPECT_EQ(nullptr, load(name, &info, data));
        EXPECT_TRUE(isUntouched(info));
        ASSERT_EQ(1u, testmem::requests().size()); // the temporary table alone
        expectClosed({index, data});
    }
    // The reading function is called directly with the same entry to show that it refuses a
    // negative offset by itself, and a null entry as well.
    const DatEntry negative = loadertest::storedEntry(index, "negative");
    EXPECT_EQ(nullptr, datReadItemData(data.c_str(), &negative));
    EXPECT_EQ(nullptr, datReadItemData(data.c_str(), nullptr));
}

TEST_F(ShortData, AdpcmBeyondTheFileDecodesZeroBytes) {
    // 40 stored bytes, all zero: 24 code bytes decoded, the rest of the samples unwritten.
    DatEntry info = untouchedInfo();
    void *item = load("sound.beyond", &info, data);
    ASSERT_NE(nullptr, item);
    EXPECT_EQ(64u + 4008, blockSize(item));
    const std::vector<uint8_t> zeros(40, 0);
    uint32_t count = 0;
    void *reference = adpcmDecode(zeros.data(), 40, 64, &count);
    ASSERT_NE(nullptr, reference);
    // Compares the whole block of 4072 bytes, not just the 64 asked for, so both calls must leave
    // the same values in the part the decoder does not write.
    EXPECT_EQ(bytesOf(reference, 64 + 4008), bytesOf(item, 64 + 4008));
    datUnloadItem(reference);
    datUnloadItem(item);
}

// Other tests depend on this: they pass the result of a load to datUnloadItem even where it may be
// null.
TEST(UnloadItem, NullIsIgnored) {
    testmem::reset();
    datUnloadItem(nullptr);
    EXPECT_EQ(0u, testmem::frees());
}

} // namespace
