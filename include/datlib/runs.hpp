/*
 * datlib/runs.hpp - how a stream of items is cut into runs for worker threads
 * ----------------------------------------------------------------------------
 * A worker takes consecutive items in one run: many small ones together, a
 * large one alone, so that thousands of small items do not pass the locks
 * and wake a thread once each. The library's ordered runner (parallel.hpp)
 * cuts its runs so, and so may a program's own.
 */
#ifndef DATLIB_RUNS_HPP
#define DATLIB_RUNS_HPP

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace datlib {

// The longest run of items a worker takes at once, and the bytes a run of more than one may
// hold: a few hundred microseconds of work at most, short against a run of many threads.
inline constexpr std::size_t kBatchItems = 512;
inline constexpr uint64_t kBatchBytes = 256 * 1024;

/* The most items of a run that starts with 'remaining' items left for 'threads': fewer as the
 * end nears, so that the last runs go to every thread, not to a few. */
inline std::size_t runItems(std::size_t remaining, std::size_t threads) {
    return std::clamp<std::size_t>(remaining / (4 * threads), 1, kBatchItems);
}

/* Appends to 'run' the items of the run that starts at 'position' of 'count' (item
 * itemAt(position) and on), at most 'most' of them, and returns the position after it. A run
 * stops before an item that would take its bytes past kBatchBytes, so such an item starts a
 * run of its own. */
template <typename ItemAt, typename ItemBytes>
std::size_t cutRun(std::size_t position, std::size_t count, std::size_t most, ItemAt itemAt,
                   ItemBytes itemBytes, std::vector<std::size_t> &run) {
    const std::size_t first = run.size();
    uint64_t bytes = 0;
    while (run.size() - first < most && position < count) {
        const std::size_t i = itemAt(position);
        const uint64_t b = itemBytes(i);
        if (run.size() > first && bytes + b > kBatchBytes) break;
        bytes += b;
        run.push_back(i);
        ++position;
    }
    return position;
}

} // namespace datlib

#endif
