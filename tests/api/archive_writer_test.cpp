// archive_writer_test.cpp - ArchiveWriter: round trips, refusals, updates, interrupted commits

#include "api/archive_access.h"
#include "datlib/archive.hpp"
#include "platform/archive_file.h"
#include "support/archive_image.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

using datlib::Archive;
using datlib::ArchiveWriter;
using datlib::ErrorKind;
using testdata::Bytes;
namespace fs = std::filesystem;

// Makes repeatable, compressible text by walking the 49-character sentence from index seed in
// steps of seed % 3 + 1. Seed 1 starts at index 1 and steps by 2, giving 't', 'm' and so on. Each
// step size, 1, 2 or 3, shares no factor with 49, so the output repeats after 49 bytes and visits
// the whole sentence. Tests recompute the same call to get the expected bytes, so changing the
// formula changes both sides together.
Bytes words(std::size_t n, uint8_t seed) {
    static const char kText[] = "items are found by name and handed over decoded. ";
    Bytes out(n);
    // The divisor is sizeof kText - 1 so that the terminating NUL never enters the output.
    for (std::size_t i = 0; i < n; ++i)
        out[i] = uint8_t(kText[(i * (seed % 3 + 1) + seed) % (sizeof kText - 1)]);
    return out;
}

/* One item of a test archive: how it is added and what read() must give back. */
struct Plan {
    // Doubles as the lookup key in expectHolds(), so a test that renames an item must change it
    // here too.
    std::string name;
    datlib::EncodeOptions options; // used when 'stored' is empty
    Bytes plain;
    datlib::EncodedItem stored; // an already encoded item (any code)
    // The codec that the index entry must show. For Method::Auto it also pins the choice made by
    // the encoder: Pkzip for the repetitive text, stored for the random noise.
    uint32_t wantCodec;
};

// Builds options for one method. The literal mode and dictionary size are set whatever the method
// is, so the calls that name only a method pass -1 and 0 on.
datlib::EncodeOptions method(datlib::Method m, int mode = -1, uint32_t dict = 0) {
    datlib::EncodeOptions o;
    o.method = m;
    o.pkzp.literalMode = mode;
    o.pkzp.dictionarySize = dict;
    return o;
}

// Gives 14 plans: nine encoded by the writer, then five handed over already encoded. They cover
// empty items under two methods, names with a backslash, and a name with a byte above 0x7F. Tests
// call this again instead of keeping a copy, which works because the inputs are built from fixed
// seeds.
std::vector<Plan> everyCodec() {
    std::vector<Plan> plans = {
        {"readme.txt", method(datlib::Method::Store), words(300, 1), {}, datlib::kCodecStored},
        {"docs\\mode0.pkz",
         method(datlib::Method::Pkzp, 0, 1024),
         words(5000, 2),
         {},
         datlib::kCodecPkzip},
        {"docs\\mode1.pkz",
         method(datlib::Method::Pkzp, 1, 4096),
         words(5000, 3),
         {},
         datlib::kCodecPkzip},
        {"docs\\auto.txt", method(datlib::Method::Auto), words(4000, 4), {}, datlib::kCodecPkzip},
        {"noise.bin",
         method(datlib::Method::Auto),
         testdata::randomBytes(999, 5),
         {},
         datlib::kCodecStored},
        {"sound\\tone.adp",
         method(datlib::Method::Adpcm),
         testdata::pcmSawtooth(5000, 331),
         {},
         datlib::kCodecAdpcm},
        {"empty", method(datlib::Method::Store), {}, {}, datlib::kCodecStored},
        {"empty.pkzp", method(datlib::Method::Pkzp), {}, {}, datlib::kCodecPkzip},
        {"Caf\xE9.txt", method(datlib::Method::Store), words(10, 6), {}, datlib::kCodecStored},
    };
    // These codes go in through addEncoded(), and expected() wants the same 77 bytes back from
    // read(), so no decoding may happen for them.
    for (uint32_t code : {datlib::kCodecLzss, datlib::kCodecImaAdpcm, datlib::kCodecMp3,
                          datlib::kCodecQtpv, datlib::codecWord("ZZZZ")}) {
        Plan p;
        p.name = "raw\\" + std::to_string(code);
        // The unpacked size of 1234 deliberately disagrees with the 77 stored bytes: an item
        // passed through as it is must not be cut or padded to the size it claims.
        p.stored = {code, words(77, uint8_t(code)), 1234};
        p.wantCodec = code;
        plans.push_back(p);
    }
    // The order is the order of adding, not the order of the table. The writer has to sort, which
    // expectHolds() checks.
    return plans;
}

/* What read() gives for a plan: the plain bytes, ADPCM as the decoder gives them, or the stored. */
Bytes expected(const Plan &p) {
    // A filled 'stored' wins over 'plain', the same choice that addAll() makes when it picks
    // addEncoded(). The two must stay in step.
    if (!p.stored.stored.empty()) return p.stored.stored;
    // ADPCM loses detail, so the plain samples cannot be compared. Encoding and decoding here with
    // the library's own codec gives what read() should return, which checks the path through the
    // archive and not the quality of the codec.
    if (p.wantCodec == datlib::kCodecAdpcm) {
        datlib::EncodedItem item = datlib::adpcm::encode(p.plain);
        return *datlib::adpcm::decode(item.stored, item.unpackedSize);
    }
    return p.plain;
}

