// result_test.cpp - Result as C++ users know it, error codes, find's answer, UTF-8 names

#include "datlib/archive.hpp"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <concepts>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <system_error>

namespace {

using datlib::Archive;
using datlib::ArchiveWriter;
using datlib::Error;
using datlib::ErrorKind;
using datlib::Result;
using datlib::Status;

// Exercises the library's C++ face from outside: how Result and Status chain and throw, how errors
// become std::error_code, and how names and paths travel as UTF-8. The first tests build their
// errors by hand with this helper, which fixes the file as f.idx and leaves the entry name empty.
// Later ones write a small archive in a temporary folder, commit it, and open it again to compare
// names, paths and bytes. The concepts and static_asserts between them are checked at compile
// time, so a wrong overload stops the build instead of failing a test.
Error err(ErrorKind kind, std::string detail) {
    return datlib::makeError(kind, testfs::fsPath("f.idx"), {}, std::move(detail));
}

TEST(Result, ComposesLikeExpected) {
    const Result<int> good = 20;
    const Result<int> bad = err(ErrorKind::Truncated, "short");
    // One callable serves both outcomes: 20 is even and gives 10, while 5 is odd and turns a good
    // Result into an error halfway along the chain.
    auto half = [](int v) -> Result<int> {
        if (v % 2) return err(ErrorKind::InvalidArgument, "odd");
        return v / 2;
    };

    EXPECT_TRUE(good.has_value());
    EXPECT_FALSE(bad.has_value());
    EXPECT_EQ(20, good.value_or(7));
    EXPECT_EQ(7, bad.value_or(7));

    EXPECT_EQ(10, good.and_then(half).value());
    EXPECT_EQ("odd", Result<int>(5).and_then(half).error().detail);
    EXPECT_EQ("short", bad.and_then(half).error().detail) << "an error passes through";

    const Result<std::string> text = good.transform([](int v) { return std::to_string(v); });
    EXPECT_EQ("20", text.value());
    EXPECT_EQ(ErrorKind::Truncated, bad.transform([](int v) { return v + 1; }).error().kind);
    int seen = 0;
    // A callable that returns nothing leaves no value to wrap, so transform gives a Status; seen
    // proves that the callable did run.
    const Status done = good.transform([&](int v) { seen = v; });
    EXPECT_TRUE(done.has_value());
    EXPECT_EQ(20, seen);

    // Turns an error into a value that depends on it: "short" has five letters, hence 5. The good
    // Result keeps its 20, which shows that or_else leaves a value alone.
    auto recover = [](const Error &e) -> Result<int> { return int(e.detail.size()); };
    EXPECT_EQ(5, bad.or_else(recover).value());
    EXPECT_EQ(20, good.or_else(recover).value());

    // Moving out: the value and the error leave the Result, and chains take rvalues.
    Result<std::string> owned = std::string(100, 'x');
    const std::string taken = std::move(owned).value();
    EXPECT_EQ(100u, taken.size());
    EXPECT_EQ(3u,
              Result<std::string>("abc").transform([](std::string s) { return s.size(); }).value());
}

TEST(Result, StatusComposesToo) {
    const Status ok;
    const Status bad = err(ErrorKind::Io, "cannot read");
    EXPECT_NO_THROW(ok.value());
    EXPECT_EQ(4, ok.and_then([]() -> Result<int> { return 4; }).value());
    EXPECT_EQ("cannot read", bad.and_then([]() -> Result<int> { return 4; }).error().detail);
    EXPECT_EQ(9, ok.transform([] { return 9; }).value());
    EXPECT_TRUE(bad.or_else([](const Error &) { return Status(); }).has_value());
    // The callback would hand back a failure, so success here means that it was not run.
    EXPECT_TRUE(ok.or_else([](const Error &e) { return Status(e); }).has_value());
}

TEST(Result, ValueOfAnErrorThrowsItAndErrorOfAValueIsRefused) {
    Result<int> bad = err(ErrorKind::NotAnIndex, "not an index: too short");
    // Caught by hand because the exception's contents matter as well as its type: it carries the
    // whole Error, and what() is the file, a colon and the detail, with nothing between them as
    // the entry is empty.
    try {
        (void)bad.value();
        FAIL() << "value() of an error returned";
    } catch (const datlib::BadResultAccess &e) {
        EXPECT_EQ(ErrorKind::NotAnIndex, e.error().kind);
        EXPECT_STREQ("f.idx: not an index: too short", e.what());
    }
    EXPECT_THROW((void)*bad, datlib::BadResultAccess) << "unchecked access throws too";
    const Status failed = err(ErrorKind::Io, "cannot flush");
    EXPECT_THROW(failed.value(), datlib::BadResultAccess);

    Result<int> good = 1;
    // Asking a success for its error is a mistake in the calling code, so it throws too; the
    // lvalue, the rvalue and Status are each tried.
    EXPECT_THROW((void)good.error(), std::logic_error);
    EXPECT_THROW((void)std::move(good).error(), std::logic_error);
    EXPECT_THROW((void)Status().error(), std::logic_error);
    // Both forms of error() give the error itself, which may be changed in place.
    bad.error().entry = "item";
    // std::as_const picks the const overload, which must see the change made through the other
    // one.
    EXPECT_EQ("item", std::as_const(bad).error().entry);
}

TEST(Result, ErrorCodes) {
    // This line compiles only while ErrorKind is registered with std::is_error_code_enum, which
    // allows the implicit conversion.
    const std::error_code kindCode = ErrorKind::CorruptStream;
    EXPECT_STREQ("datlib", kindCode.category().name());
    // Standard error codes compare their categories by address, so there has to be a single
    // category object for equal kinds to compare equal.
    EXPECT_EQ(&datlib::errorCategory(), &kindCode.category());
    EXPECT_EQ("corrupt stream", kindCode.message());
    EXPECT_STREQ("CorruptStream", datlib::errorKindName(ErrorKind::CorruptStream));
    EXPECT_STREQ("InvalidArgument", datlib::errorKindName(ErrorKind::InvalidArgument));

    // Without a system error the kind is the code; with one, the system's code.
    EXPECT_EQ(std::error_code(ErrorKind::Truncated), err(ErrorKind::Truncated, "x").code());
    testfs::TempDir dir;
    auto missing = Archive::open(testfs::fsPath(dir.path("none.idx")));
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(ErrorKind::NotFound, missing.error().kind);
#ifndef _WIN32
    // std::errc is a portable condition, so this compares by meaning through the category and not
    // by the raw number.
    EXPECT_EQ(std::errc::no_such_file_or_directory, missing.error().code());
#else
    EXPECT_EQ(&std::system_category(), &missing.error().code().category());
#endif
    EXPECT_NE(0, missing.error().code().value());
}

// Only a u8string_view overload takes a u8 literal; functions of code page bytes refuse it.
template <typename N>
concept FindsBy = requires(const Archive &a, N n) {
    { a.find(n) } -> std::same_as<const datlib::Entry *>;
};
// A requires expression only asks whether the call compiles; nothing in it is run.
template <typename N>
concept ChecksBy = requires(N n) {
    datlib::checkName(n);
};
template <typename N>
concept ComparesBy = requires(N n) {
    datlib::compareNames(n, n);
};
template <typename N>
concept AddsBy = requires(ArchiveWriter &w, N n) {
    { w.add(n, datlib::ByteView()) } -> std::same_as<Status>;
};
static_assert(FindsBy<const char8_t *> && FindsBy<const char *>);
static_assert(AddsBy<const char8_t *> && AddsBy<const char *>);
static_assert(!ChecksBy<const char8_t *> && ChecksBy<const char *>);
static_assert(!ComparesBy<const char8_t *> && ComparesBy<const char *>);

TEST(Result, FindIsAPlainAnswerAndUtf8NamesGoThroughTheExplicitPath) {
    testfs::TempDir dir;
    const std::string idx = dir.path("n.idx"), dat = dir.path("n.dat");
    {
        auto w = ArchiveWriter::create(testfs::fsPath(idx), testfs::fsPath(dat));
        ASSERT_TRUE(w.has_value()) << w.error().message();
        ASSERT_TRUE(w->add(u8"café", datlib::ByteView()).has_value());
        // Byte 0x80 is the euro sign in code page 1252, so this name given as raw bytes is the one
        // that contains() and rename() below reach as UTF-8.
        ASSERT_TRUE(w->add("\x80uro", datlib::ByteView()).has_value());
        // Code page 1252 has no Greek pi. The refusal names the code point and leaves the writer
        // usable: the rename and the commit after it still succeed.
        const Status refused = w->add(u8"π", datlib::ByteView());
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(ErrorKind::InvalidName, refused.error().kind);
        EXPECT_NE(std::string::npos, refused.error().message().find("U+03C0"))
            << refused.error().message();
        EXPECT_TRUE(w->contains(u8"€uro"));
        ASSERT_TRUE(w->rename(u8"€uro", u8"€").has_value());
        ASSERT_TRUE(w->commit().has_value());
    }
    auto archive = Archive::open(testfs::fsPath(idx), testfs::fsPath(dat));
    ASSERT_TRUE(archive.has_value()) << archive.error().message();
    // Lookup ignores case, so CAF finds caf, and the UTF-8 é is converted to the single byte 0xE9
    // before the comparison.
    const datlib::Entry *cafe = archive->find(u8"CAFé");
    ASSERT_NE(nullptr, cafe);
    EXPECT_EQ("caf\xE9", cafe->name) << "stored as code page 1252, not as UTF-8 bytes";
    // Pointers are compared, so both spellings must lead to the same entry of the table and not
    // merely to equal ones.
    EXPECT_EQ(cafe, archive->find("caf\xE9"));
    ASSERT_NE(nullptr, archive->find(u8"€"));
    EXPECT_EQ("\x80", archive->find(u8"€")->name);
    EXPECT_EQ(nullptr, archive->find(datlib::utf8Name("caf\xC3\xA9"
                                                      "x")));
    EXPECT_EQ(cafe, archive->find(datlib::utf8Name("caf\xC3\xA9")));
    // UTF-8 bytes given as code page bytes are other characters, so they find nothing.
    EXPECT_EQ(nullptr, archive->find(std::string_view("caf\xC3\xA9")));
    EXPECT_EQ(nullptr, archive->find(u8"π")) << "a name the code page lacks is simply absent";
}

TEST(Result, PathsAsFilesystemPaths) {
    testfs::TempDir dir;
    // C3 A9 is é in UTF-8. Going through pathFromUtf8 keeps the locale out of the conversion, and
    // pathToUtf8 must give the same bytes back.
    const std::filesystem::path idx = datlib::pathFromUtf8(dir.path("r\xC3\xA9.idx"));
    const std::filesystem::path dat = datlib::pathFromUtf8(dir.path("r\xC3\xA9.dat"));
    EXPECT_EQ(dir.path("r\xC3\xA9.idx"), datlib::pathToUtf8(idx));
    {
        auto w = ArchiveWriter::create(idx, dat);
        ASSERT_TRUE(w.has_value()) << w.error().message();
        const std::filesystem::path source = datlib::pathFromUtf8(dir.path("s\xC3\xA9"));
        // The stream is a temporary, destroyed at the end of this statement; that flushes and
        // closes the file before addFile reads it.
        std::ofstream(source, std::ios::binary) << "\x01\x02";
        const Status added = w->addFile("s", source);
        ASSERT_TRUE(added.has_value()) << added.error().message();
        ASSERT_TRUE(w->commit().has_value());
    }
    EXPECT_TRUE(std::filesystem::exists(dat)) << "the UTF-8 name reached the system as such";
    EXPECT_EQ(dat, datlib::findDataFile(idx).value());
    // Only the index path is given, so the archive has to find its data file by itself; dataPath()
    // below shows which one it took.
    auto archive = Archive::open(idx);
    ASSERT_TRUE(archive.has_value()) << archive.error().message();
    EXPECT_EQ(dat, archive->dataPath());
    // The extra parentheses keep the commas of the braced list from being read as separate macro
    // arguments.
    EXPECT_EQ((datlib::Bytes{1, 2}), archive->read(*archive->find("s")).value());
}

// Narrow text would be read in the locale's code page on Windows, so no call takes it as a path.
template <typename S>
concept OpensFrom = requires(const S &s) {
    Archive::open(s);
};
template <typename S>
concept OpensDataFrom = requires(const S &s, const std::filesystem::path &p) {
    Archive::open(p, s);
};
template <typename S>
concept CreatesFrom = requires(const S &s, const std::filesystem::path &p) {
    ArchiveWriter::create(p, s);
};
// Holds only if the path type is accepted with both kinds of entry name, code page bytes and
// UTF-8.
template <typename S>
concept AddsFileFrom = requires(ArchiveWriter &w, const S &s) {
    w.addFile("a", s);
    w.addFile(u8"a", s);
};
template <typename S>
concept FilesErrorsFrom = requires(const S &s) {
    datlib::makeError(datlib::ErrorKind::Io, s, {}, {});
    datlib::readFile(s);
    datlib::findDataFile(s);
};
// In C++20 a char8_t string is UTF-8 by its type, so a path made from it does not depend on the
// locale and may be accepted.
static_assert(OpensFrom<std::filesystem::path> && OpensFrom<const char8_t *>);
// std::filesystem::path converts implicitly from all three, so a plain path parameter would take
// them. Adding such an overload breaks the build here.
static_assert(!OpensFrom<std::string> && !OpensFrom<const char *> && !OpensFrom<std::string_view>);
static_assert(!OpensDataFrom<std::string> && !CreatesFrom<const char *>);
static_assert(!AddsFileFrom<std::string> && AddsFileFrom<std::filesystem::path>);
static_assert(!FilesErrorsFrom<std::string> && FilesErrorsFrom<std::filesystem::path>);

// A folder whose name is not ASCII: the system gets it whole (UTF-16 on Windows), and the
// paths handed back are the ones given.
TEST(Result, NonAsciiFolderRoundTrips) {
    testfs::TempDir dir;
    const std::filesystem::path folder = datlib::pathFromUtf8(dir.path("caf\xC3\xA9"));
    std::filesystem::create_directory(folder);
    const std::filesystem::path idx = folder / "game.idx", dat = folder / "game.dat";
    {
        auto w = ArchiveWriter::create(idx, dat);
        ASSERT_TRUE(w.has_value()) << w.error().message();
        ASSERT_TRUE(w->add("a.txt", datlib::Bytes{7, 8, 9}).has_value());
        ASSERT_TRUE(w->commit().has_value());
    }
    EXPECT_EQ(dat, datlib::dataFileFor(idx));
    auto archive = Archive::open(idx);
    ASSERT_TRUE(archive.has_value()) << archive.error().message();
    EXPECT_EQ(idx, archive->indexPath());
    EXPECT_EQ(dat, archive->dataPath());
    EXPECT_EQ((datlib::Bytes{7, 8, 9}), archive->read(*archive->find("a.txt")).value());
    {
        // update() takes the archive over by move, so it must not be used afterwards; the result
        // is read through a freshly opened one.
        auto w = ArchiveWriter::update(std::move(*archive));
        ASSERT_TRUE(w.has_value()) << w.error().message();
        ASSERT_TRUE(w->add("b.txt", datlib::Bytes{1}).has_value());
        const Status committed = w->commit();
        ASSERT_TRUE(committed.has_value()) << committed.error().message();
    }
    auto updated = Archive::open(idx);
    ASSERT_TRUE(updated.has_value()) << updated.error().message();
    EXPECT_EQ((datlib::Bytes{1}), updated->read(*updated->find("b.txt")).value());

    const std::filesystem::path missing = folder / "none.idx";
    auto gone = Archive::open(missing);
    ASSERT_FALSE(gone.has_value());
    EXPECT_EQ(ErrorKind::NotFound, gone.error().kind);
    EXPECT_EQ(missing, gone.error().file);
    // Position 0 means that the message starts with the path, in UTF-8 whatever the system's own
    // path encoding is.
    EXPECT_EQ(0u, gone.error().message().find(datlib::pathToUtf8(missing)))
        << gone.error().message();
}

#ifndef _WIN32
// A POSIX path is bytes: one that is no UTF-8 opens as given, and its message escapes them.
TEST(Result, PathOfBytesThatAreNotUtf8) {
    testfs::TempDir dir;
    // On POSIX a path made from a narrow string keeps its bytes unchanged, so the lone 0xFF, which
    // no UTF-8 text contains, reaches the file system.
    const std::filesystem::path idx(dir.path("bad\xFF.idx"));
    {
        // Index and data are given the same path, so one file holds both and opening it needs no
        // second path.
        auto w = ArchiveWriter::create(idx, idx);
        ASSERT_TRUE(w.has_value()) << w.error().message();
        ASSERT_TRUE(w->add("a", datlib::Bytes{5}).has_value());
        ASSERT_TRUE(w->commit().has_value());
    }
    EXPECT_TRUE(std::filesystem::exists(idx));
    auto archive = Archive::open(idx);
    ASSERT_TRUE(archive.has_value()) << archive.error().message();
    EXPECT_EQ(idx, archive->indexPath());
    EXPECT_EQ((datlib::Bytes{5}), archive->read(*archive->find("a")).value());

    const std::filesystem::path missing(dir.path("none\xFF.idx"));
    auto gone = Archive::open(missing);
    ASSERT_FALSE(gone.has_value());
    EXPECT_EQ(missing, gone.error().file);
    const std::string message = gone.error().message();
    // The message spells the byte out as a backslash, x and FF, so it stays printable, while
    // error().file above still holds the raw path.
    EXPECT_NE(std::string::npos, message.find("none\\xFF.idx")) << message;
    EXPECT_EQ(std::string::npos, message.find('\xFF')) << message;
}
#endif

} // namespace
