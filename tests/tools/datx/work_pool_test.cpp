// work_pool_test.cpp - WorkPool and orderedOnPool: every task once, results in order, bounded
#include "work_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>

namespace {

using namespace std::chrono_literals;

// Each item runs a batch of parts of its own, as a large item's parse does.
TEST(WorkPool, EmitsEveryItemOnceInOrderWithNestedParts) {
    for (unsigned threads : {0u, 1u, 4u}) {
        datx::WorkPool pool(threads);
        constexpr std::size_t kItems = 60, kParts = 7;
        std::vector<std::atomic<int>> partRuns(kItems * kParts);
        std::vector<std::size_t> emitted;
        datx::orderedOnPool(
            pool, kItems,
            [&](std::size_t i) {
                pool.runAll(i % 3 == 0 ? kParts : 1,
                            [&](std::size_t p) { ++partRuns[i * kParts + p]; });
                return i * 10;
            },
            [](std::size_t) { return uint64_t{1}; }, [](std::size_t) { return uint64_t{1}; },
            [&](std::size_t i, std::size_t result) {
                EXPECT_EQ(i * 10, result) << threads;
                emitted.push_back(i);
            });
        ASSERT_EQ(kItems, emitted.size()) << threads;
        for (std::size_t i = 0; i < kItems; ++i) {
            EXPECT_EQ(i, emitted[i]) << threads;
            for (std::size_t p = 0; p < kParts; ++p)
                EXPECT_EQ(i % 3 == 0 || p == 0 ? 1 : 0, partRuns[i * kParts + p].load())
                    << threads << " item " << i << " part " << p;
        }
    }
}

// Item 0 holds up the line; how far the others may run ahead of it depends on what waits.
struct AheadCase {
    const char *label;
    uint64_t firstInput;  // input bytes of the item that holds up the line
    uint64_t resultBytes; // of every result
    bool allMayStart;     // else at most the window (and one per thread that raced it)
};

const AheadCase kAheadCases[] = {
    {"SmallResultsGoOnBehindALargeItem", 1000000, 1, true},
    {"LargeResultsWaitForTheLine", 1, 1000, false},
};

class OrderedOnPool : public ::testing::TestWithParam<AheadCase> {};

TEST_P(OrderedOnPool, RunsAheadOnlyWhileWaitingResultsAreSmall) {
    const AheadCase &c = GetParam();
    constexpr unsigned kThreads = 3;
    constexpr std::size_t kItems = 100, kWindow = 2 * kThreads;
    datx::WorkPool pool(kThreads);
    std::atomic<std::size_t> started{0};
    std::size_t startedWhileHeld = 0;
    datx::orderedOnPool(
        pool, kItems,
        [&](std::size_t i) {
            ++started;
            if (i == 0) {
                // Long enough for the others to run as far as they may.
                const auto until = std::chrono::steady_clock::now() + (c.allMayStart ? 5s : 200ms);
                while (started < kItems && std::chrono::steady_clock::now() < until)
                    std::this_thread::sleep_for(1ms);
                startedWhileHeld = started;
            }
            return i;
        },
        [&](std::size_t i) { return i == 0 ? c.firstInput : 1; },
        [&](std::size_t) { return c.resultBytes; }, [](std::size_t, std::size_t) {});
    if (c.allMayStart)
        EXPECT_EQ(kItems, startedWhileHeld);
    else
        EXPECT_LE(startedWhileHeld, kWindow + kThreads);
}

INSTANTIATE_TEST_SUITE_P(Window, OrderedOnPool, ::testing::ValuesIn(kAheadCases),
                         [](const auto &i) { return std::string(i.param.label); });

TEST(WorkPool, AFailingEmitEndsTheRunWithoutWaitingForTheRest) {
    datx::WorkPool pool(4);
    std::atomic<std::size_t> ran{0};
    EXPECT_THROW(datx::orderedOnPool(
                     pool, 1000,
                     [&](std::size_t i) {
                         ++ran;
                         std::this_thread::sleep_for(1ms);
                         return i;
                     },
                     [](std::size_t) { return uint64_t{1}; },
                     [](std::size_t) { return uint64_t{1}; },
                     [](std::size_t i, std::size_t) {
                         if (i == 3) throw std::runtime_error("disk full");
                     }),
                 std::runtime_error);
    const std::size_t after = ran;
    EXPECT_LT(after, 1000u);
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(after, ran.load()) << "items started after the run ended";
}

} // namespace
