// archive_reader_test.cpp - Archive: opening, finding, reading, errors, locks, threads

#include "abi/loader_fixture.h"
#include "datlib/archive.hpp"
#include "format/archive.h"
#include "support/archive_image.h"
#include "support/bmp_builder.h"
#include "support/child_process.h"
#include "support/temp_dir.h"
#include "support/test_memory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

using datlib::Archive;
using datlib::datFindEntry;
using datlib::ErrorKind;
using datlib::IndexCheck;
using testarchive::Item;
using testdata::Bytes;

// Repeats the sentence, starting 'seed' characters in; the - 1 leaves out the terminating NUL.
// Different seeds give contents that can be told apart: text(10) is "an index f" and text(10, 7)
// is "x file and".
Bytes text(std::size_t n, uint8_t seed = 0) {
    static const char kWords[] = "an index file and a data file; entries sorted by name. ";
    Bytes out(n);
    for (std::size_t i = 0; i < n; ++i)
        out[i] = uint8_t(kWords[(i + seed) % (sizeof kWords - 1)]);
    return out;
}

// Takes the codec, stored bytes and unpacked size from the library's own encoder, so an item built
// here is consistent until a test damages it. The name also labels a failed encode.
Item encoded(const std::string &name, const Bytes &plain, datlib::Method method) {
    datlib::EncodeOptions options;
    options.method = method;
    auto item = datlib::encode(plain, options);
    EXPECT_TRUE(item.ok()) << name;
    return {name, item->codec, item->stored, item->unpackedSize};
}

// The table's 8 bytes are the two colours announced by clrUsed, at four bytes each.
Bytes bmp8() {
    bmptest::BmpShape shape;
    shape.bitCount = 8;
    shape.clrUsed = 2;
    shape.table = bmptest::pattern(8, 3);
    shape.bits = bmptest::pattern(8, 4);
    return bmptest::buildBmp(shape).file;
}

// With its 108-byte header this bitmap reads as an ordinary stored item, but dib() refuses it.
Bytes bmp108() {
    bmptest::BmpShape shape;
    shape.headerSize = 108;
    shape.bitCount = 24;
    shape.bits = bmptest::pattern(24, 5);
    return bmptest::buildBmp(shape).file;
}

// Builds sound and damaged items together. The "bad" ones come from one valid stream of 3000
// bytes, each with a single thing wrong, so that each fails for its own reason: a wrong unpacked
// size, one changed header byte, or too few stored bytes. BadItemsSayWhy holds the reason expected
// for each, so the two tables must be changed together.
std::vector<Item> goodItems() {
    const Bytes stream = encoded("x", text(3000), datlib::Method::Pkzp).stored;
    // Takes the first n bytes of the stream. n must not exceed its length, so the text has to
    // compress to at least the 40 bytes that "bad\huge" takes.
    auto cut = [&](std::size_t n) { return Bytes(stream.begin(), stream.begin() + n); };
    Bytes badDict = stream, badMode = stream;
    // Byte 1 of the stream is the dictionary code and byte 0 the literal mode. Each copy changes
    // just one of them, so the error can be matched to that byte.
    badDict[1] = 7;
    badMode[0] = 2;
    const Bytes sound =
        encoded("x", testdata::pcmSawtooth(3000, 977), datlib::Method::Adpcm).stored;
    return {
        {"readme.txt", datlib::kCodecStored, text(700), 700},
        {"Docs\\About.pkz", datlib::kCodecPkzip, stream, 3000},
        {"sound\\tone.adp", datlib::kCodecAdpcm, sound, 6000},
        {"art\\logo.bmp", datlib::kCodecStored, bmp8(), uint32_t(bmp8().size())},
        {"art\\wide.bmp", datlib::kCodecStored, bmp108(), uint32_t(bmp108().size())},
        {"code.lzs", datlib::kCodecLzss, text(90, 5), 400},
        {"empty", datlib::kCodecStored, {}, 0},
        {"bad\\mismatch", datlib::kCodecPkzip, stream, 2990},
        {"bad\\dictionary", datlib::kCodecPkzip, badDict, 3000},
        {"bad\\mode", datlib::kCodecPkzip, badMode, 3000},
        {"bad\\data", datlib::kCodecPkzip, cut(4), 500},
        {"bad\\abort", datlib::kCodecPkzip, cut(stream.size() / 2), 3000},
        {"bad\\huge", datlib::kCodecPkzip, cut(40), 0xFFFFFF00u},
        {"bad\\short.adp", datlib::kCodecAdpcm, Bytes(sound.begin(), sound.begin() + 100), 6000},
    };
}