// Returns void because the ASSERT macros need it. A failed ASSERT here leaves only this function:
// the test is marked as failed, but the caller goes on to its next line.
void addAll(ArchiveWriter &w, const std::vector<Plan> &plans) {
    for (const Plan &p : plans) {
        datlib::Status s = p.stored.stored.empty() ? w.add(p.name, p.plain, p.options)
                                                   : w.addEncoded(p.name, p.stored);
        ASSERT_TRUE(s.ok()) << s.error().message();
    }
}

// Opens the archive anew and checks it against the plans in both directions: the equal count rules
// out extra items, and the lookups rule out missing ones. Tests that change an archive edit their
// plan list first and then call this.
void expectHolds(const std::string &idx, const std::string &dat, const std::vector<Plan> &plans) {
    auto archive = Archive::open(testfs::fsPath(idx), testfs::fsPath(dat));
    ASSERT_TRUE(archive.ok()) << archive.error().message();
    // Fatal, since a different number of entries would make the item checks below misleading.
    ASSERT_EQ(plans.size(), archive->entries().size());
    for (const Plan &p : plans) {
        SCOPED_TRACE(p.name);
        auto entry = archive->find(p.name);
        ASSERT_NE(nullptr, entry);
        EXPECT_EQ(p.wantCodec, entry->codec);
        auto bytes = archive->read(*entry);
        ASSERT_TRUE(bytes.ok()) << bytes.error().message();
        EXPECT_EQ(expected(p), *bytes);
    }
    // The table is sorted as the library's lookup needs: each name sorts after the one before.
    auto entries = archive->entries();
    // Starts at 1 because each step looks back at i - 1. The strict comparison also rejects two
    // names that are equal under the library's ordering, such as two that differ only in letter
    // case.
    for (std::size_t i = 1; i < entries.size(); ++i)
        EXPECT_LT(datlib::compareNames(entries[i - 1].name, entries[i].name), 0);
}

// Parameter for WriterRoundTrip: with 'single' set, the tests give the same path for index and
// data.
struct Form {
    const char *label;
    bool single;
};

// Holds no state of its own. Each test makes its own TempDir, so the two forms cannot meet in one
// directory.
class WriterRoundTrip : public ::testing::TestWithParam<Form> {};

// Writes the same plans into two sibling directories and compares the resulting files byte for
// byte. Anything that varies between runs, such as a time, a path or an uninitialised byte written
// to the file, would show as a difference between images[0] and images[1].
TEST_P(WriterRoundTrip, EveryCodecReadsBackAndTheOutputIsTheSameEachTime) {
    const bool single = GetParam().single;
    testfs::TempDir dir;
    const std::vector<Plan> plans = everyCodec();
    std::vector<Bytes> images;
    for (const char *sub : {"a", "b"}) {
        fs::create_directory(dir.path(sub));
        const std::string idx = dir.path(std::string(sub) + "/game.idx");
        const std::string dat = single ? idx : dir.path(std::string(sub) + "/game.dat");
        auto w = ArchiveWriter::create(testfs::fsPath(idx), testfs::fsPath(dat));
        ASSERT_TRUE(w.ok());
        addAll(*w, plans);
        ASSERT_TRUE(w->commit().ok());
        expectHolds(idx, single ? "" : dat, plans);
        Bytes image = testdata::readFile(idx);
        // For two files the data is put behind the index so that one comparison covers both. In
        // the one-file form the index path already holds everything.
        if (!single) {
            const Bytes data = testdata::readFile(dat);
            image.insert(image.end(), data.begin(), data.end());
        }
        images.push_back(image);
        // The directory is fresh, so its count is exactly the archive's own files: one or two.
        EXPECT_EQ(single ? 1 : 2,
                  std::distance(fs::directory_iterator(dir.path(sub)), fs::directory_iterator()))
            << "temporary files left behind";
    }
    EXPECT_EQ(images[0], images[1]);
}

