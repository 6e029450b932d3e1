// work_pool_test.cpp - WorkPool, orderedOnPool, encodeInOrder and orderedParallel: every task
// once, results in order, bounded, stopped when asked
#include "api/work_pool.h"
#include "datlib/parallel.hpp"
#include "parallel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Each item runs a batch of parts of its own, as a large item's parse does.
TEST(WorkPool, EmitsEveryItemOnceInOrderWithNestedParts) {
    for (unsigned threads : {0u, 1u, 4u}) {
        datlib::WorkPool pool(threads);
        constexpr std::size_t kItems = 60, kParts = 7;
        std::vector<std::atomic<int>> partRuns(kItems * kParts);
        std::vector<std::size_t> emitted;
        datlib::orderedOnPool(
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
    bool allMayStart;     // else at most the window of runs (and one per thread that raced it)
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
    datlib::WorkPool pool(kThreads);
    std::atomic<std::size_t> started{0};
    std::size_t startedWhileHeld = 0;
    const std::thread::id caller = std::this_thread::get_id();
    datlib::orderedOnPool(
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
        [&](std::size_t i) {
            // Counted late on its worker: the others may have finished their runs and gone to
            // sleep by then, and must still be woken to go on behind it.
            if (i == 0 && std::this_thread::get_id() != caller) std::this_thread::sleep_for(100ms);
            return i == 0 ? c.firstInput : 1;
        },
        [&](std::size_t) { return c.resultBytes; }, [](std::size_t, std::size_t) {});
    if (c.allMayStart) {
        EXPECT_EQ(kItems, startedWhileHeld);
    } else {
        // Item 0 and the runs after its own, whose other items wait behind it on its thread.
        std::size_t most = 1, at = datx::runItems(kItems, kThreads);
        for (std::size_t r = 0; r < kWindow + kThreads; ++r) {
            const std::size_t n = datx::runItems(kItems - at, kThreads);
            most += n;
            at += n;
        }
        EXPECT_LE(startedWhileHeld, most);
    }
}

INSTANTIATE_TEST_SUITE_P(Window, OrderedOnPool, ::testing::ValuesIn(kAheadCases),
                         [](const auto &i) { return std::string(i.param.label); });

TEST(WorkPool, AFailingEmitEndsTheRunWithoutWaitingForTheRest) {
    datlib::WorkPool pool(4);
    std::atomic<std::size_t> ran{0};
    EXPECT_THROW(datlib::orderedOnPool(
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

// orderedParallel: items of a few bytes, with large ones among them, in index and in a start order.
struct ParallelCase {
    const char *label;
    unsigned jobs;
    std::size_t count;
    bool reversed;        // start order: the last item first
    std::size_t bigEvery; // every so many items one of kBatchBytes (0: none)
};

const ParallelCase kParallelCases[] = {
    {"OneJob", 1, 300, false, 0},
    {"FewerItemsThanJobs", 8, 3, false, 0},
    // Past the window of 2 x 3 x kBatchItems, so its slots are used again.
    {"ManyTinyItems", 3, 10000, false, 0},
    {"TinyAndLarge", 4, 3000, false, 97},
    {"TinyAndLargeInAStartOrder", 4, 3000, true, 97},
};

class OrderedParallel : public ::testing::TestWithParam<ParallelCase> {};

TEST_P(OrderedParallel, EmitsEveryItemOnceInOrder) {
    const ParallelCase &c = GetParam();
    std::vector<std::atomic<int>> runs(c.count);
    std::vector<std::size_t> order(c.count);
    for (std::size_t i = 0; i < c.count; ++i)
        order[i] = c.count - 1 - i;
    std::vector<std::size_t> emitted;
    datx::orderedParallel(
        c.count, c.jobs,
        [&](std::size_t i) {
            ++runs[i];
            return std::to_string(i);
        },
        [&](std::size_t i) -> uint64_t {
            return c.bigEvery != 0 && i % c.bigEvery == 0 ? datx::kBatchBytes : 3;
        },
        [&](std::size_t i, std::string result) {
            EXPECT_EQ(std::to_string(i), result);
            emitted.push_back(i);
        },
        c.reversed ? &order : nullptr);
    ASSERT_EQ(c.count, emitted.size());
    for (std::size_t i = 0; i < c.count; ++i) {
        EXPECT_EQ(i, emitted[i]);
        EXPECT_EQ(1, runs[i].load()) << "item " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Items, OrderedParallel, ::testing::ValuesIn(kParallelCases),
                         [](const auto &i) { return std::string(i.param.label); });

// On either runner, tiny items go to a thread many at a time: while the first runs, the rest of its
// run waits behind it and the next run starts elsewhere. An item of kBatchBytes goes alone: the
// items on either side of it start while it runs, and it starts while the one before it runs.
TEST(OrderedParallel, TakesTinyItemsInRunsAndALargeOneAlone) {
    for (const bool onPool : {false, true}) {
        constexpr std::size_t kItems = 20000, kBig = 700; // kBig in the second run
        std::vector<std::atomic<bool>> started(kItems);
        const auto waitFor = [&](std::size_t i) {
            const auto until = std::chrono::steady_clock::now() + 5s;
            while (!started[i] && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(100us);
            return started[i].load();
        };
        std::size_t firstRunStartedElsewhere = 0;
        bool nextRunStarted = false, bigStartedBesideTheOneBefore = false,
             oneAfterBigStartedBesideIt = false;
        const auto work = [&](std::size_t i) {
            started[i] = true;
            if (i == 0) {
                nextRunStarted = waitFor(datx::kBatchItems);
                for (std::size_t j = 1; j < datx::kBatchItems; ++j)
                    firstRunStartedElsewhere += started[j] ? 1 : 0;
            }
            if (i == kBig - 1) bigStartedBesideTheOneBefore = waitFor(kBig);
            if (i == kBig) oneAfterBigStartedBesideIt = waitFor(kBig + 1);
            return i;
        };
        const auto bytes = [&](std::size_t i) -> uint64_t {
            return i == kBig ? datx::kBatchBytes : 1;
        };
        const auto emit = [](std::size_t, std::size_t) {};
        if (onPool) {
            datlib::WorkPool pool(4);
            datlib::orderedOnPool(
                pool, kItems, work, bytes, [](std::size_t) { return uint64_t{1}; }, emit);
        } else {
            datx::orderedParallel(kItems, 4, work, bytes, emit);
        }
        EXPECT_TRUE(nextRunStarted) << onPool;
        EXPECT_EQ(0u, firstRunStartedElsewhere) << onPool;
        EXPECT_TRUE(bigStartedBesideTheOneBefore) << onPool;
        EXPECT_TRUE(oneAfterBigStartedBesideIt) << onPool;
    }
}

// Item 0 holds up the line, and with it the rest of its run: in index order the other runs go
// at most a window ahead of it, in a start order all of them go.
TEST(OrderedParallel, RunsAheadOfTheLineOnlyByTheWindow) {
    for (const bool inStartOrder : {false, true}) {
        constexpr unsigned kJobs = 2;
        constexpr std::size_t kItems = 20000, kWindow = 2 * kJobs * datx::kBatchItems;
        constexpr std::size_t kBehindItem0 = datx::kBatchItems - 1;
        std::vector<std::size_t> order(kItems);
        for (std::size_t i = 0; i < kItems; ++i)
            order[i] = i;
        std::atomic<std::size_t> started{0};
        std::size_t startedWhileHeld = 0;
        datx::orderedParallel(
            kItems, kJobs,
            [&](std::size_t i) {
                ++started;
                if (i == 0) {
                    const auto until =
                        std::chrono::steady_clock::now() + (inStartOrder ? 5s : 200ms);
                    while (started < kItems - kBehindItem0 &&
                           std::chrono::steady_clock::now() < until)
                        std::this_thread::sleep_for(1ms);
                    startedWhileHeld = started;
                }
                return i;
            },
            [](std::size_t) -> uint64_t { return 1; }, [](std::size_t, std::size_t) {},
            inStartOrder ? &order : nullptr);
        if (inStartOrder) {
            EXPECT_EQ(kItems - kBehindItem0, startedWhileHeld);
        } else {
            EXPECT_GT(startedWhileHeld, datx::kBatchItems);
            EXPECT_LE(startedWhileHeld, kWindow - kBehindItem0);
        }
    }
}

TEST(OrderedParallel, AFailingEmitStopsTheWorkersWithinTheirRuns) {
    // The first run (items 0 to 61) is quick; the other threads' runs, of 51 to 58 items, are
    // slow and would take a second to end.
    constexpr std::size_t kFirstRun = 1000 / 16;
    std::atomic<std::size_t> ran{0};
    EXPECT_THROW(datx::orderedParallel(
                     1000, 4,
                     [&](std::size_t i) {
                         ++ran;
                         std::this_thread::sleep_for(i < kFirstRun ? 1ms : 20ms);
                         return i;
                     },
                     [](std::size_t) -> uint64_t { return 1; },
                     [](std::size_t i, std::size_t) {
                         if (i == 3) throw std::runtime_error("disk full");
                     }),
                 std::runtime_error);
    // Whole runs would be 226 items.
    EXPECT_LT(ran.load(), 2 * kFirstRun);
}

datlib::Bytes largePlain() {
    datlib::Bytes plain;
    for (uint32_t i = 0; plain.size() < 600000; ++i) {
        const std::string piece = std::to_string(i % 977) + ":" + std::to_string(i * i % 65521);
        plain.insert(plain.end(), piece.begin(), piece.end());
    }
    return plain;
}

// Small items around a large one: the same stored bytes, in order, for any number of jobs, and
// with jobs the large item's parts run on more than one thread.
TEST(EncodeInOrder, GivesTheSameItemsForAnyJobsAndSharesALargeItemsParts) {
    const datlib::Bytes large = largePlain();
    const auto plainOf = [&](std::size_t i) {
        return i == 3 ? large : datlib::Bytes(100 + i, static_cast<unsigned char>('a' + i));
    };
    std::vector<datlib::Bytes> first;
    for (unsigned jobs : {1u, 4u}) {
        std::mutex mutex;
        std::vector<std::thread::id> partThreads;
        std::atomic<bool> waited{false};
        std::vector<datlib::Bytes> stored;
        datlib::InOrderOptions options;
        options.jobs = jobs;
        const bool all = datlib::encodeInOrder(
            8,
            [&](std::size_t i, const datlib::ParallelFor &parts) {
                datlib::EncodeOptions o;
                if (parts)
                    o.pkzp.parallel = [&](std::size_t n,
                                          const std::function<void(std::size_t)> &task) {
                        parts(n, [&](std::size_t p) {
                            {
                                std::lock_guard lock(mutex);
                                partThreads.push_back(std::this_thread::get_id());
                            }
                            // The first part waits a while for another thread to take one, so
                            // that a slow scheduler (valgrind runs one thread at a time) does
                            // not let one thread run every part before the others wake.
                            if (jobs > 1 && !waited.exchange(true)) {
                                const auto until = std::chrono::steady_clock::now() + 5s;
                                while (std::chrono::steady_clock::now() < until) {
                                    {
                                        std::lock_guard lock(mutex);
                                        if (std::any_of(partThreads.begin(), partThreads.end(),
                                                        [](std::thread::id t) {
                                                            return t != std::this_thread::get_id();
                                                        }))
                                            break;
                                    }
                                    std::this_thread::sleep_for(1ms);
                                }
                            }
                            task(p);
                        });
                    };
                return datlib::encode(plainOf(i), o);
            },
            [&](std::size_t i) { return uint64_t{plainOf(i).size()}; },
            [&](std::size_t, datlib::Result<datlib::EncodedItem> item) {
                EXPECT_TRUE(item.has_value());
                stored.push_back(item ? item->stored : datlib::Bytes());
                return true;
            },
            options);
        EXPECT_TRUE(all) << jobs;
        ASSERT_EQ(8u, stored.size()) << jobs;
        if (first.empty())
            first = stored;
        else
            EXPECT_EQ(first, stored) << jobs;
        std::sort(partThreads.begin(), partThreads.end());
        const auto threads =
            std::unique(partThreads.begin(), partThreads.end()) - partThreads.begin();
        if (jobs > 1) {
            EXPECT_GT(threads, 1) << "the large item's parts ran on one thread";
        }
    }
}

// Each way of ending a run: the items behind it are not all encoded, and a large item's parse
// stops between its parts.
TEST(EncodeInOrder, EndsWhenStoppedPolledOrRefusedBySink) {
    enum class Way { Stopped, Poll, Sink };
    const datlib::Bytes large = largePlain();
    constexpr std::size_t kItems = 2000;
    for (Way way : {Way::Stopped, Way::Poll, Way::Sink})
        for (unsigned jobs : {1u, 4u}) {
            std::atomic<bool> stop{false};
            std::atomic<std::size_t> partsRun{0}, partsGiven{0}, encoded{0};
            std::size_t sunk = 0;
            datlib::InOrderOptions options;
            options.jobs = jobs;
            if (way == Way::Stopped) options.stopped = [&] { return stop.load(); };
            if (way == Way::Poll) options.poll = [&] { return stop.load(); };
            const bool all = datlib::encodeInOrder(
                kItems,
                [&](std::size_t i, const datlib::ParallelFor &parts) {
                    ++encoded;
                    if (i != 1) {
                        std::this_thread::sleep_for(1ms); // the others outlast any stop
                        return datlib::encode(datlib::Bytes(10, 'x'));
                    }
                    datlib::EncodeOptions o;
                    if (parts) // the first part asks for the stop
                        o.pkzp.parallel = [&](std::size_t n,
                                              const std::function<void(std::size_t)> &task) {
                            partsGiven = n;
                            parts(n, [&](std::size_t p) {
                                stop = true;
                                std::this_thread::sleep_for(way == Way::Poll ? 60ms : 1ms);
                                ++partsRun;
                                task(p);
                            });
                        };
                    return datlib::encode(large, o);
                },
                [](std::size_t i) { return uint64_t{i == 1 ? 600000u : 10u}; },
                [&](std::size_t i, datlib::Result<datlib::EncodedItem> item) {
                    EXPECT_TRUE(item.has_value()) << i;
                    ++sunk;
                    return !(way == Way::Sink && i == 1);
                },
                options);
            const std::string at =
                std::to_string(static_cast<int>(way)) + " jobs " + std::to_string(jobs);
            EXPECT_FALSE(all) << at;
            EXPECT_LT(encoded.load(), kItems / 2) << at;
            if (way == Way::Sink) {
                EXPECT_EQ(2u, sunk) << at;
            } else {
                EXPECT_LE(sunk, 1u) << at; // the large item never reaches the sink
                EXPECT_LT(partsRun.load(), partsGiven.load()) << at;
            }
        }
}
} // namespace