// Gives each test a fresh archive of goodItems(). An Archive that is local to a test body is
// destroyed before TearDown() runs, so a block still counted there has leaked.
class ArchiveRead : public ::testing::Test {
  protected:
    void SetUp() override {
        testmem::reset();
        indexPath = dir.path("game.idx");
        dataPath = dir.path("game.dat");
        items = goodItems();
        ASSERT_TRUE(testarchive::writeArchive(indexPath, dataPath, items));
    }
    void TearDown() override { EXPECT_EQ(0, testmem::live()) << "blocks left allocated"; }

    // Passes only the index path, so every test that uses this also relies on the search that
    // finds game.dat beside game.idx. The Archive is moved out of the result, and the caller holds
    // the data file from then on.
    Archive open() {
        auto archive = Archive::open(testfs::fsPath(indexPath));
        EXPECT_TRUE(archive.ok()) << archive.error().message();
        return std::move(archive).value();
    }

    testfs::TempDir dir;
    std::string indexPath, dataPath;
    std::vector<Item> items;
};

/* What datLoadItem returns for 'name', 'size' bytes of it; read before an Archive holds the file.
 */
Bytes hostBytes(const std::string &idx, const std::string &dat, const char *name,
                std::size_t size) {
    // The size comes from the caller because the loader returns only a pointer; it must not exceed
    // what the item holds. A null result is reported with EXPECT and answered with an empty
    // vector, since ASSERT cannot be used in a function that returns a value.
    DatEntry info;
    void *host = datLoadItem(idx.c_str(), dat.c_str(), name, nullptr, &info);
    EXPECT_NE(nullptr, host) << name;
    if (host == nullptr) return {};
    Bytes bytes(static_cast<uint8_t *>(host), static_cast<uint8_t *>(host) + size);
    datUnloadItem(host);
    return bytes;
}

// Compares the C++ reader with datLoadItem(), item by item. The capture covers both halves, so
// neither the loader nor the Archive may show a box for these items.
TEST_F(ArchiveRead, ReadGivesWhatTheHostGets) {
    loadertest::BoxCapture capture;
    struct Want {
        const char *name;
        std::size_t size;
        Bytes bytes;
    };
    // Several names differ in case from the stored ones, so both lookups have to ignore it.
    // code.lzs is expected at 90 bytes, its stored size, although its entry declares 400: neither
    // road unpacks LZSS.
    std::vector<Want> wants = {{"readme.txt", 700, {}},       {"docs\\about.pkz", 3000, {}},
                               {"SOUND\\TONE.ADP", 6000, {}}, {"art\\logo.bmp", bmp8().size(), {}},
                               {"code.lzs", 90, {}},          {"empty", 0, {}}};
    // All loader calls come before open(), because the loader's unshared open is refused while an
    // Archive holds the data file.
    for (Want &w : wants)
        w.bytes = hostBytes(indexPath, dataPath, w.name, w.size);
    Archive archive = open();
    EXPECT_EQ(dataPath, archive.dataPath());
    ASSERT_EQ(items.size(), archive.entries().size());
    for (const Want &w : wants) {
        SCOPED_TRACE(w.name);
        auto entry = archive.find(w.name);
        ASSERT_NE(nullptr, entry);
        auto bytes = archive.read(*entry);
        ASSERT_TRUE(bytes.ok()) << bytes.error().message();
        // readSize() must predict the length before anything is read, as a caller needs it to size
        // the buffer for readInto(). For code.lzs that means 90, not the 400 of the entry.
        EXPECT_EQ(datlib::readSize(*entry), bytes->size());
        EXPECT_EQ(w.bytes, *bytes);

        auto stored = archive.readStored(*entry);
        ASSERT_TRUE(stored.ok());
        EXPECT_EQ(entry->packedSize, stored->size());
        Bytes into(bytes->size());
        EXPECT_TRUE(archive.readInto(*entry, into).ok());
        EXPECT_EQ(*bytes, into);
    }
    EXPECT_TRUE(loadertest::boxes().empty());
}

