/*
 * work_pool.h - threads that always take the most urgent task first
 * ----------------------------------------------------------------------------
 * pack's work is a few large items, each parsed in parts, and many small
 * ones, and the archive takes the items in a fixed order. With a thread per
 * item and threads of its own for each large item's parts, the large items
 * all finish together late in the run while the writer waits for the first.
 *
 * A WorkPool runs batches of tasks on its threads. Every task has a rank and
 * a free thread takes the lowest-ranked task there is (a batch's parts before
 * a later item of equal rank). A task may run a batch of its own (runAll, or
 * the engine's ParallelFor from parallelFor()): its parts carry the rank of
 * the item that runs them, so all threads work on the item the writer waits
 * for, and the items come out nearly in the order they are written.
 */
#ifndef DATX_WORK_POOL_H
#define DATX_WORK_POOL_H

#include "datlib/archive.hpp"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace datx {

class WorkPool {
  public:
    /* Starts up to 'threads' threads (fewer when the system refuses more); throws
     * std::bad_alloc. */
    explicit WorkPool(unsigned threads);
    /* Stops the threads; every batch must have ended. */
    ~WorkPool();
    WorkPool(const WorkPool &) = delete;
    WorkPool &operator=(const WorkPool &) = delete;

    std::size_t threads() const { return threads_.size(); }

    /*
     * Runs task(i) for i = 0 .. count-1 on the pool's threads and on the
     * calling thread, ranked as the task that calls it (0 outside the pool),
     * and returns when all have run. 'task' must not throw.
     */
    void runAll(std::size_t count, const std::function<void(std::size_t)> &task);

    /* The engine's runner for the parts of one item: runAll on this pool. */
    datlib::ParallelFor parallelFor();

    /*
     * A batch: task(i) for i below 'count', ranked rank + i when 'perIndex'
     * (a stream of items) or all 'rank' (the parts of one item). A task
     * starts only when 'mayStart' (called under the pool's lock) allows it;
     * wake() tells the threads that it may now allow more.
     */
    struct Batch {
        const std::function<void(std::size_t)> *task = nullptr;
        std::size_t count = 0;
        uint64_t rank = 0;
        bool perIndex = false;
        const std::function<bool(std::size_t)> *mayStart = nullptr;
        std::size_t next = 0;     // the next task to start
        std::size_t finished = 0; // tasks that have run
    };

    /*
     * Opens 'batch' to the threads. The caller runs nothing of it; close()
     * takes back the tasks not yet started and waits for the others.
     */
    void open(Batch &batch);
    void wake();
    void close(Batch &batch);

  private:
    void stopThreads();
    void workerLoop();
    Batch *pick();
    std::size_t claim(Batch &batch); // under the lock
    void runClaimed(Batch &batch, std::size_t i);
    void withdraw(Batch &batch); // under the lock

    std::mutex mutex_;
    std::condition_variable work_; // a task can start, or stop
    std::condition_variable done_; // a batch's started tasks have all run
    std::vector<Batch *> open_;    // batches with tasks not yet started
    bool stop_ = false;
    std::vector<std::thread> threads_;
};

/*
 * orderedOnPool() runs work(i) for i = 0 .. count-1 on 'pool' and hands each
 * result to emit(i, result) on the calling thread, strictly in order of i, so
 * output never depends on the number of threads.
 *
 * Finished results wait for emit() in memory. An item starts when it is at
 * most 2 x the pool's threads ahead of emit(), or while the waiting results
 * take fewer bytes (resultBytes) than the inputs the workers are on
 * (inputBytes(i)): so small items go on behind a large one that holds up the
 * line, and what waits never outgrows what is being worked on.
 * 'work' runs on the pool's threads and must not throw; 'emit' may.
 */
template <typename Work, typename InputBytes, typename ResultBytes, typename Emit>
void orderedOnPool(WorkPool &pool, std::size_t count, Work work, InputBytes inputBytes,
                   ResultBytes resultBytes, Emit emit) {
    using R = decltype(work(std::size_t{0}));
    if (pool.threads() == 0) {
        for (std::size_t i = 0; i < count; ++i)
            emit(i, work(i));
        return;
    }
    const std::size_t window = pool.threads() * 2;
    std::vector<std::optional<R>> slots(count);
    std::mutex mutex;
    std::condition_variable ready;
    std::size_t emitted = 0; // these three under 'mutex'
    uint64_t working = 0;    // input bytes of the items being worked on
    uint64_t waiting = 0;    // result bytes of the items waiting for emit()
    const std::function<bool(std::size_t)> mayStart = [&](std::size_t i) {
        std::lock_guard lock(mutex);
        return i < emitted + window || waiting < working;
    };
    const std::function<void(std::size_t)> task = [&](std::size_t i) {
        const uint64_t in = inputBytes(i);
        {
            std::lock_guard lock(mutex);
            working += in;
        }
        R result = work(i);
        const uint64_t out = resultBytes(result);
        {
            std::lock_guard lock(mutex);
            working -= in;
            waiting += out;
            slots[i].emplace(std::move(result));
        }
        ready.notify_one();
    };
    WorkPool::Batch batch;
    batch.task = &task;
    batch.count = count;
    batch.perIndex = true;
    batch.mayStart = &mayStart;
    struct Closer {
        WorkPool &pool;
        WorkPool::Batch &batch;
        ~Closer() { pool.close(batch); }
    } closer{pool, batch};
    pool.open(batch);
    for (std::size_t i = 0; i < count; ++i) {
        std::optional<R> result;
        {
            std::unique_lock lock(mutex);
            ready.wait(lock, [&] { return slots[i].has_value(); });
            result.swap(slots[i]);
            waiting -= resultBytes(*result);
            ++emitted;
        }
        pool.wake();
        emit(i, std::move(*result));
    }
}

} // namespace datx

#endif
