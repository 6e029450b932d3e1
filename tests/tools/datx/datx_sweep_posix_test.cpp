// datx_sweep_posix_test.cpp - every datx command, with each of its allocations
// failing in turn
// ----------------------------------------------------------------------------
// A clean run of each command line counts its allocations, from the memory
// manager and from operator new; then the 1st, 2nd, ... up to that last one
// fails. Each such run must end in the failure status with a "datx: COMMAND: "
// line saying "out of memory" (no exception may leave the command), leave the
// live-block count and the open descriptors where they were, and leave the
// archive either as it was or as the clean run made it (never something in
// between); a failed pack leaves no archive behind, or only the finished one.

#include "abi/loader_fixture.h"
#include "commands.h"
#include "datlib/wav.hpp"
#include "support/bmp_builder.h"
#include "support/output_to_file.h"
#include "support/temp_dir.h"
#include "support/test_memory.h"

#include <gtest/gtest.h>

#include <CLI/CLI.hpp>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <new>
#include <string>
#include <vector>

// The n-th operator new while a command runs throws, as a full heap would.
std::atomic<bool> g_newArmed{false};
std::atomic<long> g_newCount{0};
std::atomic<long> g_newFailAt{0}; // 0: none

void *operator new(std::size_t size) {
    if (g_newArmed.load(std::memory_order_relaxed)) {
        const long n = ++g_newCount;
        if (n == g_newFailAt.load(std::memory_order_relaxed)) throw std::bad_alloc();
    }
    if (void *p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
// A request that may come back empty is not failed: its caller does without
// (std::stable_sort sorts in place), so there is no failure to report.
void *operator new(std::size_t size, const std::nothrow_t &) noexcept {
    return std::malloc(size == 0 ? 1 : size);
}
// GCC takes the free() of blocks that the operator new above made for a mismatch.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void operator delete(void *p) noexcept {
    std::free(p);
}
void operator delete(void *p, std::size_t) noexcept {
    std::free(p);
}
void operator delete(void *p, const std::nothrow_t &) noexcept {
    std::free(p);
}

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

struct Outcome {
    int status;
    std::string output; // standard output and standard error
    bool escaped;       // an exception left the command
};

/* Runs one datx command line in this process, its output captured. */
Outcome runDatx(std::vector<std::string> args, const std::string &capture) {
    // Only the command that runs is registered: the parser is most of a run's cost.
    const std::map<std::string, datx::Command (*)(CLI::App &)> table = {
        {"list", datx::addListCommand},     {"info", datx::addInfoCommand},
        {"cat", datx::addCatCommand},       {"extract", datx::addExtractCommand},
        {"pack", datx::addPackCommand},     {"add", datx::addAddCommand},
        {"rm", datx::addRmCommand},         {"rename", datx::addRenameCommand},
        {"repack", datx::addRepackCommand}, {"verify", datx::addVerifyCommand}};
    CLI::App app("datx", "datx");
    app.require_subcommand(1);
    const std::vector<datx::Command> commands = {table.at(args.front())(app)};
    std::reverse(args.begin(), args.end()); // CLI11 takes them last one first
    app.parse(args);
    int status = -1;
    bool escaped = false;
    {
        const testfs::OutputToFile captured(capture.c_str());
        g_newCount = 0;
        g_newArmed = true;
        try {
            for (const datx::Command &c : commands)
                if (c.app->parsed()) status = c.run();
        } catch (...) {
            escaped = true;
        }
        g_newArmed = false;
    }
    const Bytes text = testfs::readFile(capture);
    return {status, std::string(text.begin(), text.end()), escaped};
}

struct Line {
    const char *label;
    // After "datx". A: the archive, D: the output folder, S and M: folders to
    // pack or add, N: a new archive.
    std::vector<std::string> args;
    bool changes; // changes the archive
};

void PrintTo(const Line &l, std::ostream *os) {
    *os << l.label;
}

// Small items keep the sweep short: every allocation of every command is tried twice over.
class DatxSweep : public ::testing::TestWithParam<Line> {
  protected:
    void SetUp() override {
        fs::create_directories(dir.path("src"));
        fs::create_directories(dir.path("more"));
        fs::create_directories(dir.path("sound"));
        Bytes words;
        for (int i = 0; i < 20; ++i)
            for (char c : std::string("the archive tool packs words; "))
                words.push_back(uint8_t(c));
        dir.write("src/readme.txt", words);
        dir.write("src/noise.bin", bmptest::pattern(300, 3));
        bmptest::BmpShape s;
        s.table = bmptest::pattern(1024, 1);
        s.bits = bmptest::pattern(24, 2);
        dir.write("src/pic.bmp", bmptest::buildBmp(s).file);
        dir.write("more/extra.txt", words);
        dir.write("sound/beep.wav", datlib::wavImage(bmptest::pattern(200, 4), 22050));
        ASSERT_EQ(0, runDatx({"pack", archive(), dir.path("src")}, capture()).status);
        ASSERT_EQ(
            0,
            runDatx({"add", archive(), dir.path("sound"), "--codec", "adpcm"}, capture()).status);
        pristine = files();
    }

    std::string archive() const { return dir.path("game.idx"); }
    std::string capture() const { return dir.path("output.txt"); }
    std::vector<Bytes> files(const std::string &stem = "game") const {
        return {testfs::readFile(dir.path(stem + ".idx")),
                testfs::readFile(dir.path(stem + ".dat"))};
    }
    void restore() const {
        if (files() != pristine) {
            dir.write("game.idx", pristine[0]);
            dir.write("game.dat", pristine[1]);
        }
        std::error_code ec;
        fs::remove_all(dir.path("out"), ec);
        fs::remove(dir.path("new.idx"), ec);
        fs::remove(dir.path("new.dat"), ec);
    }

    std::vector<std::string> expand(const Line &l) const {
        std::vector<std::string> a;
        for (const std::string &s : l.args)
            a.push_back(s == "A"   ? archive()
                        : s == "D" ? dir.path("out")
                        : s == "S" ? dir.path("src")
                        : s == "M" ? dir.path("more")
                        : s == "N" ? dir.path("new.idx")
                                   : s);
        return a;
    }

    testfs::TempDir dir;
    std::vector<Bytes> pristine;
};

enum class Heap { MemoryManager, OperatorNew };

TEST_P(DatxSweep, FailsCleanlyAtEveryAllocation) {
    const Line &l = GetParam();
    const std::string prefix = "datx: " + l.args.front() + ": ";
    for (const Heap heap : {Heap::MemoryManager, Heap::OperatorNew}) {
        SCOPED_TRACE(heap == Heap::MemoryManager ? "memory manager" : "operator new");
        // The first clean run warms what grows once (the test manager's request log among it).
        long made = 0;
        std::vector<Bytes> after, packed;
        for (int run = 0; run < 2; ++run) {
            restore();
            testmem::reset();
            const Outcome clean = runDatx(expand(l), capture());
            ASSERT_EQ(0, clean.status) << clean.output;
            made =
                heap == Heap::MemoryManager ? long(testmem::requests().size()) : g_newCount.load();
            after = files();
            if (fs::exists(dir.path("new.idx"))) packed = files("new");
        }
        if (heap == Heap::OperatorNew) {
            ASSERT_GT(made, 0);
        }
        for (long n = 1; n <= made; ++n) {
            SCOPED_TRACE("allocation " + std::to_string(n) + " of " + std::to_string(made));
            restore();
            const long blocks = testmem::live();
            const int descriptors = loadertest::openDescriptors();
            testmem::reset();
            if (heap == Heap::MemoryManager)
                testmem::failAt(unsigned(n));
            else
                g_newFailAt = n;
            const Outcome o = runDatx(expand(l), capture());
            const bool injected =
                heap == Heap::MemoryManager ? testmem::injected() : g_newCount >= n;
            testmem::failAt(0);
            g_newFailAt = 0;
            ASSERT_TRUE(injected);
            EXPECT_FALSE(o.escaped);
            EXPECT_EQ(datx::kExitFailure, o.status) << o.output;
            EXPECT_NE(std::string::npos, o.output.find(prefix)) << o.output;
            EXPECT_NE(std::string::npos, o.output.find("out of memory")) << o.output;
            EXPECT_EQ(blocks, testmem::live());
            EXPECT_EQ(descriptors, loadertest::openDescriptors());
            const std::vector<Bytes> now = files();
            EXPECT_TRUE(now == pristine || (l.changes && now == after));
            // Only a failure after the renames (flushing the folder) leaves the new archive.
            if (!packed.empty() && fs::exists(dir.path("new.idx"))) {
                EXPECT_EQ(packed, files("new"));
            }
            if (HasFailure()) break; // one allocation's report is enough to go on
        }
    }
    testmem::reset();
}

/* The command lines, each on one thread so that a failure stays on the caller's. */
INSTANTIATE_TEST_SUITE_P(
    EveryCommand, DatxSweep,
    ::testing::Values(Line{"list", {"list", "A"}, false},
                      Line{"list_json", {"list", "A", "--json"}, false},
                      Line{"info", {"info", "A", "readme.txt"}, false},
                      Line{"info_json", {"info", "A", "pic.bmp", "--json"}, false},
                      Line{"info_sound_json", {"info", "A", "beep.wav", "--json"}, false},
                      Line{"cat", {"cat", "A", "readme.txt"}, false},
                      Line{"extract", {"extract", "A", "-C", "D", "--jobs", "1"}, false},
                      Line{"verify", {"verify", "A", "--jobs", "1"}, false},
                      Line{"verify_json", {"verify", "A", "--json", "--jobs", "1"}, false},
                      Line{"pack", {"pack", "N", "S", "--jobs", "1"}, false},
                      Line{"add", {"add", "A", "M", "--jobs", "1"}, true},
                      Line{"rm", {"rm", "A", "noise.bin"}, true},
                      Line{"rename", {"rename", "A", "readme.txt", "readme2.txt"}, true},
                      Line{"repack", {"repack", "A"}, true}),
    [](const ::testing::TestParamInfo<Line> &p) { return std::string(p.param.label); });

} // namespace