// Looks up each damaged item and checks its error kind, the entry name and the message. The detail
// is only searched for within the message, so the words around it may change without failing the
// test.
TEST_F(ArchiveRead, BadItemsSayWhy) {
    struct Case {
        const char *name;
        ErrorKind kind;
        const char *detail;
    };
    // A stream that cannot be expanded as declared is CorruptStream. The sound item is Truncated
    // instead: its 100 stored bytes decode properly but give only 336 of the 6000 bytes declared.
    const Case cases[] = {
        {"bad\\mismatch", ErrorKind::CorruptStream, "expands to 3000 bytes, 2990 expected"},
        {"bad\\dictionary", ErrorKind::CorruptStream, "dictionary code 7 in its header"},
        {"bad\\mode", ErrorKind::CorruptStream, "literal mode 2 in its header"},
        {"bad\\data", ErrorKind::CorruptStream, "4 bytes, too few for a stream"},
        {"bad\\abort", ErrorKind::CorruptStream, "bytes end before the end marker"},
        {"bad\\huge", ErrorKind::CorruptStream, "cannot expand to"},
        {"bad\\short.adp", ErrorKind::Truncated, "holds 336 of the 6000 PCM bytes"},
    };
    loadertest::BoxCapture capture;
    Archive archive = open();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto entry = archive.find(c.name);
        ASSERT_NE(nullptr, entry);
        auto bytes = archive.read(*entry);
        ASSERT_FALSE(bytes.ok());
        EXPECT_EQ(c.kind, bytes.error().kind);
        EXPECT_EQ(c.name, bytes.error().entry);
        const std::string message = bytes.error().message();
        // The message has to name the data file, where the damaged bytes are, as well as the item.
        EXPECT_NE(std::string::npos, message.find(dataPath)) << message;
        EXPECT_NE(std::string::npos, message.find(c.name)) << message;
        EXPECT_NE(std::string::npos, message.find(c.detail)) << message;
        // The stored bytes are there all the same.
        EXPECT_TRUE(archive.readStored(*entry).ok());
    }
    EXPECT_TRUE(loadertest::boxes().empty()) << "a box on the C++ road";
}

// Each entry's own name must lead back to its own position. This holds only because goodItems()
// has no names that are equal when case is ignored; the next test covers those.
TEST_F(ArchiveRead, FindFollowsTheLibrary) {
    Archive archive = open();
    for (const datlib::Entry &e : archive.entries()) {
        auto found = archive.find(e.name);
        ASSERT_NE(nullptr, found) << e.name;
        EXPECT_EQ(e.position, found->position);
    }
    EXPECT_EQ(nullptr, archive.find("no\\such.item"));
    EXPECT_EQ(nullptr, archive.find(std::string(64, 'a')));
    // The explicit length 12 keeps the NUL and the x after the ten letters of "readme.txt". A
    // lookup that stopped at the NUL would find that item; this one must find nothing.
    EXPECT_EQ(nullptr, archive.find(std::string("readme.txt\0x", 12)));
}

// Positions 3, 4 and 5 hold x, X and x, which are equal when case is ignored, so several answers
// would be plausible. The expected position is asked of datFindEntry() instead of being written
// down, which ties the reader to whichever one the library picks.
TEST_F(ArchiveRead, EqualNamesGiveTheEntryDatFindEntryGives) {
    std::vector<DatEntry> table;
    for (const char *n : {"a", "b", "c", "x", "X", "x", "y", "z"})
        table.push_back(testarchive::makeEntry(n, datlib::kCodecStored, 0, 0, 0));
    const std::string idx = dir.write("dup.idx", testarchive::indexImage(table));
    const std::string dat = dir.write("dup.dat", {});
    auto archive = Archive::open(testfs::fsPath(idx), testfs::fsPath(dat));
    ASSERT_TRUE(archive.ok());
    auto found = archive->find("X");
    ASSERT_NE(nullptr, found);
    EXPECT_EQ(std::size_t(datFindEntry(table.data(), 8, "X")), found->position);
}

// The loader runs first and its block is released before the Archive opens the file. The
// comparison covers the whole block as memSize_rel() reports it, so a DIB that is longer or
// shorter than the loader's fails too.
TEST_F(ArchiveRead, DibAsTheBitmapLoaderMakesIt) {
    DatEntry info;
    void *host =
        datLoadBitmap(indexPath.c_str(), dataPath.c_str(), "art\\logo.bmp", nullptr, &info);
    ASSERT_NE(nullptr, host);
    const Bytes want(static_cast<uint8_t *>(host),
                     static_cast<uint8_t *>(host) + memSize_rel(host));
    datUnloadItem(host);
    Archive archive = open();
    auto dib = archive.dib(*archive.find("art\\logo.bmp"));
    ASSERT_TRUE(dib.ok()) << dib.error().message();
    EXPECT_EQ(want, *dib);
    // A text item and a bitmap with a 108-byte header are refused with the same kind.
    for (const char *name : {"readme.txt", "art\\wide.bmp"}) {
        auto refused = archive.dib(*archive.find(name));
        ASSERT_FALSE(refused.ok()) << name;
        EXPECT_EQ(ErrorKind::NotABitmap, refused.error().kind) << name;
    }
}

