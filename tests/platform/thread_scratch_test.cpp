// thread_scratch_test.cpp - each thread's buffers: its own, kept, and freed as it ends
// ----------------------------------------------------------------------------
// Threads that fill their buffers and end, round after round, are what broke
// the heap when the buffers were thread_local objects on Windows.

#include "platform/thread_scratch.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

namespace {

using datlib::platThreadScratch;
using datlib::ScratchSlot;

constexpr ScratchSlot kSlots[] = {ScratchSlot::ExplodeWork, ScratchSlot::ImplodeWork,
                                  ScratchSlot::StoredBytes};

TEST(ThreadScratch, EachSlotKeepsItsBytesBetweenCalls) {
    for (ScratchSlot slot : kSlots)
        platThreadScratch(slot).assign(16, uint8_t(slot) + 1);
    for (ScratchSlot slot : kSlots) {
        EXPECT_EQ(std::vector<uint8_t>(16, uint8_t(slot) + 1), platThreadScratch(slot));
        EXPECT_EQ(&platThreadScratch(slot), &platThreadScratch(slot));
    }
}

TEST(ThreadScratch, ThreadsHaveTheirOwnAndEndCleanly) {
    std::vector<uint8_t> &mine = platThreadScratch(ScratchSlot::StoredBytes);
    mine.assign(8, 0xAA);
    constexpr int kThreads = 4, kRounds = 25;
    std::vector<int> wrong(kThreads, 0);
    for (int round = 0; round < kRounds; ++round) {
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                for (ScratchSlot slot : kSlots) {
                    std::vector<uint8_t> &b = platThreadScratch(slot);
                    if (!b.empty() || &b == &mine) ++wrong[std::size_t(t)];
                    b.assign(std::size_t(1000 + t * 100), uint8_t(t));
                }
            });
        for (std::thread &th : threads)
            th.join();
    }
    EXPECT_EQ(std::vector<int>(kThreads, 0), wrong) << "a new thread starts with empty buffers";
    EXPECT_EQ(std::vector<uint8_t>(8, 0xAA), mine) << "other threads left this one's alone";
}

} // namespace
