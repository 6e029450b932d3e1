// ordered_encoder.cpp - encodeInOrder and addInOrder on a WorkPool
#include "datlib/parallel.hpp"

#include "api/work_pool.h"

#include <atomic>
#include <new>
#include <optional>

namespace datlib {
namespace {

/* Thrown out of an encode whose parts were skipped after a stop: it ends that encode. */
struct Stopped {};

Error outOfMemory() {
    Error e; // its strings stay empty or short: no block is needed
    e.kind = ErrorKind::OutOfMemory;
    e.detail = "out of memory";
    return e;
}

// The kind is the one used for bad arguments, so only the detail tells a stop apart.
Error stopped() {
    Error e;
    e.kind = ErrorKind::InvalidArgument;
    e.detail = "stopped";
    return e;
}

} // namespace

// An item passes through as an optional Result: no value means it was skipped by a stop, an Error
// inside means its encode failed, and the sink still receives that one. Returns true only if the
// sink accepted all 'count' items.
bool encodeInOrder(std::size_t count, const ItemEncoder &encode, const ItemSize &size,
                   const ItemSink &sink, const InOrderOptions &options) {
    std::atomic<bool> halt{false}; // poll() or the sink ended the run
    // Called from within the encodes and their parts, so options.stopped must bear calls from
    // several threads. Relaxed order is enough, as the flag publishes no other data.
    const auto stopNow = [&] {
        return halt.load(std::memory_order_relaxed) || (options.stopped && options.stopped());
    };
    // A poll callback asks for one worker even when jobs is 0 or 1; without it, such a run gets 0.
    const unsigned jobs = options.jobs > 1 ? options.jobs : (options.poll ? 1 : 0);
    WorkPool pool(jobs);
    // Stays empty when jobs is at most 1 and neither callback is set, so 'encode' must accept an
    // empty ParallelFor.
    ParallelFor parts;
    if (jobs > 1) {
        ParallelFor shared = pool.parallelFor();
        parts = [&, shared](std::size_t n, const std::function<void(std::size_t)> &task) {
            shared(n, [&](std::size_t i) {
                if (!stopNow()) task(i);
            });
            // Skipped parts leave the item incomplete, so the encode must not go on to use them.
            if (stopNow()) throw Stopped{};
        };
    } else if (options.stopped || options.poll) {
        // One thread: the parts in turn, so that a stop is still seen between them.
        parts = [&](std::size_t n, const std::function<void(std::size_t)> &task) {
            for (std::size_t i = 0; i < n; ++i) {
                if (stopNow()) throw Stopped{};
                task(i);
            }
        };
    }
    bool all = true;
    std::size_t reached = 0;
    orderedOnPool(
        pool, count,
        [&](std::size_t i) -> std::optional<Result<EncodedItem>> {
            if (stopNow()) return std::nullopt;
            try {
                return encode(i, parts);
            } catch (const Stopped &) {
                return std::nullopt;
            } catch (const std::bad_alloc &) {
                return Result<EncodedItem>(outOfMemory());
            }
        },
        [&](std::size_t i) { return size(i); },
        [](const std::optional<Result<EncodedItem>> &item) -> uint64_t {
            return item && *item ? (*item)->stored.size() : 0;
        },
        [&](std::size_t i, std::optional<Result<EncodedItem>> item) {
            // A skipped item never reaches the sink. Setting halt makes encodes still under way
            // stop at their next check.
            if (!item || !sink(i, std::move(*item))) {
                all = false;
                halt = true;
                return false;
            }
            ++reached;
            return true;
        },
        options.poll ? std::function<bool()>([&] {
            if (!options.poll()) return false;
            halt = true;
            return true;
        })
                     : std::function<bool()>());
    // The count matters when poll ends the run: with 3 of 5 items delivered and none refused,
    // 'all' can still be true.
    return all && reached == count;
}

Status addInOrder(ArchiveWriter &writer, std::size_t count,
                  const std::function<std::string(std::size_t i)> &name, const ItemEncoder &encode,
                  const ItemSize &size, const InOrderOptions &options) {
    Status status;
    const bool all = encodeInOrder(
        count, encode, size,
        [&](std::size_t i, Result<EncodedItem> item) {
            // A failed encode or a failed add becomes the status and ends the run, so the first
            // failure in delivery order is the one returned.
            if (!item)
                status = std::move(item).error();
            else
                status = writer.addEncoded(name(i), *item);
            return status.has_value();
        },
        options);
    // Cut short without a failure of its own: report the stop, not success.
    if (!all && status) return stopped();
    return status;
}

} // namespace datlib