/* A failed block is out of memory, never a refusal: the image's block, then the DIB's. */
TEST_F(ArchiveRead, DibOutOfMemoryIsNoRefusal) {
    Archive archive = open();
    const datlib::Entry &logo = *archive.find("art\\logo.bmp");
    // Resetting after open() leaves only the requests of dib() in the count. That clean run then
    // sets the loop's bound, and the check for two makes a change in the number of allocations
    // visible.
    testmem::reset();
    ASSERT_TRUE(archive.dib(logo).ok());
    const std::size_t blocks = testmem::requests().size();
    ASSERT_EQ(2u, blocks);
    for (unsigned n = 1; n <= blocks; ++n) {
        SCOPED_TRACE(n);
        testmem::failAt(n);
        auto dib = archive.dib(logo);
        // Shows that the failure really happened; without it, a run in which request n was never
        // made would go unnoticed as such.
        EXPECT_TRUE(testmem::injected());
        ASSERT_FALSE(dib.ok());
        EXPECT_EQ(ErrorKind::OutOfMemory, dib.error().kind) << dib.error().message();
    }
    testmem::reset();
}

// Three ways to leave a data file of 100 bytes: a range that starts inside and runs out (90 + 20 =
// 110), a negative offset, and an offset of 200 that is past the end altogether.
TEST_F(ArchiveRead, ItemsBeyondTheDataFileAreTruncated) {
    std::vector<DatEntry> table = {
        testarchive::makeEntry("beyond", datlib::kCodecStored, 90, 20, 20),
        testarchive::makeEntry("negative", datlib::kCodecStored, -1, 4, 4),
        testarchive::makeEntry("sound", datlib::kCodecAdpcm, 200, 64, 40),
    };
    testarchive::sortEntries(table);
    const std::string idx = dir.write("short.idx", testarchive::indexImage(table));
    const std::string dat = dir.write("short.dat", text(100));
    auto archive = Archive::open(testfs::fsPath(idx), testfs::fsPath(dat));
    // Opening succeeds in spite of the bad ranges. They are checked per item when it is read, so
    // one bad entry does not make the rest of an archive unreadable.
    ASSERT_TRUE(archive.ok());
    EXPECT_EQ(100u, archive->dataSize());
    for (const datlib::Entry &e : archive->entries()) {
        auto bytes = archive->read(e);
        ASSERT_FALSE(bytes.ok()) << e.name;
        EXPECT_EQ(ErrorKind::Truncated, bytes.error().kind) << e.name;
        EXPECT_NE(std::string::npos, bytes.error().message().find(dat));
        EXPECT_FALSE(archive->readStored(e).ok());
    }
}

/* A header announcing 'count' entries, then 'tableBytes' zero bytes. */
Bytes header(int32_t count, std::size_t tableBytes) {
    // Writes the header size 32 at byte 0 and the count at byte 20, in the byte order of the
    // machine. The count and the table length are independent, so a caller can make them disagree.
    Bytes b(32 + tableBytes, 0);
    b[0] = 32;
    std::memcpy(&b[20], &count, 4);
    return b;
}

