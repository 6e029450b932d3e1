/*
 * datlib/parallel.hpp - encoding many items on threads, adding them in order
 * ----------------------------------------------------------------------------
 * encodeInOrder() encodes items 0 .. count-1 on 'jobs' threads and hands each
 * to a sink on the calling thread strictly in order, so the archive written
 * is the same bytes for any number of jobs. A large item's parse is split into
 * parts that idle threads share, so one big file keeps every thread busy too.
 */
#ifndef DATLIB_PARALLEL_HPP
#define DATLIB_PARALLEL_HPP

#include "datlib/archive.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace datlib {

struct InOrderOptions {
    unsigned jobs = 1; // threads that encode; 1 or 0: the calling thread does (unless 'poll')
    // Polled by the threads between items and between a large item's parts: once it is true,
    // nothing more is encoded and the run ends. Called on any thread.
    std::function<bool()> stopped;
    // Called on the calling thread about every 50 ms while it waits for the next item (say to
    // look at signals); true ends the run as 'stopped' does. With it, one job still encodes on
    // a thread of its own, so that the calling thread stays free to poll.
    std::function<bool()> poll;
};

/* Item i, encoded: 'parts' is the runner to set in PkzpOptions::parallel (empty with one job).
 * Runs on a worker thread; std::bad_alloc out of it becomes an OutOfMemory error. */
using ItemEncoder = std::function<Result<EncodedItem>(std::size_t i, const ParallelFor &parts)>;
/* The bytes item i is made of before encoding: how runs are cut and how far ahead work goes. */
using ItemSize = std::function<std::uint64_t(std::size_t i)>;
/* Takes item i on the calling thread, in order; false ends the run. */
using ItemSink = std::function<bool(std::size_t i, Result<EncodedItem> item)>;

/* True when every item reached the sink; false when 'stopped', 'poll' or the sink ended the run
 * first. Exceptions out of the sink or 'poll' pass to the caller once the threads have stopped. */
bool encodeInOrder(std::size_t count, const ItemEncoder &encode, const ItemSize &size,
                   const ItemSink &sink, const InOrderOptions &options);

/*
 * encodeInOrder() into 'writer': item i is added as name(i). The first error (of an item's
 * encoding, or of the writer) ends the run and is returned; a stop returns an InvalidArgument
 * error whose detail is "stopped".
 */
Status addInOrder(ArchiveWriter &writer, std::size_t count,
                  const std::function<std::string(std::size_t i)> &name, const ItemEncoder &encode,
                  const ItemSize &size, const InOrderOptions &options);

} // namespace datlib

#endif
