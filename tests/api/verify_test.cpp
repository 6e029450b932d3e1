// verify_test.cpp - verifyArchive's findings, whatever the number of threads
#include "datlib/verify.hpp"
#include "support/archive_image.h"
#include "support/temp_dir.h"
#include "support/test_memory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

namespace {

using datlib::Archive;
using datlib::Finding;
using datlib::kWholeArchive;
using datlib::VerifyReport;

// What a test compares: where and which check; the words are checked where they matter.
using Where = std::vector<std::tuple<std::size_t, std::string>>;

// Runs verifyArchive over small archives built to hold known faults and compares the reports. The
// fixture writes an index and a data file into its temporary folder and opens them; each test then
// verifies the same archive with different job counts, because threads must not change what is
// found or its order. This helper reduces findings to entry and check, while the next one keeps
// the message too, for comparing whole reports.
Where whereOf(const std::vector<Finding> &findings) {
    Where out;
    for (const Finding &f : findings)
        out.emplace_back(f.entry, f.check);
    return out;
}

std::vector<std::tuple<std::size_t, std::string, std::string>> all(const std::vector<Finding> &v) {
    std::vector<std::tuple<std::size_t, std::string, std::string>> out;
    for (const Finding &f : v)
        out.emplace_back(f.entry, f.check, f.message);
    return out;
}

class Verify : public ::testing::Test {
  protected:
    testfs::TempDir dir;

    // The data is all 0xFF, which stored entries accept as it is and a pkzip entry fails on. Each
    // call overwrites v.idx and v.dat, so a test should open one archive at a time.
    Archive open(const std::vector<DatEntry> &table, std::size_t dataBytes) {
        const std::string idx = dir.write("v.idx", testarchive::indexImage(table));
        const std::string dat = dir.write("v.dat", std::vector<uint8_t>(dataBytes, 0xFF));
        auto archive = Archive::open(testfs::fsPath(idx), testfs::fsPath(dat));
        // An EXPECT and not an ASSERT, since ASSERT returns without a value and this function has
        // to return an Archive.
        EXPECT_TRUE(archive.ok());
        return std::move(*archive);
    }