/* Each bad index gives its kind, its check, and a message that names the file. */
TEST(ArchiveOpen, BadIndexFilesSayWhichCheckFailed) {
    testfs::TempDir dir;
    std::filesystem::create_directory(dir.path("folder.idx"));
    struct Case {
        const char *label;
        std::string path;
        ErrorKind kind;
        IndexCheck check;
    };
    // All files are written while this table is built, before the first open. The sizes sit at the
    // limits: 31 bytes is one short of a header, and 159 is too little for three entries, while
    // 160 is exactly two entries of 80 bytes. The huge count also has no table, yet it must be
    // reported as CountTooLarge and not as TableShort.
    const Case cases[] = {
        {"missing", dir.path("none.idx"), ErrorKind::NotFound, IndexCheck::None},
        {"directory", dir.path("folder.idx"), ErrorKind::Io, IndexCheck::None},
        {"short header", dir.write("short.idx", Bytes(31, 0)), ErrorKind::NotAnIndex,
         IndexCheck::HeaderShort},
        {"negative count", dir.write("neg.idx", header(-1, 0)), ErrorKind::NotAnIndex,
         IndexCheck::CountNegative},
        {"huge count", dir.write("huge.idx", header(0x7FFFFFFF, 0)), ErrorKind::NotAnIndex,
         IndexCheck::CountTooLarge},
        {"short table", dir.write("table.idx", header(3, 159)), ErrorKind::NotAnIndex,
         IndexCheck::TableShort},
        {"no data file", dir.write("alone.idx", header(2, 160)), ErrorKind::NotFound,
         IndexCheck::None},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        auto archive = Archive::open(testfs::fsPath(c.path));
        ASSERT_FALSE(archive.ok());
        EXPECT_EQ(c.kind, archive.error().kind);
        EXPECT_EQ(c.check, archive.error().check);
        EXPECT_NE(std::string::npos, archive.error().message().find(c.path))
            << archive.error().message();
    }
    // The exact text is compared here, where the loop only asks that the path appears in it.
    EXPECT_EQ(dir.path("folder.idx") + ": cannot open the index: not a regular file (a folder)",
              Archive::open(testfs::fsPath(dir.path("folder.idx"))).error().message());
#ifdef _WIN32
    EXPECT_EQ("NUL: cannot open the index: not a regular file (a device)",
              Archive::open(testfs::fsPath("NUL")).error().message());
#endif
    // alone.idx ends with its table, so it cannot be its own data file, and the search moves on to
    // the name with the other extension.
    auto alone = Archive::open(testfs::fsPath(dir.path("alone.idx")));
    EXPECT_NE(std::string::npos, alone.error().message().find(dir.path("alone.dat")))
        << "the message names the data file it tried";
}

#if !defined(_WIN32)
/* What is not a regular file is refused at once, saying what it is: a FIFO never waits for a
 * writer. Each open runs in a child that the alarm ends, should it wait. */
TEST(ArchiveOpen, OnlyRegularFilesOpen) {
    testfs::TempDir dir;
    const std::string idx = dir.path("good.idx"), dat = dir.path("good.dat");
    // The cases about the data file use this valid index, so the open gets past the index and the
    // error can only concern the data file.
    ASSERT_TRUE(testarchive::writeArchive(idx, dat, {{"a", datlib::kCodecStored, text(10), 10}}));
    const std::string fifo = dir.path("fifo.idx"), folder = dir.path("folder");
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    ASSERT_TRUE(std::filesystem::create_directory(folder));
    const std::string pipeText = "not a regular file; archives cannot be read from a pipe";
    struct Case {
        const char *label;
        std::string index, data; // "pipe": an unnamed pipe's /dev/fd path
        std::string want;        // the message after the path
    };
    // An empty data path makes the index the file under test. The expected texts leave out the
    // path, which the child replaces with PATH before it answers.
    const Case cases[] = {
        {"FIFO as index", fifo, "", "cannot open the index: " + pipeText},
        {"FIFO as data file", idx, fifo, "cannot open the data file: " + pipeText},
        {"pipe as index", "pipe", "", "cannot open the index: " + pipeText},
        {"pipe as data file", idx, "pipe", "cannot open the data file: " + pipeText},
        {"device as index", "/dev/null", "",
         "cannot open the index: not a regular file (a device)"},
        {"device as data file", idx, "/dev/zero",
         "cannot open the data file: not a regular file (a device)"},
        {"folder as data file", idx, folder,
         "cannot open the data file: not a regular file (a folder)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        const std::string got = testproc::inChild(
            [&]() -> std::string {
                // The pipe is made inside the child, where its descriptor number is valid. The
                // write end stays open and nothing is written, so a read from the pipe would wait
                // instead of meeting its end.
                int ends[2];
                if (::pipe(ends) != 0) return "no pipe";
                const std::string pipePath = "/dev/fd/" + std::to_string(ends[0]);
                const std::string index = c.index == "pipe" ? pipePath : c.index;
                const std::string data = c.data == "pipe" ? pipePath : c.data;
                auto archive = Archive::open(testfs::fsPath(index), testfs::fsPath(data));
                // Each unexpected outcome returns a text of its own, which then shows up in the
                // parent's comparison as the actual value.
                if (archive) return "opened";
                if (archive.error().kind != ErrorKind::Io) return "not an Io error";
                // The error must start with the path of the refused file: the data file where one
                // is given, otherwise the index. Replacing that prefix removes the temporary
                // folder and the descriptor number, which vary between runs.
                const std::string path = data.empty() ? index : data;
                std::string message = archive.error().message();
                if (message.rfind(path, 0) == 0) message.replace(0, path.size(), "PATH");
                return message;
            },
            {5});
        EXPECT_EQ("PATH: " + c.want, got);
    }
}
#endif

