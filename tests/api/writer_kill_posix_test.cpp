// writer_kill_posix_test.cpp - a writer killed at any moment of its commit leaves the archive
// whole (old or new), and once the next writer has started, no temporary file beside it
// ----------------------------------------------------------------------------
// Each round forks a child that adds an item and commits, and SIGKILLs it after a random
// delay spread over the time a whole commit takes, so that kills land before, during and
// after the renames.

#include "datlib/archive.hpp"
#include "support/bytes.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <random>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using datlib::Archive;
using datlib::ArchiveWriter;
using testdata::Bytes;
namespace fs = std::filesystem;

/* What item 'name' holds in every archive of this test. */
Bytes contentOf(const std::string &name) {
    return testdata::randomBytes(200'000 + name.size() * 1000,
                                 uint32_t(std::hash<std::string>{}(name)));
}

datlib::EncodeOptions stored() {
    datlib::EncodeOptions o;
    o.method = datlib::Method::Store;
    return o;
}

struct Form {
    const char *label;
    bool single;
    bool compact;
};

class KilledCommit : public ::testing::TestWithParam<Form> {};

std::vector<std::string> temporaries(const testfs::TempDir &dir) {
    std::vector<std::string> out;
    for (const auto &entry : fs::directory_iterator(dir.path("")))
        if (entry.path().extension() == ".tmp") out.push_back(entry.path().filename().string());
    return out;
}

TEST_P(KilledCommit, LeavesTheArchiveWholeAndNothingThatTheNextUpdateKeeps) {
    const Form form = GetParam();
    testfs::TempDir dir;
    const std::string idx = dir.path("game.idx");
    const std::string dat = form.single ? idx : dir.path("game.dat");
    {
        auto w = ArchiveWriter::create(testfs::fsPath(idx), testfs::fsPath(dat));
        ASSERT_TRUE(w.ok());
        for (const char *name : {"first", "second"})
            ASSERT_TRUE(w->add(name, contentOf(name), stored()).ok());
        ASSERT_TRUE(w->commit().ok());
    }
    // Adds the round's item and commits; 0 when it did.
    auto change = [&](int round) -> int {
        auto archive = Archive::open(testfs::fsPath(idx));
        if (!archive) return 1;
        auto w = ArchiveWriter::update(std::move(*archive), datlib::WriterOptions{form.compact});
        if (!w) return 2;
        const std::string name = "round" + std::to_string(round);
        if (!w->add(name, contentOf(name), stored()).ok()) return 3;
        return w->commit().ok() ? 0 : 4;
    };
    auto runChild = [&](int round, std::chrono::microseconds killAfter, bool *finished) {
        const pid_t pid = ::fork();
        if (pid == 0) ::_exit(change(round));
        ASSERT_GT(pid, 0);
        if (killAfter.count() >= 0) {
            std::this_thread::sleep_for(killAfter);
            ::kill(pid, SIGKILL);
        }
        int status = 0;
        ASSERT_EQ(pid, ::waitpid(pid, &status, 0));
        *finished = WIFEXITED(status);
        if (*finished) {
            ASSERT_EQ(0, WEXITSTATUS(status)) << "round " << round;
        }
    };

    // A whole commit's time, to spread the kills over.
    const auto start = std::chrono::steady_clock::now();
    bool finished = false;
    runChild(0, std::chrono::microseconds(-1), &finished);
    const auto whole = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - start);
    std::mt19937 random(12345);
    int killed = 0;
    for (int round = 1; round <= 40; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::uniform_int_distribution<long> delay(0, whole.count() * 6 / 5);
        runChild(round, std::chrono::microseconds(delay(random)), &finished);
        killed += finished ? 0 : 1;

        // The archive opens whole: every item it lists is one that some round added in full.
        auto archive = Archive::open(testfs::fsPath(idx));
        ASSERT_TRUE(archive.ok()) << archive.error().message();
        ASSERT_TRUE(archive->find("first") != nullptr);
        for (const datlib::Entry &e : archive->entries()) {
            auto bytes = archive->read(e);
            ASSERT_TRUE(bytes.ok()) << e.name << ": " << bytes.error().message();
            EXPECT_EQ(contentOf(e.name), *bytes) << e.name;
        }
        const bool added = archive->find("round" + std::to_string(round)) != nullptr;
        if (finished) {
            EXPECT_TRUE(added) << "a commit that ran to its end was lost";
        }

        // The next writer, even one that changes nothing, leaves no temporary of a dead one.
        auto next = ArchiveWriter::update(std::move(*archive));
        ASSERT_TRUE(next.ok());
        EXPECT_EQ(std::vector<std::string>{}, temporaries(dir));
    }
    EXPECT_GT(killed, 0) << "no kill landed within a commit";
}

INSTANTIATE_TEST_SUITE_P(Layouts, KilledCommit,
                         ::testing::Values(Form{"AppendToTwoFiles", false, false},
                                           Form{"CompactTwoFiles", false, true},
                                           Form{"OneFile", true, false}),
                         [](const auto &param) { return std::string(param.param.label); });

} // namespace
