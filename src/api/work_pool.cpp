// work_pool.cpp - WorkPool: the lowest-ranked task first, on a fixed set of threads
// ----------------------------------------------------------------------------
// One lock guards every batch's counters. Tasks are coarse (a part of a parse,
// a small item), so a scan of the few open batches per task costs nothing.

#include "api/work_pool.h"

#include <algorithm>
#include <exception>
#include <system_error>

namespace datlib {
namespace {

// The rank of the task this thread runs; nested batches inherit it.
thread_local uint64_t currentRank = 0;

uint64_t rankOf(const WorkPool::Batch &b, std::size_t i) {
    return b.rank + (b.perIndex ? i : 0);
}

} // namespace

WorkPool::WorkPool(unsigned threads) {
    open_.reserve(std::size_t{threads} + 2);
    threads_.reserve(threads);
    try {
        for (unsigned t = 0; t < threads; ++t)
            threads_.emplace_back([this] { workerLoop(); });
    } catch (const std::system_error &) {
        // No more threads to be had: the ones there are do the work.
    } catch (...) {
        stopThreads(); // out of memory is the run's failure, reported as such
        throw;
    }
}

WorkPool::~WorkPool() {
    stopThreads();
}

void WorkPool::stopThreads() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    work_.notify_all();
    for (auto &t : threads_)
        t.join();
    threads_.clear();
}

WorkPool::Batch *WorkPool::pick() {
    Batch *best = nullptr;
    for (Batch *b : open_) {
        if (b->mayStart != nullptr && !(*b->mayStart)(b->next)) continue;
        if (best == nullptr) {
            best = b;
            continue;
        }
        const uint64_t r = rankOf(*b, b->next), bestRank = rankOf(*best, best->next);
        // Equal ranks: an item's own parts before the next item of the stream.
        if (r < bestRank || (r == bestRank && best->perIndex && !b->perIndex)) best = b;
    }
    return best;
}

std::size_t WorkPool::claim(Batch &batch) {
    // batch.next < batch.count, and batch.mayStart allows it
    const std::size_t i = batch.next++;
    if (batch.next >= batch.count) std::erase(open_, &batch);
    return i;
}

void WorkPool::runClaimed(Batch &batch, std::size_t i) {
    const uint64_t outer = currentRank;
    currentRank = rankOf(batch, i);
    (*batch.task)(i);
    currentRank = outer;
}

void WorkPool::workerLoop() {
    std::unique_lock lock(mutex_);
    for (;;) {
        Batch *batch = nullptr;
        work_.wait(lock, [&] { return stop_ || (batch = pick()) != nullptr; });
        if (stop_) return;
        const std::size_t i = claim(*batch);
        // One wake-up per start: a thread that finds more work passes it on.
        if (pick() != nullptr) work_.notify_one();
        lock.unlock();
        runClaimed(*batch, i);
        lock.lock();
        // The owner may end the batch as soon as this is seen: 'batch' is not touched after.
        if (++batch->finished == batch->next) done_.notify_all();
    }
}

void WorkPool::open(Batch &batch) {
    {
        std::lock_guard lock(mutex_);
        if (batch.next < batch.count) open_.push_back(&batch);
    }
    work_.notify_one();
}

void WorkPool::wake() {
    {
        std::lock_guard lock(mutex_); // no thread between its check and its wait misses it
    }
    work_.notify_one();
}

void WorkPool::withdraw(Batch &batch) {
    if (batch.next < batch.count) std::erase(open_, &batch);
    batch.count = batch.next;
}

void WorkPool::close(Batch &batch) {
    std::unique_lock lock(mutex_);
    withdraw(batch);
    done_.wait(lock, [&] { return batch.finished == batch.next; });
}

void WorkPool::runAll(std::size_t count, const std::function<void(std::size_t)> &task) {
    Batch batch;
    batch.task = &task;
    batch.count = count;
    batch.rank = currentRank;
    bool shared = !threads_.empty() && count > 1;
    if (shared) {
        try {
            open(batch);
        } catch (const std::exception &) {
            shared = false; // no room in the queue: this thread runs them all
        }
    }
    if (!shared) {
        for (std::size_t i = 0; i < count; ++i)
            task(i);
        return;
    }
    std::unique_lock lock(mutex_);
    while (batch.next < batch.count) {
        const std::size_t i = claim(batch);
        lock.unlock();
        runClaimed(batch, i);
        lock.lock();
        ++batch.finished;
    }
    done_.wait(lock, [&] { return batch.finished == batch.next; });
}

datlib::ParallelFor WorkPool::parallelFor() {
    return [this](std::size_t count, const std::function<void(std::size_t)> &task) {
        runAll(count, task);
    };
}

} // namespace datlib