// Mixes removal, rename, a rename that changes only letter case, and an addition in one commit. It
// then checks that an untouched item keeps its stored bytes and, with two files, that the old
// index still works on the new data file.
TEST_P(WriterRoundTrip, UpdateKeepsOldItemsAsStored) {
    const bool single = GetParam().single;
    testfs::TempDir dir;
    const std::string idx = dir.path("game.idx");
    const std::string dat = single ? idx : dir.path("game.dat");
    std::vector<Plan> plans = everyCodec();
    {
        auto w = ArchiveWriter::create(testfs::fsPath(idx), testfs::fsPath(dat));
        addAll(*w, plans);
        ASSERT_TRUE(w->commit().ok());
    }
    // Taken before the update, because the commit replaces the index that it is compared through
    // later.
    const Bytes oldIndex = testdata::readFile(idx);
    auto archive = Archive::open(testfs::fsPath(idx));
    ASSERT_TRUE(archive.ok());
    // Read now, as the archive is moved into the writer on the next line and must not be used
    // afterwards.
    const Bytes oldStored = *archive->readStored(*archive->find("docs\\mode1.pkz"));
    auto w = ArchiveWriter::update(std::move(*archive));
    ASSERT_TRUE(w.ok()) << w.error().message();
    ASSERT_TRUE(w->remove("noise.bin").ok());
    ASSERT_TRUE(w->rename("readme.txt", "docs\\ReadMe.txt").ok());
    ASSERT_TRUE(w->rename("empty", "EMPTY").ok()) << "a new letter case of the same name";
    Plan added{
        "new\\more.txt", method(datlib::Method::Auto), words(3000, 9), {}, datlib::kCodecPkzip};
    ASSERT_TRUE(w->add(added.name, added.plain, added.options).ok());
    ASSERT_TRUE(w->commit().ok());

    // Apply the same edits to the plans: 14 less one removed and one added leaves 14. The renamed
    // plans keep their content, so expectHolds() also proves that a rename carries the bytes
    // along.
    std::erase_if(plans, [](const Plan &p) { return p.name == "noise.bin"; });
    for (Plan &p : plans) {
        if (p.name == "readme.txt") p.name = "docs\\ReadMe.txt";
        if (p.name == "empty") p.name = "EMPTY";
    }
    plans.push_back(added);
    expectHolds(idx, "", plans);
    auto after = Archive::open(testfs::fsPath(idx));
    EXPECT_EQ(oldStored, *after->readStored(*after->find("docs\\mode1.pkz")));
    // Only the two-file form can be checked this way, since in one file the index and the data are
    // replaced together. The old index is written under another name, so the data path has to be
    // given explicitly, and the item is looked up by the name it had before the rename.
    if (!single) {
        // New items went behind the old ones: the old index still reads the new data file.
        const std::string oldIdx = dir.write("old.idx", oldIndex);
        after = Archive::open(testfs::fsPath(oldIdx), testfs::fsPath(dat));
        ASSERT_TRUE(after.ok());
        EXPECT_EQ(words(300, 1), *after->read(*after->find("readme.txt")));
    }
}

// The label becomes part of the test name, so it must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Forms, WriterRoundTrip,
                         ::testing::Values(Form{"TwoFiles", false}, Form{"OneFile", true}),
                         [](const auto &param) { return std::string(param.param.label); });

/*
 * An addition to a two-file archive writes the new items behind the old data
 * in the data file itself, and the index: no copy of the old data, and the
 * same file, so that a reader of the old index still finds every item.
 */
TEST(Writer, AddingToTwoFilesAppendsToTheDataFileItself) {
    testfs::TempDir dir;
    const std::string idx = dir.path("game.idx"), dat = dir.path("game.dat");
    {
        auto w = ArchiveWriter::create(testfs::fsPath(idx), testfs::fsPath(dat));
        addAll(*w, everyCodec());
        ASSERT_TRUE(w->commit().ok());
    }
    const Bytes oldIndex = testdata::readFile(idx);
    // Kept whole, because the test later requires these bytes to be an unchanged prefix of the new
    // data file.
    const Bytes oldData = testdata::readFile(dat);
    // A second name for the data file tells whether it is the same file afterwards.
    const std::string link = dir.path("link.dat");
    // A hard link stays with the file it was made for. If the commit renamed a new file into
    // place, the link would still show the old bytes and the comparison with dat would fail.
    fs::create_hard_link(dat, link);

    auto w = ArchiveWriter::update(std::move(*Archive::open(testfs::fsPath(idx))));
    ASSERT_TRUE(w.ok());
    // A write that fails part way leaves nothing in the place of the item after it.
    datlib::WriterAccess::setFaults(*w, {30, -1, false});
    // The item has 100 bytes and the write limit is 30, so the write breaks off inside it. The
    // offset and size checks further down would show any of those bytes that slipped into the
    // archive.
    auto failed = w->add("lost", words(100, 4), method(datlib::Method::Store));
    ASSERT_FALSE(failed.ok());
    EXPECT_NE(std::string::npos, failed.error().message().find("lost"));
    datlib::WriterAccess::setFaults(*w, {});
    // Measured after the failed add, so that its partial write does not count.
    const uint64_t writtenBefore = datlib::WriterAccess::bytesWritten(*w);
    const datlib::EncodedItem added{datlib::kCodecStored, words(3, 8), 3};
    ASSERT_TRUE(w->addEncoded("new\\three.bytes", added).ok());
    ASSERT_TRUE(w->commit().ok());
    const uint64_t entries = everyCodec().size() + 1;
    // With 15 entries this is 6 + 32 + 1200 = 1238 bytes: three bytes written twice, then an index
    // of 32 bytes plus 80 for each entry. Copying any old data would push the figure higher.
    EXPECT_EQ(2 * 3 + 32 + 80 * entries, datlib::WriterAccess::bytesWritten(*w) - writtenBefore)
        << "only the new item (to its spool, then behind the old data) and the index are written";

    // The three are the index, the data file and the hard link made above.
    EXPECT_EQ(3, std::distance(fs::directory_iterator(dir.path("")), fs::directory_iterator()))
        << "temporary files left behind";
    const Bytes newData = testdata::readFile(link);
    EXPECT_EQ(newData, testdata::readFile(dat)) << "the data file is not replaced";
    ASSERT_EQ(oldData.size() + 3, newData.size());
    EXPECT_TRUE(std::equal(oldData.begin(), oldData.end(), newData.begin()));
    auto archive = Archive::open(testfs::fsPath(idx));
    ASSERT_TRUE(archive.ok());
    EXPECT_EQ(words(3, 8), *archive->read(*archive->find("new\\three.bytes")));
    // The new item starts exactly where the old data ended, so the failed item left no gap before
    // it.
    EXPECT_EQ(int32_t(oldData.size()), archive->find("new\\three.bytes")->offset);
    std::vector<Plan> plans = everyCodec();
    Plan three; // named, not braced: GCC 12 warns that a braced one's std::function is unset
    three.name = "new\\three.bytes";
    three.stored = added;
    three.wantCodec = datlib::kCodecStored;
    plans.push_back(three);
    expectHolds(idx, "", plans);
    // The old index must still describe a complete archive when paired with the grown data file,
    // since a reader that opened it earlier goes on using those offsets.
    expectHolds(dir.write("old.idx", oldIndex), dat, everyCodec());
}

