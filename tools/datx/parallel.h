/*
 * parallel.h - work on items in parallel, results in item order
 * ----------------------------------------------------------------------------
 * orderedParallel() runs work(i) for i = 0 .. count-1 on 'jobs' threads and
 * hands each result to emit(i, result) on the calling thread, strictly in
 * order of i, so output never depends on the number of threads.
 *
 * The workers take the items in runs of consecutive ones: up to kBatchItems,
 * fewer as the end nears (so that the last runs are spread over all threads),
 * and while itemBytes(i) of the run stays within kBatchBytes, so many tiny
 * items go in one run and a large one goes alone. A run passes the lock
 * twice whatever its length, and wakes the caller only when it holds the
 * result the caller is waiting for: with items of a microsecond each, one
 * lock and one wake-up per item cost more than the work.
 *
 * At most a window of 2 x jobs x kBatchItems results wait in memory: a worker
 * that would run past it sleeps until emit() has caught up, and the caller
 * wakes one such worker at a time. 'work' runs on the worker threads and must
 * not throw; 'emit' runs on the caller's thread and may. With jobs <= 1
 * everything runs on the caller's thread.
 *
 * Given 'startOrder' (a permutation of 0 .. count-1), the workers take the
 * items in that order instead, say the longest first so that none of them is
 * left to hold up the end, and emit() still sees them in order of i. Results
 * then wait for their turn without a bound: fit for small ones only.
 *
 * Extract runs here rather than on pack's WorkPool (src/api/work_pool.h),
 * which can take a start order too: there, extracting the benchmark corpus at
 * 15 jobs took 5 to 9% longer (each item passes the pool's lock and its
 * runner's, and the threads wait, made, before there is work to wake them to).
 */
#ifndef DATX_PARALLEL_H
#define DATX_PARALLEL_H

#include "datlib/archive.hpp"
#include "datlib/runs.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace datx {

/* The default --jobs: the machine's hardware threads. */
inline unsigned defaultJobs() {
    const unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : n;
}

// The cutting of runs is the library's (pack's runner cuts them the same way).
using datlib::cutRun;
using datlib::kBatchBytes;
using datlib::kBatchItems;
using datlib::runItems;

template <typename Work, typename ItemBytes, typename Emit>
void orderedParallel(std::size_t count, unsigned jobs, Work work, ItemBytes itemBytes, Emit emit,
                     const std::vector<std::size_t> *startOrder = nullptr) {
    using R = decltype(work(std::size_t{0}));
    if (jobs <= 1 || count <= 1) {
        for (std::size_t i = 0; i < count; ++i)
            emit(i, work(i));
        return;
    }
    const std::size_t threadCount = std::min<std::size_t>(jobs, count);
    // Out of order, any item may finish first: every one needs its slot.
    const std::size_t window = startOrder ? count : std::min(count, 2 * threadCount * kBatchItems);
    std::vector<std::optional<R>> slots(window);
    std::vector<char> ready(window, 0); // slot holds its result; under 'mutex'
    std::mutex mutex;
    std::condition_variable space;   // workers wait here for the window to move
    std::condition_variable arrived; // the caller waits here for the next result
    std::size_t next = 0;            // position of the next item a worker takes
    std::size_t taken = 0;           // results the caller has taken from the window
    std::size_t sleepers = 0;        // workers waiting on 'space'
    bool callerWaits = false;
    std::atomic<bool> stop{false}; // set under 'mutex'; read without it between a run's items

    const auto itemAt = [&](std::size_t position) {
        return startOrder ? (*startOrder)[position] : position;
    };
    const auto wanted = [&] { return runItems(count - next, threadCount); };
    // Under 'mutex': whether a worker may take a run now. In order, the run must fit in the
    // window behind the result the caller takes next.
    const auto mayTake = [&] {
        return next < count && (startOrder || next + wanted() <= taken + window);
    };

    auto worker = [&] {
        std::vector<std::size_t> run;
        run.reserve(kBatchItems);
        for (;;) {
            run.clear();
            {
                std::unique_lock lock(mutex);
                while (!stop && next < count && !mayTake()) {
                    ++sleepers;
                    space.wait(lock);
                    --sleepers;
                }
                if (stop || next >= count) return;
                next = cutRun(next, count, wanted(), itemAt, itemBytes, run);
                // One wake-up per run: the thread woken passes it on if there is more to take.
                if (sleepers > 0 && mayTake()) space.notify_one();
            }
            std::size_t done = 0;
            for (; done < run.size() && !stop.load(std::memory_order_relaxed); ++done)
                slots[run[done] % window].emplace(work(run[done]));
            bool wake = false;
            {
                std::lock_guard lock(mutex);
                for (std::size_t d = 0; d < done; ++d)
                    ready[run[d] % window] = 1;
                wake = callerWaits && taken < count && ready[taken % window];
            }
            if (wake) arrived.notify_one();
        }
    };

    std::vector<std::thread> threads;
    struct Joiner {
        std::vector<std::thread> &threads;
        std::mutex &mutex;
        std::condition_variable &space;
        std::atomic<bool> &stop;
        ~Joiner() {
            {
                std::lock_guard lock(mutex);
                stop = true;
            }
            space.notify_all();
            for (auto &t : threads)
                t.join();
        }
    } joiner{threads, mutex, space, stop};
    // Started under the joiner: a thread that cannot be made must not leave the others unjoined.
    threads.reserve(threadCount);
    for (std::size_t t = 0; t < threadCount; ++t)
        threads.emplace_back(worker);

    // Every result there is in order is taken at once, and emitted outside the lock.
    std::vector<R> results;
    results.reserve(std::min(window, threadCount * kBatchItems));
    for (std::size_t i = 0; i < count;) {
        {
            std::unique_lock lock(mutex);
            callerWaits = true;
            arrived.wait(lock, [&] { return ready[taken % window] != 0; });
            callerWaits = false;
            while (taken < count && ready[taken % window]) {
                std::optional<R> &slot = slots[taken % window];
                results.push_back(std::move(*slot));
                slot.reset();
                ready[taken % window] = 0;
                ++taken;
            }
            if (sleepers > 0 && mayTake()) space.notify_one();
        }
        for (R &r : results)
            emit(i++, std::move(r));
        results.clear();
    }
}

} // namespace datx

#endif