// Opens archives under several naming schemes and checks which data file is chosen. The contents
// matter as well: the item reads as text(10) from the right file and as text(10, 7) from the
// unrelated ones.
TEST(ArchiveOpen, FindsTheDataFile) {
    testfs::TempDir dir;
    const std::vector<Item> one = {{"a", datlib::kCodecStored, text(10), 10}};
    ASSERT_TRUE(testarchive::writeArchive(dir.path("GAME.IDX"), dir.path("GAME.DAT"), one));
    ASSERT_TRUE(testarchive::writeArchive(dir.path("Mixed.Idx"), dir.path("mixed.DAT"), one));
    // Giving the same path for index and data makes a one-file archive.
    ASSERT_TRUE(testarchive::writeArchive(dir.path("one.idx"), dir.path("one.idx"), one));
    ASSERT_TRUE(testarchive::writeArchive(dir.path("two.idx"), dir.path("other.bin"), one));
    // A one-file archive with an unrelated two-file archive's data file beside it.
    const std::vector<Item> other = {{"a", datlib::kCodecStored, text(10, 7), 10}};
    // The order of these two writes is the point: the second replaces shadow.idx with a one-file
    // archive and leaves the first one's shadow.dat beside it. A search that preferred the .dat
    // file would read the wrong text.
    ASSERT_TRUE(testarchive::writeArchive(dir.path("shadow.idx"), dir.path("shadow.dat"), other));
    ASSERT_TRUE(testarchive::writeArchive(dir.path("shadow.idx"), dir.path("shadow.idx"), one));
    struct Case {
        std::string index, data, want;
    };
    // An empty data path asks for the search. other.bin shares neither name nor extension with its
    // index, so it has to be given.
    const Case cases[] = {
        {dir.path("GAME.IDX"), "", dir.path("GAME.DAT")},
#ifdef _WIN32
        {dir.path("Mixed.Idx"), "", dir.path("Mixed.Dat")}, // the file system ignores case
#else
        {dir.path("Mixed.Idx"), "", dir.path("mixed.DAT")},
#endif
        {dir.path("one.idx"), "", dir.path("one.idx")},
        {dir.path("two.idx"), dir.path("other.bin"), dir.path("other.bin")},
        {dir.path("shadow.idx"), "", dir.path("shadow.idx")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.index);
        auto archive = Archive::open(testfs::fsPath(c.index), testfs::fsPath(c.data));
        ASSERT_TRUE(archive.ok()) << archive.error().message();
        EXPECT_EQ(c.want, archive->dataPath());
        EXPECT_EQ(c.want == c.index, archive->singleFile());
        EXPECT_EQ(text(10), *archive->read(archive->entries()[0]));
        // findDataFile() on its own must choose the same file that open() chose.
        if (c.data.empty()) {
            EXPECT_EQ(c.want, *datlib::findDataFile(testfs::fsPath(c.index)));
        }
    }
    // An index with bytes behind its table is its own data file, unless a data file is given.
    ASSERT_TRUE(testarchive::writeArchive(dir.path("padded.idx"), dir.path("padded.dat"), other));
    { std::ofstream(dir.path("padded.idx"), std::ios::binary | std::ios::app) << "padding"; }
    EXPECT_EQ(dir.path("padded.idx"),
              *datlib::findDataFile(testfs::fsPath(dir.path("padded.idx"))));
    // The same index that was just its own data file now reads from padded.dat, because an
    // explicit path overrides the search.
    auto given = Archive::open(testfs::fsPath(dir.path("padded.idx")),
                               testfs::fsPath(dir.path("padded.dat")));
    ASSERT_TRUE(given.ok()) << given.error().message();
    EXPECT_EQ(text(10, 7), *given->read(given->entries()[0]));
}