// Compares the sum of the packed sizes with the size of the data: they match when no bytes lie
// unused. It is done once for an item dropped before the first commit and once for an item dropped
// by an update with the compact option.
TEST(Writer, CompactLeavesNoUnusedBytes) {
    testfs::TempDir dir;
    const std::string idx = dir.path("game.idx"), dat = dir.path("game.dat");
    {
        auto w = ArchiveWriter::create(testfs::fsPath(idx), testfs::fsPath(dat));
        addAll(*w, everyCodec());
        ASSERT_TRUE(w->remove("sound\\tone.adp").ok()); // leaves bytes in the spool
        ASSERT_TRUE(w->commit().ok());
    }
    // Opens the archive again on each call, so it measures what is on disk now and not what a
    // writer believes.
    auto sumOfItems = [&] {
        auto archive = Archive::open(testfs::fsPath(idx));
        uint64_t sum = 0;
        for (const datlib::Entry &e : archive->entries())
            sum += e.packedSize;
        return std::pair(sum, archive->dataSize());
    };
    auto [sum, size] = sumOfItems();
    EXPECT_EQ(sum, size) << "an item removed before the commit takes no room";

    // The option matters here: an update without it may leave the bytes of removed items in the
    // data file, and the sums would differ.
    auto w = ArchiveWriter::update(std::move(*Archive::open(testfs::fsPath(idx))),
                                   datlib::WriterOptions{true});
    ASSERT_TRUE(w->remove("docs\\mode0.pkz").ok());
    ASSERT_TRUE(w->commit().ok());
    std::tie(sum, size) = sumOfItems();
    EXPECT_EQ(sum, size);
    // The entry comes from one temporary Archive and is read through another. Both live until the
    // end of the full expression, so the pointer from find() stays valid during the read.
    EXPECT_EQ(words(5000, 3),
              *Archive::open(testfs::fsPath(idx))
                   ->read(*Archive::open(testfs::fsPath(idx))->find("docs\\mode1.pkz")));
}

