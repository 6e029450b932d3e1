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
#ifndef DATLIB_WORK_POOL_H
#define DATLIB_WORK_POOL_H

#include "datlib/archive.hpp"
#include "datlib/runs.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <vector>

namespace datlib {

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
    ParallelFor parallelFor();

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
 * The items go to the threads in runs of consecutive ones, cut as
 * runs.h cuts them by inputBytes(i): many small items in one task, a large one
 * alone, so that a run of thousands of small files
 * does not pass the locks and wake a thread once per file. Each run is one
 * task of the pool, ranked by its place.
 *
 * Finished results wait for emit() in memory. A run starts when it is at most
 * 2 x the pool's threads runs ahead of the one emit() is on, or while the
 * waiting results take fewer bytes (resultBytes) than the inputs the workers
 * are on: so small items go on behind a large one that holds up the line, and
 * what waits never outgrows what is being worked on.
 * 'work' runs on the pool's threads and must not throw; 'emit' may, and when it
 * returns a bool, false ends the run. While the caller waits for a result it
 * calls poll() (when given) about every kPollEvery, and true ends the run too:
 * the runs begun end at their next item, and none starts.
 */
inline constexpr std::chrono::milliseconds kPollEvery{50};

template <typename Work, typename InputBytes, typename ResultBytes, typename Emit>
void orderedOnPool(WorkPool &pool, std::size_t count, Work work, InputBytes inputBytes,
                   ResultBytes resultBytes, Emit emit, const std::function<bool()> &poll = {}) {
    using R = decltype(work(std::size_t{0}));
    // False once emit() asks for the end.
    const auto emitted = [&](std::size_t i, R &&result) {
        if constexpr (std::is_same_v<decltype(emit(i, std::move(result))), bool>)
            return emit(i, std::move(result));
        else
            return emit(i, std::move(result)), true;
    };
    if (pool.threads() == 0) {
        for (std::size_t i = 0; i < count; ++i)
            if ((poll && poll()) || !emitted(i, work(i))) return;
        return;
    }
    // The sizes are known before anything starts, so the runs are cut once: run r is
    // [starts[r], starts[r + 1]).
    std::vector<std::size_t> starts{0}, cut;
    while (starts.back() < count) {
        const std::size_t at = starts.back();
        cut.clear();
        starts.push_back(cutRun(
            at, count, runItems(count - at, pool.threads()), [](std::size_t i) { return i; },
            inputBytes, cut));
    }
    const std::size_t runs = starts.size() - 1;
    const std::size_t window = pool.threads() * 2; // in runs
    std::vector<std::optional<R>> slots(count);
    std::vector<uint64_t> runResultBytes(runs, 0);
    std::vector<char> runDone(runs, 0);
    std::mutex mutex;
    std::condition_variable ready;
    constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
    std::size_t emittedRuns = 0;        // these five under 'mutex'
    std::size_t awaited = kNone;        // the run the caller waits for
    uint64_t working = 0;               // input bytes of the runs being worked on
    uint64_t waiting = 0;               // result bytes of the runs waiting for emit()
    std::atomic<bool> abandoned{false}; // emit() failed: the runs begun end at their next item
    const std::function<bool(std::size_t)> mayStart = [&](std::size_t r) {
        std::lock_guard lock(mutex);
        return r < emittedRuns + window || waiting < working;
    };
    const std::function<void(std::size_t)> task = [&](std::size_t r) {
        uint64_t in = 0, out = 0;
        for (std::size_t i = starts[r]; i < starts[r + 1]; ++i)
            in += inputBytes(i);
        {
            std::lock_guard lock(mutex);
            working += in;
        }
        // A thread that found no run it might start before these bytes counted sleeps until
        // told: more work in hand lets more results wait.
        pool.wake();
        for (std::size_t i = starts[r]; i < starts[r + 1] && !abandoned.load(); ++i)
            out += resultBytes(slots[i].emplace(work(i)));
        bool wake = false;
        {
            std::lock_guard lock(mutex);
            working -= in;
            waiting += out;
            runResultBytes[r] = out;
            runDone[r] = 1;
            wake = awaited == r;
        }
        if (wake) ready.notify_one();
    };
    WorkPool::Batch batch;
    batch.task = &task;
    batch.count = runs;
    batch.perIndex = true;
    batch.mayStart = &mayStart;
    struct Closer {
        WorkPool &pool;
        WorkPool::Batch &batch;
        std::atomic<bool> &abandoned;
        ~Closer() {
            abandoned = true;
            pool.close(batch);
        }
    } closer{pool, batch, abandoned};
    pool.open(batch);
    for (std::size_t r = 0; r < runs; ++r) {
        {
            std::unique_lock lock(mutex);
            awaited = r;
            if (!poll)
                ready.wait(lock, [&] { return runDone[r] != 0; });
            else
                while (!ready.wait_for(lock, kPollEvery, [&] { return runDone[r] != 0; })) {
                    lock.unlock();
                    if (poll()) return;
                    lock.lock();
                }
            awaited = kNone;
            waiting -= runResultBytes[r];
            ++emittedRuns;
        }
        pool.wake();
        // The run's slots are its own to the end: nothing writes them again.
        for (std::size_t i = starts[r]; i < starts[r + 1]; ++i) {
            std::optional<R> result;
            result.swap(slots[i]);
            if (!emitted(i, std::move(*result))) return;
        }
    }
}

} // namespace datlib

#endif