TEST_F(ArchiveRead, HoldsTheDataFileSharedForItsLifetime) {
    {
        // Both Archives live until the end of this block, so the loader is tried while the file is
        // held. The block's end releases it for the load that follows, which must then succeed.
        Archive first = open();
        auto second = Archive::open(testfs::fsPath(indexPath));
        EXPECT_TRUE(second.ok()) << "readers share the file";
        DatEntry info;
        EXPECT_EQ(nullptr,
                  datLoadItem(indexPath.c_str(), dataPath.c_str(), "readme.txt", nullptr, &info))
            << "the library's unshared open is refused while an Archive holds the file";
    }
    DatEntry info;
    void *item = datLoadItem(indexPath.c_str(), dataPath.c_str(), "readme.txt", nullptr, &info);
    EXPECT_NE(nullptr, item) << "released when the Archive goes";
    datUnloadItem(item);
}

// The threads share one const Archive, and the entry pointers from find() are used by all of them,
// so the Archive must not be moved or changed while they run. The expected bytes are read on one
// thread beforehand.
TEST_F(ArchiveRead, EightThreadsReadOneArchive) {
    const Archive archive = open();
    std::vector<Bytes> want;
    std::vector<const datlib::Entry *> good;
    for (const char *name : {"readme.txt", "docs\\about.pkz", "sound\\tone.adp", "code.lzs"}) {
        good.push_back(archive.find(name));
        want.push_back(*archive.read(*good.back()));
    }
    // Each thread writes only its own element and the vector is never resized, so no lock is
    // needed. The counts are read after every thread has been joined.
    std::vector<int> mismatches(8, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 50; ++round)
                for (std::size_t i = 0; i < good.size(); ++i) {
                    // Offsets the start by the thread number: thread 1 reads items 1, 2, 3, 0.
                    // With eight threads and four items, two threads begin on each item, so equal
                    // and different items are both read at the same time.
                    const std::size_t k = (i + std::size_t(t)) % good.size();
                    auto bytes = archive.read(*good[k]);
                    if (!bytes.ok() || *bytes != want[k]) ++mismatches[std::size_t(t)];
                }
        });
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(std::vector<int>(8, 0), mismatches);
}

/* A read's outcome as text: its bytes, or its error with 'file' put as FILE, for comparing a
 * read from disk with one from memory. */
std::string outcome(const datlib::Result<Bytes> &result, const std::string &file) {
    if (result) return "bytes " + std::string(result->begin(), result->end());
    std::string message = result.error().message();
    // Replaces every occurrence, searching from the start again each time. 'file' must therefore
    // not be empty or a part of "FILE", or the loop would not end.
    for (std::size_t at; (at = message.find(file)) != std::string::npos;)
        message.replace(at, file.size(), "FILE");
    // The kind's name comes first, so a caller can test it as the start of the text. The check's
    // number follows, which keeps two errors apart that differ only in the failed check.
    return std::string(datlib::errorKindName(result.error().kind)) + " " +
           std::to_string(int(result.error().check)) + " " + message;
}

/* A one-file archive read from memory is the one on disk: the same entries, items and errors,
 * the label standing where the path stood. */
TEST(ArchiveOpenBytes, GivesWhatTheFileGives) {
    testfs::TempDir dir;
    const std::string path = dir.path("one.idx");
    // goodItems() includes the damaged items, so the comparison below covers error texts as well
    // as bytes.
    ASSERT_TRUE(testarchive::writeArchive(path, path, goodItems()));
    auto disk = Archive::open(testfs::fsPath(path));
    ASSERT_TRUE(disk.ok()) << disk.error().message();
    auto memory = Archive::openBytes(testfs::readFile(path), testfs::fsPath("standard input"));
    ASSERT_TRUE(memory.ok()) << memory.error().message();
    EXPECT_TRUE(memory->singleFile());
    EXPECT_EQ("standard input", memory->indexPath());
    EXPECT_EQ("standard input", memory->dataPath());
    EXPECT_EQ(disk->dataSize(), memory->dataSize());
    EXPECT_EQ(disk->headerSize(), memory->headerSize());
    ASSERT_EQ(disk->entries().size(), memory->entries().size());
    for (std::size_t i = 0; i < disk->entries().size(); ++i) {
        const datlib::Entry &d = disk->entries()[i], &m = memory->entries()[i];
        SCOPED_TRACE(d.name);
        EXPECT_EQ(d.name, m.name);
        EXPECT_EQ(std::tie(d.codec, d.offset, d.unpackedSize, d.packedSize, d.position),
                  std::tie(m.codec, m.offset, m.unpackedSize, m.packedSize, m.position));
        // The pointer itself is compared: find() has to return the entry in the Archive's own
        // table, not a copy of it.
        EXPECT_EQ(&m, memory->find(d.name));
        EXPECT_EQ(outcome(disk->read(d), path), outcome(memory->read(m), "standard input"));
        EXPECT_EQ(outcome(disk->readStored(d), path),
                  outcome(memory->readStored(m), "standard input"));
        // dib() is called on every item, bitmap or not, so most of these comparisons are of
        // refusals.
        EXPECT_EQ(outcome(disk->dib(d), path), outcome(memory->dib(m), "standard input"));
        if (auto want = disk->read(d)) {
            Bytes into(want->size());
            ASSERT_TRUE(memory->readInto(m, into).ok());
            EXPECT_EQ(*want, into);
        }
    }
    // This takes the Archive by move, so it has to stay behind the last use of memory.
    auto update = datlib::ArchiveWriter::update(std::move(*memory));
    ASSERT_FALSE(update.ok());
    EXPECT_EQ(ErrorKind::InvalidArgument, update.error().kind);
    EXPECT_EQ("standard input: an archive read from bytes has no file to change",
              update.error().message());
}