// Runs each bad name through add(), addEncoded() and rename(), since a name can enter the table by
// any of the three. The writer must survive the refusals and still commit.
TEST(Writer, RefusesBadNamesWithTheName) {
    testfs::TempDir dir;
    auto w =
        ArchiveWriter::create(testfs::fsPath(dir.path("n.idx")), testfs::fsPath(dir.path("n.dat")));
    // This item is both the source of the renames and the name that README.TXT collides with.
    ASSERT_TRUE(w->add("ReadMe.txt", words(5, 1)).ok());
    struct Case {
        const char *label;
        std::string name;
        const char *says;
    };
    // The NUL case needs the explicit length of 3, or the string would end at "a". README.TXT has
    // to stay last, because its rename succeeds and changes the item that the other cases start
    // from.
    const Case cases[] = {
        {"empty", "", "empty name"},
        {"too long", std::string(64, 'x'), "64 bytes"},
        {"unassigned byte", "bad\x81name", "0x81"},
        {"NUL", std::string("a\0b", 3), "NUL"},
        {"equal under the comparison", "README.TXT", "already holds"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        // A braced list is evaluated from left to right, so both additions are tried before the
        // rename. For README.TXT they therefore still meet the item under its first spelling.
        for (const datlib::Status &s :
             {w->add(c.name, words(5, 2)), w->addEncoded(c.name, {datlib::kCodecStored, {}, 0}),
              w->rename("ReadMe.txt", c.name)}) {
            if (c.name == "README.TXT" && s.ok()) continue; // renaming to its own other case
            ASSERT_FALSE(s.ok());
            EXPECT_EQ(ErrorKind::InvalidName, s.error().kind);
            EXPECT_NE(std::string::npos, s.error().message().find(c.says)) << s.error().message();
        }
    }
    // Together with the 64-byte case above this fixes the limit from both sides.
    EXPECT_TRUE(w->add(std::string(63, 'y'), words(5, 3)).ok()) << "63 bytes fit";
    EXPECT_EQ(ErrorKind::NotFound, w->remove("nothing").error().kind);
    EXPECT_EQ(ErrorKind::NotFound, w->rename("nothing", "else").error().kind);
    ASSERT_TRUE(w->commit().ok());
    EXPECT_EQ(ErrorKind::InvalidArgument, w->commit().error().kind) << "a writer commits once";
}

// Creates an archive with one item and returns the first failure, or the result of the commit. The
// writer is destroyed on return, so a caller can start its own writer on the same paths at once.
datlib::Status writeOne(const std::string &idx, const std::string &dat, const char *name,
                        const Bytes &plain) {
    auto w = ArchiveWriter::create(testfs::fsPath(idx), testfs::fsPath(dat));
    if (!w) return std::move(w).error();
    if (datlib::Status s = w->add(name, plain); !s) return s;
    return w->commit();
}

// The file is enlarged to 50 bytes below the limit and an item of 51 bytes is offered, so the data
// would end one byte past kMaxDataSize. The refusal must come from addEncoded() itself and name
// the item, not wait for the commit.
TEST(Writer, RefusesADataFilePastTwoGigabytes) {
    testfs::TempDir dir;
    const std::string idx = dir.path("big.idx"), dat = dir.path("big.dat");
    ASSERT_TRUE(writeOne(idx, dat, "first", words(100, 1)).ok());
    fs::resize_file(dat, datlib::kMaxDataSize - 50); // sparse: costs no disk
    auto w = ArchiveWriter::update(std::move(*Archive::open(testfs::fsPath(idx))));
    ASSERT_TRUE(w.ok());
    // Refused before anything is copied: new items would go behind the old data.
    auto s = w->addEncoded("one.too.many", {datlib::kCodecStored, words(51, 3), 51});
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(ErrorKind::TooLarge, s.error().kind);
    EXPECT_NE(std::string::npos, s.error().message().find("one.too.many"));
}

// Keeps a reader open across two attempts, one that removes and one that adds. update() and the
// change itself succeed both times, and only commit() fails.
TEST(Writer, ChangesAreRefusedWhileAnArchiveOfThisProgramHoldsIt) {
    testfs::TempDir dir;
    const std::string idx = dir.path("game.idx"), dat = dir.path("game.dat");
    ASSERT_TRUE(writeOne(idx, dat, "a", words(10, 1)).ok());
    const Bytes before = testdata::readFile(dat);
    const std::string held = ": held open by this program (an Archive not yet closed)";
    // Must stay alive through the loop, as this open Archive is what the commits run into.
    auto reader = Archive::open(testfs::fsPath(idx));
    // The program may let its reader go before the commit, so each change meets it there,
    // before a byte is written to the old files.
    for (const bool adding : {false, true}) {
        // Declared inside the loop so that the first writer is gone before the second one starts.
        // Otherwise the second would be refused for a different reason, the other writer.
        auto w = ArchiveWriter::update(testfs::fsPath(idx));
        ASSERT_TRUE(w.ok()) << w.error().message();
        ASSERT_TRUE(adding ? w->add("b", words(10, 2)).ok() : w->remove("a").ok())
            << "the old files are only read until commit";
        auto s = w->commit();
        ASSERT_FALSE(s.ok());
        EXPECT_EQ(ErrorKind::Io, s.error().kind);
        // The wording depends on the change: with an item added the data file would be extended,
        // while a removal alone would replace it.
        EXPECT_EQ(dat + (adding ? ": cannot add to it" : ": cannot replace it") + held,
                  s.error().message());
    }
    EXPECT_EQ(words(10, 1), *reader->read(reader->entries()[0])) << "the reader still reads";
    EXPECT_EQ(before, testdata::readFile(dat));
    EXPECT_EQ(1u, Archive::open(testfs::fsPath(idx))->entries().size());
}

// Follows the writer's lock through its life: held from update() on, reported to a second update()
// or create() with the same message, and free after the commit even though the object 'first'
// still exists.
TEST(Writer, OneWriterAtATimeTheOthersFailBeforeAnyWork) {
    testfs::TempDir dir;
    const std::string idx = dir.path("game.idx"), dat = dir.path("game.dat");
    ASSERT_TRUE(writeOne(idx, dat, "a", words(10, 1)).ok());
    auto first = ArchiveWriter::update(testfs::fsPath(idx));
    ASSERT_TRUE(first.ok());
    const std::string busy = idx + ": cannot change it: another writer is changing it";
    // Refused by update() and create() themselves, so a second writer encodes nothing.
    auto second = ArchiveWriter::update(testfs::fsPath(idx));
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(busy, second.error().message());
    auto replace = ArchiveWriter::create(testfs::fsPath(idx), testfs::fsPath(dat));
    ASSERT_FALSE(replace.ok());
    EXPECT_EQ(busy, replace.error().message());
    // A wait that ends first fails alike, after the wait.
    datlib::WriterOptions brief;
    // The wait is only a bound on how long update() tries. The first writer keeps its lock
    // throughout, so the call has to use up the full 100 milliseconds and then fail.
    brief.wait = std::chrono::milliseconds(100);
    const auto start = std::chrono::steady_clock::now();
    second = ArchiveWriter::update(testfs::fsPath(idx), {}, brief);
    EXPECT_GE(std::chrono::steady_clock::now() - start, brief.wait);
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(busy, second.error().message());
    // The lock follows the commit's new index, and goes with it.
    ASSERT_TRUE(first->add("b", words(10, 2)).ok());
    ASSERT_TRUE(first->commit().ok());
    second = ArchiveWriter::update(testfs::fsPath(idx));
    ASSERT_TRUE(second.ok()) << second.error().message();
    // Finding "b" shows that the second writer read the index after the first commit. Working from
    // an older index would drop "b" at its own commit.
    EXPECT_NE(nullptr, second->original()->find("b")) << "opened once the lock was held";
    ASSERT_TRUE(second->remove("a").ok());
    ASSERT_TRUE(second->commit().ok());
    // original() gives the archive being updated only until the commit, so pointers taken from it
    // must not be used later.
    EXPECT_EQ(nullptr, second->original());
    EXPECT_EQ(1u, Archive::open(testfs::fsPath(idx))->entries().size());
}

// Sixteen threads each add one item to the same archive, waiting for the lock as long as needed.
// If a writer read the index before it held the lock, its commit would undo an addition made in
// between, and the final count would fall short of 17.
TEST(Writer, WritersThatWaitAllLand) {
    testfs::TempDir dir;
    const std::string idx = dir.path("game.idx"), dat = dir.path("game.dat");
    ASSERT_TRUE(writeOne(idx, dat, "a", words(10, 1)).ok());
    constexpr int kWriters = 16;
    datlib::WriterOptions waiting;
    waiting.wait = datlib::kWaitForever;
    // One slot for each thread, sized beforehand. A thread writes only its own string and the main
    // thread reads them after the joins, so no mutex is needed.
    std::vector<std::string> failures(kWriters);
    std::vector<std::thread> threads;
    for (int i = 0; i < kWriters; ++i)
        threads.emplace_back([&, i] {
            auto w = ArchiveWriter::update(testfs::fsPath(idx), {}, waiting);
            // Carries the first failure forward: a writer that did not open yields its error, and
            // the commit runs only after a successful add.
            datlib::Status s = w ? w->add("item" + std::to_string(i), words(200, uint8_t(i)))
                                 : datlib::Status(w.error());
            if (s) s = w->commit();
            if (!s) failures[i] = s.error().message();
        });
    for (auto &t : threads)
        t.join();
    for (int i = 0; i < kWriters; ++i)
        EXPECT_EQ("", failures[i]) << "writer " << i;
    auto archive = Archive::open(testfs::fsPath(idx));
    ASSERT_TRUE(archive.ok());
    // The 16 new items plus "a", which was there from the start.
    EXPECT_EQ(std::size_t(kWriters + 1), archive->entries().size());
    for (int i = 0; i < kWriters; ++i) {
        const datlib::Entry *e = archive->find("item" + std::to_string(i));
        ASSERT_NE(nullptr, e) << i;
        EXPECT_EQ(words(200, uint8_t(i)), *archive->read(*e));
    }
}

// The paths differ as text, so comparing strings would take them for two files. That must hold
// even in the first step, where the file does not exist yet when the archive is created.
TEST(Writer, TwoSpellingsOfOnePathAreOneFile) {
    testfs::TempDir dir;
    const std::string idx = dir.path("one.idx");
    const std::string other = dir.path("./one.idx");
    ASSERT_TRUE(writeOne(idx, other, "a", words(40, 1)).ok());
    auto archive = Archive::open(testfs::fsPath(idx), testfs::fsPath(other));
    ASSERT_TRUE(archive.ok());
    EXPECT_TRUE(archive->singleFile());
    auto w = ArchiveWriter::update(std::move(*archive));
    ASSERT_TRUE(w->add("b", words(50, 2)).ok());
    // Locking both spellings as separate files would make the writer block itself.
    ASSERT_TRUE(w->commit().ok()) << "the writer locks the one file once";
    archive = Archive::open(testfs::fsPath(idx));
    ASSERT_TRUE(archive.ok());
    EXPECT_EQ(words(40, 1), *archive->read(*archive->find("a")));
    EXPECT_EQ(words(50, 2), *archive->read(*archive->find("b")));
}

// Plants files named like temporaries and checks which of them update() and create() sweep. Going
// by the cases, a name must be the archive's own file name, a process number, a second number and
// .tmp, and the process must be gone.
TEST(Writer, UpdatesRemoveOnlyTheTemporariesOfDeadWriters) {
    testfs::TempDir dir;
    const std::string idx = dir.path("game.idx"), dat = dir.path("game.dat");
    ASSERT_TRUE(writeOne(idx, dat, "a", words(40, 1)).ok());
#ifdef _WIN32
    const std::string nobody = "4294967293"; // Windows numbers processes by fours
#else
    const std::string nobody = "9999999"; // above the largest number Linux gives
#endif
    const std::string self = std::to_string(datlib::platProcessId());
    const auto now = fs::file_time_type::clock::now();
    // Assumes that this test process has run for less than 48 hours, so that a file with this time
    // must predate it.
    const auto beforeThisProcess = now - std::chrono::hours(48);
    struct Case {
        std::string name;
        fs::file_time_type written;
        bool removed;
    };
    // The last three near misses lack the second number, have a letter in front of the process
    // number, or go on after .tmp. They must stay, as must the file that belongs to other.idx.
    const std::vector<Case> cases = {
        {"game.idx." + nobody + ".1.tmp", now, true},
        {"game.dat." + nobody + ".2.tmp", now, true},
        {"game.idx." + self + ".3.tmp", now, false}, // a live writer's, this process's
        // Older than this process: a dead writer whose number it was given.
        {"game.dat." + self + ".4.tmp", beforeThisProcess, true},
        {"other.idx." + nobody + ".5.tmp", now, false}, // another archive's
        {"game.idx." + nobody + ".tmp", now, false},
        {"game.idx.x" + nobody + ".6.tmp", now, false},
        {"game.idx." + nobody + ".7.tmp.keep", now, false},
    };
    for (const Case &c : cases) {
        dir.write(c.name, words(10, 2));
        // Set after writing, because writing the file gives it the current time.
        fs::last_write_time(dir.path(c.name), c.written);
    }
    // No change and no commit follow, so the sweep must have happened by the time update()
    // returns.
    auto w = ArchiveWriter::update(std::move(*Archive::open(testfs::fsPath(idx))));
    ASSERT_TRUE(w.ok());
    for (const Case &c : cases)
        EXPECT_EQ(!c.removed, fs::exists(dir.path(c.name))) << c.name;
    // A new archive beside them sweeps its own names too.
    dir.write("new.idx." + nobody + ".8.tmp", words(10, 3));
    ASSERT_TRUE(ArchiveWriter::create(testfs::fsPath(dir.path("new.idx")),
                                      testfs::fsPath(dir.path("new.idx")))
                    .ok());
    EXPECT_FALSE(fs::exists(dir.path("new.idx." + nobody + ".8.tmp")));
}

// Builds index tables by hand, as the writer would not produce such entries. Opening succeeds, and
// update() is the step that refuses, with both files left as they were.
TEST(Writer, RefusesAnIndexWhoseEntriesLieOutsideTheDataFile) {
    struct Case {
        const char *label;
        std::vector<DatEntry> outside; // beside an item that fits
        std::vector<std::string> says;
    };
    // Uses one size for both packed and unpacked, as fits an item stored as it is.
    auto stored = [](const char *name, int32_t offset, uint32_t size) {
        return testarchive::makeEntry(name, datlib::kCodecStored, offset, size, size);
    };
    // The data file has only 4 bytes, so even gone0, which covers bytes 0 to 10, passes its end.
    // All seven are outside: five are named and the other two are counted.
    std::vector<DatEntry> seven;
    for (int i = 0; i < 7; ++i)
        seven.push_back(stored(("gone" + std::to_string(i)).c_str(), 100 * i, 10));
    const Case cases[] = {
        {"one past the end",
         {stored("past.end", 2, 50)},
         {"b.idx: past.end: stored bytes 2 to 52 pass the end of the data file ", "(4 bytes)"}},
        {"one before the start", {stored("before", -8, 2)}, {"before: offset -8 lies before"}},
        {"many, the first few named",
         seven,
         {"b.idx: 7 items lie outside the data file ",
          "'gone0', 'gone1', 'gone2', 'gone3', 'gone4' and 2 more"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        testfs::TempDir dir;
        std::vector<DatEntry> table = c.outside;
        // Covers bytes 0 to 4 and so fits the file exactly. It must not be counted in the message.
        table.push_back(stored("good", 0, 4));
        // The entries were appended in any order, but lookup relies on a sorted table.
        testarchive::sortEntries(table);
        const Bytes image = testarchive::indexImage(table);
        const std::string idx = dir.write("b.idx", image);
        const std::string dat = dir.write("b.dat", words(4, 1));
        // Both ways of updating are tried, because a compacting one copies the old data and the
        // other leaves it in place. The check must come first in either.
        for (bool compact : {false, true}) {
            auto w = ArchiveWriter::update(std::move(*Archive::open(testfs::fsPath(idx))),
                                           datlib::WriterOptions{compact});
            ASSERT_FALSE(w.ok());
            EXPECT_EQ(ErrorKind::Truncated, w.error().kind);
            for (const std::string &part : c.says)
                EXPECT_NE(std::string::npos, w.error().message().find(part)) << w.error().message();
            EXPECT_NE(std::string::npos, w.error().message().find(dat)) << w.error().message();
        }
        EXPECT_EQ(image, testdata::readFile(idx));
        EXPECT_EQ(words(4, 1), testdata::readFile(dat));
    }
}

/* What an archive reads as: each entry's name, codec and stored bytes. */
std::vector<std::pair<std::string, Bytes>> contents(const std::string &idx) {
    auto archive = Archive::open(testfs::fsPath(idx));
    EXPECT_TRUE(archive.ok()) << archive.error().message();
    std::vector<std::pair<std::string, Bytes>> out;
    // Gives an empty list when the archive cannot be opened. The function returns a value, so it
    // cannot use ASSERT and must leave by itself before touching the archive.
    if (!archive) return out;
    for (const datlib::Entry &e : archive->entries()) {
        auto stored = archive->readStored(e);
        EXPECT_TRUE(stored.ok()) << stored.error().message();
        out.push_back({e.name + "/" + std::to_string(e.codec), stored.ok() ? *stored : Bytes{}});
    }
    return out;
}

// Chooses the layout and the kind of change. With 'update' unset the archive is replaced through
// create(), and 'compact' then has no effect on the writer.
struct Interrupt {
    const char *label;
    bool single;
    bool update;
    bool compact;
};

// Like WriterRoundTrip it only carries the parameter; the directory belongs to the test body.
class InterruptedCommit : public ::testing::TestWithParam<Interrupt> {};

/*
 * Writes failing after N bytes and each rename failing, with the writer
 * cleaning up and as if killed on the spot: the archive on disk reads as the
 * old one (or, once the last rename is done, as the new one), every time.
 */
TEST_P(InterruptedCommit, LeavesTheOldArchiveWhole) {
    const Interrupt &c = GetParam();
    testfs::TempDir dir;
    const std::string idx = dir.path("game.idx");
    const std::string dat = c.single ? idx : dir.path("game.dat");
    const std::vector<Plan> plans = everyCodec();
    {
        auto w = ArchiveWriter::create(testfs::fsPath(idx), testfs::fsPath(dat));
        addAll(*w, plans);
        ASSERT_TRUE(w->commit().ok());
    }
    const auto old = contents(idx);
    const std::size_t filesBefore =
        std::distance(fs::directory_iterator(dir.path("")), fs::directory_iterator());

    // The change: an item removed (on update) and one added, then the commit.
    auto change = [&](const std::string &index, const std::string &data,
                      const datlib::WriterFaults &faults, uint64_t *written) {
        auto w = c.update ? ArchiveWriter::update(std::move(*Archive::open(testfs::fsPath(index))),
                                                  datlib::WriterOptions{c.compact})
                          : ArchiveWriter::create(testfs::fsPath(index), testfs::fsPath(data));
        if (!w) return datlib::Status(std::move(w).error());
        datlib::WriterAccess::setFaults(*w, faults);
        if (c.update) {
            if (datlib::Status s = w->remove("readme.txt"); !s) return s;
        }
        if (datlib::Status s = w->add("added.txt", words(6000, 7)); !s) return s;
        datlib::Status s = w->commit();
        *written = datlib::WriterAccess::bytesWritten(*w);
        return s;
    };
    // A clean run on a copy measures the bytes that the change writes.
    uint64_t total = 0;
    {
        testfs::TempDir copy;
        fs::copy_file(idx, copy.path("game.idx"));
        if (!c.single) fs::copy_file(dat, copy.path("game.dat"));
        const std::string copyIdx = copy.path("game.idx");
        ASSERT_TRUE(change(copyIdx, c.single ? copyIdx : copy.path("game.dat"), {}, &total).ok());
        // Guards the limit total - 100 used below, which would wrap around to a huge number for a
        // smaller total and never be reached.
        ASSERT_GT(total, 200u);
    }
    std::vector<datlib::WriterFaults> faults;
    for (bool dies : {false, true}) {
        // The limits run from failing at the first byte to failing within the last 100, so that
        // breaks fall at early, middle and late points of the change.
        for (uint64_t n : {uint64_t(0), uint64_t(1), total / 7, total / 3, total / 2, total - 100})
            faults.push_back({n, -1, dies});
        // Data, then index; an addition to a two-file archive renames only its index.
        const int renames = c.single || (c.update && !c.compact) ? 1 : 2;
        // UINT64_MAX keeps the write limit out of the way, so that the numbered rename is the only
        // thing that fails. The -1 above does the reverse.
        for (int rename = 0; rename < renames; ++rename)
            faults.push_back({UINT64_MAX, rename, dies});
    }
    for (const datlib::WriterFaults &f : faults) {
        SCOPED_TRACE("limit " + std::to_string(f.writeLimit) + ", rename " +
                     std::to_string(f.failingRename) + (f.dies ? ", killed" : ", cleaned up"));
        uint64_t written = 0;
        // Read again in each round, because a killed writer may leave extra bytes at the end of
        // the data file, and the next round starts from that longer file.
        const Bytes dataBefore = testdata::readFile(dat);
        const datlib::Status s = change(idx, dat, f, &written);
        ASSERT_FALSE(s.ok()) << "the fault was not met";
        EXPECT_EQ(old, contents(idx));
        const Bytes dataAfter = testdata::readFile(dat);
        // In the other layouts the data file is replaced as a whole, and contents() already covers
        // them.
        if (!c.single && c.update && !c.compact) {
            // Appended in place: the old bytes stay; a writer that cleans up cuts off its own.
            ASSERT_GE(dataAfter.size(), dataBefore.size());
            EXPECT_TRUE(std::equal(dataBefore.begin(), dataBefore.end(), dataAfter.begin()));
            if (!f.dies) {
                EXPECT_EQ(dataBefore.size(), dataAfter.size());
            }
        }
        if (!f.dies) {
            EXPECT_EQ(filesBefore, std::size_t(std::distance(fs::directory_iterator(dir.path("")),
                                                             fs::directory_iterator())))
                << "temporary files left behind";
        }
        // A killed writer leaves its temporaries. The next update would not sweep them, since they
        // carry the number of this running process and are newer than its start, so the test
        // clears them to begin each round with the same files.
        for (const auto &entry : fs::directory_iterator(dir.path("")))
            if (entry.path().extension() == ".tmp") fs::remove(entry.path());
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, InterruptedCommit,
                         ::testing::Values(Interrupt{"UpdateTwoFiles", false, true, false},
                                           Interrupt{"UpdateOneFile", true, true, false},
                                           Interrupt{"ReplaceOneFile", true, false, false}),
                         [](const auto &param) { return std::string(param.param.label); });

} // namespace