    // A fault or a note at most entries.
    Archive faulty() {
        using testarchive::makeEntry;
        const uint32_t store = datlib::kCodecStored;
        // The last two numbers are the unpacked and the packed size; only the packed one takes up
        // room in the data file. Positions in this list are the entry numbers that the tests
        // expect.
        return open(
            {
                makeEntry("a.txt", store, 0, 100, 100),
                makeEntry("b.txt", store, 50, 100, 100), // over a.txt's last 50 bytes
                // 0xFF bytes are no DCL stream.
                makeEntry("c.pkz", datlib::kCodecPkzip, 150, 1000, 20),
                makeEntry("con.txt", store, 170, 10, 10), // a device name on Windows
                makeEntry("d.txt", store, 300, 200, 200), // past the end of the 400 bytes
                makeEntry("z.txt", store, 0, 0, 0),
                makeEntry("e.txt", store, 0, 0, 0), // after z.txt
            },
            400);
    }
};

TEST_F(Verify, FindsEachFaultAtItsEntryAndNotesWhatIsHarmless) {
    const Archive archive = faulty();
    for (const unsigned jobs : {1u, 4u}) {
        SCOPED_TRACE(jobs);
        const VerifyReport r = datlib::verifyArchive(archive, jobs);
        // b.txt starts at 50 while a.txt runs to 100; d.txt would end at 500 in a file of 400
        // bytes; e.txt sorts before the z.txt ahead of it.
        EXPECT_EQ((Where{{1, "overlap"}, {2, "pkzp"}, {4, "placement"}, {6, "order"}}),
                  whereOf(r.faults));
        EXPECT_EQ((Where{{3, "name"}, {kWholeArchive, "uncovered"}}), whereOf(r.notes));
        ASSERT_EQ(4u, r.faults.size());
        EXPECT_EQ("overlaps 'a.txt'", r.faults[0].message);
        EXPECT_NE(std::string::npos, r.faults[2].message.find("the file holds 400 bytes"));
        // Entries cover 0 to 180 without a break and d.txt starts at 300, which leaves one gap of
        // 300 - 180 = 120 bytes.
        EXPECT_EQ("120 bytes of the data file in 1 gap are covered by no entry",
                  r.notes[1].message);
        EXPECT_TRUE(r.unchecked.empty());
        EXPECT_FALSE(r.ok());
    }
}

// Left out: nothing of them is told, yet the overlap with one left out is still its neighbour's.
TEST_F(Verify, EntriesLeftOutAreNotToldOf) {
    const Archive archive = faulty();
    // Neither sorted nor all in range: the table has seven entries, so 99 matches none and must do
    // no harm.
    const std::size_t leaveOut[] = {2, 3, 0, 99};
    for (const unsigned jobs : {1u, 4u}) {
        SCOPED_TRACE(jobs);
        const VerifyReport r = datlib::verifyArchive(archive, jobs, {}, leaveOut);
        EXPECT_EQ((Where{{1, "overlap"}, {4, "placement"}, {6, "order"}}), whereOf(r.faults));
        EXPECT_EQ((Where{{kWholeArchive, "uncovered"}}), whereOf(r.notes));
    }
}

TEST_F(Verify, ASoundArchiveIsOkWithNothingToSay) {
    const std::string idx = dir.path("good.idx"), dat = dir.path("good.dat");
    ASSERT_TRUE(testarchive::writeArchive(
        idx, dat, {{"one.txt", datlib::kCodecStored, {'1', '2', '3'}, 3}, {"two.txt", 0, {}, 0}}));
    auto archive = Archive::open(testfs::fsPath(idx), testfs::fsPath(dat));
    ASSERT_TRUE(archive.ok());
    const VerifyReport r = datlib::verifyArchive(*archive, 2);
    EXPECT_TRUE(r.faults.empty());
    EXPECT_TRUE(r.notes.empty());
    EXPECT_TRUE(r.ok());
}

// Many items, so that the threads share them in many runs: the report must not change.
TEST_F(Verify, TheReportIsTheSameForAnyNumberOfJobs) {
    std::vector<DatEntry> table;
    for (int i = 0; i < 3000; ++i) {
        char name[16];
        // Zero padding makes the order of the names follow the numbers, so no order fault mixes
        // with the planted ones.
        std::snprintf(name, sizeof name, "i%05d", i);
        const bool broken = i % 7 == 3;
        // Four bytes at 4 * i tile the data file exactly, leaving no overlap and no gap.
        table.push_back(testarchive::makeEntry(
            name, broken ? datlib::kCodecPkzip : datlib::kCodecStored, 4 * i, 4, 4));
    }
    const Archive archive = open(table, 4 * 3000);
    const VerifyReport one = datlib::verifyArchive(archive, 1);
    // The broken entries are 3, 10, 17 and so on up to 2999: 3000 / 7 is 428, and one more makes
    // 429.
    EXPECT_EQ(3000u / 7 + 1, one.faults.size());
    for (const unsigned jobs : {2u, 6u, 64u}) {
        const VerifyReport many = datlib::verifyArchive(archive, jobs);
        EXPECT_EQ(all(one.faults), all(many.faults)) << jobs << " jobs";
        EXPECT_EQ(all(one.notes), all(many.notes)) << jobs << " jobs";
    }
}

TEST_F(Verify, ProgressCountsTheItemsAndCanStopTheRun) {
    std::vector<DatEntry> table;
    for (int i = 0; i < 50; ++i)
        table.push_back(testarchive::makeEntry("n" + std::to_string(100 + i), 0, 0, 0, 0));
    const Archive archive = open(table, 0);
    for (const unsigned jobs : {1u, 3u}) {
        std::vector<std::size_t> seen;
        const VerifyReport all =
            datlib::verifyArchive(archive, jobs, [&](std::size_t n, std::size_t total) {
                EXPECT_EQ(50u, total);
                // No lock guards this vector, so the test relies on progress calls not
                // overlapping, even with three jobs.
                seen.push_back(n);
                return true;
            });
        ASSERT_FALSE(seen.empty());
        // Counts may skip or repeat but not fall, and the last one has to reach the total.
        EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end())) << jobs << " jobs";
        EXPECT_EQ(50u, seen.back()) << jobs << " jobs";
        EXPECT_TRUE(all.ok());

        std::size_t calls = 0;
        const VerifyReport cut =
            datlib::verifyArchive(archive, jobs, [&](std::size_t, std::size_t) {
                ++calls;
                return false;
            });
        EXPECT_TRUE(cut.stopped) << jobs << " jobs";
        // No entry here is faulty, yet a run cut short is not ok, because part of the archive was
        // left unexamined.
        EXPECT_FALSE(cut.ok());
        // With several jobs, others may still report once after the first refusal, so the limit is
        // one call per job.
        EXPECT_LE(calls, jobs);
    }
}

} // namespace