/* Hostile bytes fail as the same bytes in a file fail, and entries past their end are
 * Truncated, as past a file's end. */
TEST(ArchiveOpenBytes, HostileBytesFailAsTheFileFails) {
    testfs::TempDir dir;
    // The index of three entries takes 32 + 3 * 80 = 272 bytes, and the padding below makes it
    // 282. The item at 280 starts inside and runs out at 300; the one at 300 starts past the end.
    std::vector<DatEntry> table = {
        testarchive::makeEntry("beyond", datlib::kCodecStored, 280, 20, 20),
        testarchive::makeEntry("negative", datlib::kCodecStored, -1, 4, 4),
        testarchive::makeEntry("sound", datlib::kCodecAdpcm, 300, 64, 40),
    };
    testarchive::sortEntries(table);
    Bytes past = testarchive::indexImage(table);
    past.resize(past.size() + 10, 'x');
    struct Case {
        const char *label;
        Bytes bytes;
    };
    const Case cases[] = {
        {"nothing", {}},
        {"short header", Bytes(31, 0)},
        {"negative count", header(-1, 0)},
        {"huge count", header(0x7FFFFFFF, 0)},
        {"short table", header(3, 159)},
        {"no data", header(0, 0)},
        {"items past the end", past},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        const std::string path = dir.write("hostile.idx", c.bytes);
        // The path is given as both index and data file, so the disk side is read as one file, as
        // bytes in memory are, without a search for another.
        auto disk = Archive::open(testfs::fsPath(path), testfs::fsPath(path));
        auto memory = Archive::openBytes(c.bytes, testfs::fsPath("upload.bin"));
        ASSERT_EQ(disk.ok(), memory.ok());
        if (!disk) {
            // Bytes are no file: their size is said as the label's.
            std::string want = outcome(disk.error(), path);
            // The two sides word the size differently, so the 12 characters of "the file is " are
            // rewritten into the form used for bytes. Any other difference in the message still
            // fails.
            if (const std::size_t at = want.find("the file is "); at != std::string::npos)
                want.replace(at, 12, "FILE holds ");
            EXPECT_EQ(want, outcome(memory.error(), "upload.bin"));
            continue;
        }
        ASSERT_EQ(disk->entries().size(), memory->entries().size());
        for (std::size_t i = 0; i < disk->entries().size(); ++i) {
            const std::string want = outcome(disk->read(disk->entries()[i]), path);
            EXPECT_EQ(want, outcome(memory->read(memory->entries()[i]), "upload.bin"));
            // outcome() begins with the kind's name, so finding "Truncated" at position 0 checks
            // the kind itself and not just a word in the message.
            EXPECT_EQ(0u, want.find("Truncated")) << want;
        }
    }
    // A two-file archive's index alone has no data to read: said at once, not item by item.
    std::vector<DatEntry> one = {testarchive::makeEntry("a", datlib::kCodecStored, 0, 4, 4)};
    auto alone = Archive::openBytes(testarchive::indexImage(one), testfs::fsPath("upload.bin"));
    ASSERT_FALSE(alone.ok());
    EXPECT_EQ(ErrorKind::NotFound, alone.error().kind);
    EXPECT_EQ(0u, alone.error().message().find("upload.bin: no data: nothing follows"))
        << alone.error().message();
    // With no packed bytes, the same index needs nothing behind its table, so what decides is the
    // entries' sizes and not the missing data alone.
    one[0].packedSize = 0;
    EXPECT_TRUE(Archive::openBytes(testarchive::indexImage(one), testfs::fsPath("x")).ok())
        << "empty items need no data";
}

} // namespace
