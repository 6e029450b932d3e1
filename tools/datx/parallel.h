/*
 * parallel.h - work on items in parallel, results in item order
 * ----------------------------------------------------------------------------
 * orderedParallel() runs work(i) for i = 0 .. count-1 on 'jobs' threads and
 * hands each result to emit(i, result) on the calling thread, strictly in
 * order of i. So output never depends on the number of threads, and at most
 * about 2 x jobs results wait in memory at any time: the workers do not run
 * ahead of the one that emit() is waiting for.
 *
 * 'work' runs on the worker threads and must not throw; 'emit' runs on the
 * caller's thread and may. With jobs <= 1 everything runs on the caller's
 * thread.
 *
 * Given 'startOrder' (a permutation of 0 .. count-1), the workers take the
 * items in that order instead, say the longest first so that none of them is
 * left to hold up the end, and emit() still sees them in order of i. Results
 * then wait for their turn without a bound: fit for small ones only.
 *
 * Extract and verify run here rather than on pack's WorkPool (work_pool.h),
 * which can take a start order too: there, extracting the benchmark corpus at
 * 15 jobs took 5 to 9% longer (each item passes the pool's lock and its
 * runner's, and the threads wait, made, before there is work to wake them to).
 */
#ifndef DATX_PARALLEL_H
#define DATX_PARALLEL_H

#include "datlib/archive.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstddef>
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

template <typename Work, typename Emit>
void orderedParallel(std::size_t count, unsigned jobs, Work work, Emit emit,
                     const std::vector<std::size_t> *startOrder = nullptr) {
    using R = decltype(work(std::size_t{0}));
    if (jobs <= 1 || count <= 1) {
        for (std::size_t i = 0; i < count; ++i)
            emit(i, work(i));
        return;
    }
    // Out of order, any item may finish first: every one needs its slot.
    const std::size_t window = startOrder ? count : std::size_t{jobs} * 2;
    std::vector<std::optional<R>> slots(window);
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t next = 0;    // next item a worker takes
    std::size_t emitted = 0; // items handed to emit() so far
    bool stop = false;

    auto worker = [&] {
        for (;;) {
            std::size_t i;
            {
                std::unique_lock lock(mutex);
                changed.wait(lock,
                             [&] { return stop || next >= count || next < emitted + window; });
                if (stop || next >= count) return;
                i = startOrder ? (*startOrder)[next] : next;
                ++next;
            }
            R result = work(i);
            {
                std::lock_guard lock(mutex);
                slots[i % window].emplace(std::move(result));
            }
            changed.notify_all();
        }
    };

    std::vector<std::thread> threads;
    struct Joiner {
        std::vector<std::thread> &threads;
        std::mutex &mutex;
        std::condition_variable &changed;
        bool &stop;
        ~Joiner() {
            {
                std::lock_guard lock(mutex);
                stop = true;
            }
            changed.notify_all();
            for (auto &t : threads)
                t.join();
        }
    } joiner{threads, mutex, changed, stop};
    // Started under the joiner: a thread that cannot be made must not leave the others unjoined.
    const std::size_t n = std::min<std::size_t>(jobs, count);
    threads.reserve(n);
    for (std::size_t t = 0; t < n; ++t)
        threads.emplace_back(worker);

    for (std::size_t i = 0; i < count; ++i) {
        std::optional<R> result;
        {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return slots[i % window].has_value(); });
            result.swap(slots[i % window]);
            ++emitted;
        }
        changed.notify_all();
        emit(i, std::move(*result));
    }
}

} // namespace datx

#endif
