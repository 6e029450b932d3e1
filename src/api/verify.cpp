// verify.cpp - verifyArchive: the table checked on the calling thread, the items on workers
// ----------------------------------------------------------------------------
// The table checks (order, lookup, placement) are quick; the item checks
// decode, so they run on a pool. Each item's findings wait in its own slot and
// are gathered in table order, so the report does not depend on the jobs.

#include "datlib/verify.hpp"

#include "api/work_pool.h"
#include "datlib/runs.hpp"
#include "datlib/safe_path.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <new>
#include <optional>

namespace datlib {
namespace {

void fault(VerifyReport &f, std::size_t entry, std::string check, std::string message) {
    f.faults.push_back({entry, std::move(check), std::move(message)});
}

// The words of an error without the file and entry, which the finding names already.
std::string causeOf(const Error &error) {
    if (!error.detail.empty()) return error.detail;
    return error.message();
}

uint64_t endOf(const Entry &e) {
    return static_cast<uint64_t>(static_cast<int64_t>(e.offset)) + e.packedSize;
}

// Nothing else tests headerSize: a host that trusts it would read the table from elsewhere.
void checkHeader(const Archive &archive, VerifyReport &f) {
    const int32_t size = archive.headerSize();
    if (size != static_cast<int32_t>(kIndexHeaderSize))
        fault(f, kWholeArchive, "header",
              "header: headerSize holds " + std::to_string(size) + ", not " +
                  std::to_string(kIndexHeaderSize));
}

void checkTable(const Archive &archive, VerifyReport &f) {
    const auto entries = archive.entries();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const Entry &e = entries[i];
        if (e.name.size() > kMaxNameLength)
            fault(f, i, "name", "the name field holds no NUL within its 64 bytes");
        if (i > 0) {
            const int c = compareNames(entries[i - 1].name, e.name);
            if (c > 0)
                fault(f, i, "order",
                      "out of order: sorts before '" + showName(entries[i - 1].name) +
                          "', the entry above it");
            else if (c == 0)
                fault(f, i, "order",
                      "the same name as '" + showName(entries[i - 1].name) +
                          "' under the comparison; a lookup finds only one");
        }
        auto found = archive.find(e.name);
        if (!found) fault(f, i, "lookup", "the library's lookup does not find it");
        // A host may want such a name; it is no fault, but extract will not write it.
        if (std::string why = safePath(e.name).refusal; !why.empty())
            f.notes.push_back({i, "name", "extract will refuse it: " + why});
    }
}

void checkPlacement(const Archive &archive, VerifyReport &f, std::vector<bool> &readable) {
    const auto entries = archive.entries();
    const uint64_t dataSize = archive.dataSize();
    const uint64_t tableEnd =
        archive.singleFile() ? kIndexHeaderSize + uint64_t{kEntrySize} * entries.size() : 0;
    std::vector<std::size_t> byOffset;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const Entry &e = entries[i];
        if (e.offset < 0) {
            fault(f, i, "placement", "negative offset " + std::to_string(e.offset));
            readable[i] = false;
            continue;
        }
        if (endOf(e) > dataSize) {
            fault(f, i, "placement",
                  "reaches past the end of the data file (ends at " + std::to_string(endOf(e)) +
                      "; the file holds " + std::to_string(dataSize) + " bytes)");
            readable[i] = false;
        }
        if (e.packedSize == 0) continue;
        if (static_cast<uint64_t>(e.offset) < tableEnd)
            fault(f, i, "overlap", "overlaps the index table at the start of the file");
        byOffset.push_back(i);
    }
    std::stable_sort(byOffset.begin(), byOffset.end(), [&](std::size_t a, std::size_t b) {
        return entries[a].offset < entries[b].offset;
    });
    // Sweep in offset order: an item that starts before the furthest end so far overlaps.
    uint64_t reach = 0, gaps = 0, gapBytes = 0;
    std::size_t reacher = kWholeArchive;
    uint64_t cursor = std::min(tableEnd, dataSize);
    for (std::size_t i : byOffset) {
        const Entry &e = entries[i];
        const auto start = static_cast<uint64_t>(e.offset);
        if (reacher != kWholeArchive && start < reach)
            fault(f, i, "overlap", "overlaps '" + showName(entries[reacher].name) + "'");
        const uint64_t end = std::min(endOf(e), dataSize);
        if (start >= dataSize) continue;
        if (start > cursor) {
            ++gaps;
            gapBytes += start - cursor;
        }
        cursor = std::max(cursor, end);
        if (endOf(e) > reach || reacher == kWholeArchive) {
            reach = std::max(reach, endOf(e));
            reacher = i;
        }
    }
    if (gapBytes > 0)
        f.notes.push_back({kWholeArchive, "uncovered",
                           std::to_string(gapBytes) + " bytes of the data file in " +
                               std::to_string(gaps) + (gaps == 1 ? " gap are" : " gaps are") +
                               " covered by no entry"});
    // Behind every item: what an add that was stopped leaves, harmless until repack drops it.
    if (cursor < dataSize)
        f.notes.push_back({kWholeArchive, "trailing",
                           "the last " + std::to_string(dataSize - cursor) +
                               " bytes of the data file are covered by no entry (left by an add "
                               "that did not finish, say; repack drops them)"});
}

// Out of memory is no fault of the item: it stops the check of that item.
void throwIfOutOfMemory(const Error &e) {
    if (e.kind == ErrorKind::OutOfMemory) throw std::bad_alloc();
}

// The decoding checks of one item; empty when it is sound.
std::vector<Finding> itemFaults(const Archive &archive, const Entry &e, std::size_t i) {
    std::vector<Finding> out;
    if (e.codec == kCodecAdpcm) {
        const uint64_t limit = adpcm::decodedLimit(e.packedSize);
        if (limit < e.unpackedSize)
            out.push_back({i, "adpcm",
                           "\"ADPC\" item too short: " + std::to_string(e.packedSize) +
                               " stored bytes give " + std::to_string(limit) +
                               " bytes of sound, the entry says " +
                               std::to_string(e.unpackedSize)});
        return out;
    }
    auto item = archive.read(e);
    if (!item) {
        throwIfOutOfMemory(item.error());
        out.push_back({i, e.codec == kCodecPkzip ? "pkzp" : "read", causeOf(item.error())});
        return out;
    }
    if (bmpInfo(*item)) {
        auto dib = archive.dib(e);
        if (!dib) {
            throwIfOutOfMemory(dib.error());
            out.push_back({i, "bitmap", "the bitmap loader refuses it: " + causeOf(dib.error())});
        }
    }
    return out;
}

// What a worker learns of one item.
struct ItemCheck {
    std::vector<Finding> faults;
    bool outOfMemory = false; // not checked
};

ItemCheck checkItem(const Archive &archive, const Entry &e, std::size_t i) {
    try {
        return {itemFaults(archive, e, i)};
    } catch (const std::bad_alloc &) {
        return {{}, true}; // allocates nothing
    }
}

} // namespace

VerifyReport verifyArchive(const Archive &archive, unsigned jobs, const VerifyProgress &progress,
                           std::span<const std::size_t> leaveOut) {
    const auto entries = archive.entries();
    const std::size_t count = entries.size();
    VerifyReport f;
    checkHeader(archive, f);
    checkTable(archive, f);
    std::vector<bool> readable(count, true);
    checkPlacement(archive, f, readable);
    // Left out after the table checks, which need every entry: a neighbour's overlap with one
    // left out is still the neighbour's fault.
    std::vector<bool> leftOut(count, false);
    for (const std::size_t i : leaveOut)
        if (i < count) {
            leftOut[i] = true;
            readable[i] = false; // not decoded
        }
    const auto aboutLeftOut = [&](const Finding &x) {
        return x.entry != kWholeArchive && leftOut[x.entry];
    };
    std::erase_if(f.faults, aboutLeftOut);
    std::erase_if(f.notes, aboutLeftOut);

    // Runs of consecutive items, so that many tiny ones do not pass the pool's lock one by one.
    const std::size_t threads = std::max(1u, jobs);
    const std::size_t runLength = runItems(count, threads);
    const std::size_t runs = (count + runLength - 1) / runLength;
    // Made here, where running out of memory may throw: a run itself allocates only for faults,
    // which are few. A run's faults are in item order, so the runs' give the table's order.
    enum : std::uint8_t { kNotReached, kChecked, kOutOfMemory };
    std::vector<std::uint8_t> state(count, kNotReached);
    std::vector<std::vector<Finding>> runFaults(runs);
    std::atomic<bool> stop{false};
    std::mutex progressMutex;
    std::size_t checked = 0;
    const std::function<void(std::size_t)> checkRun = [&](std::size_t r) {
        if (stop.load(std::memory_order_relaxed)) return;
        const std::size_t first = r * runLength, end = std::min(count, first + runLength);
        for (std::size_t i = first; i < end; ++i) {
            if (!readable[i]) {
                state[i] = kChecked;
                continue;
            }
            ItemCheck found = checkItem(archive, entries[i], i);
            state[i] = found.outOfMemory ? kOutOfMemory : kChecked;
            try {
                for (Finding &x : found.faults)
                    runFaults[r].push_back(std::move(x));
            } catch (const std::bad_alloc &) {
                state[i] = kOutOfMemory;
            }
        }
        // Once a run, not once an item: with tiny items, a lock per item costs more than them.
        if (progress) {
            const std::lock_guard lock(progressMutex);
            checked += end - first;
            if (!progress(checked, count)) stop = true;
        }
    };
    if (threads > 1 && runs > 1) {
        std::optional<WorkPool> pool;
        try {
            pool.emplace(static_cast<unsigned>(std::min<std::size_t>(threads - 1, runs - 1)));
        } catch (const std::bad_alloc &) {
            // No room for threads: the calling thread checks every item below.
        }
        if (pool)
            pool->runAll(runs, checkRun);
        else
            for (std::size_t r = 0; r < runs; ++r)
                checkRun(r);
    } else {
        for (std::size_t r = 0; r < runs; ++r)
            checkRun(r);
    }

    for (std::size_t i = 0; i < count; ++i) {
        if (state[i] == kNotReached) f.stopped = true;
        if (state[i] == kOutOfMemory) f.unchecked.push_back(i);
    }
    for (std::vector<Finding> &run : runFaults)
        for (Finding &x : run)
            f.faults.push_back(std::move(x));
    // The whole archive's faults first, then each entry's: its table faults before its item's.
    std::stable_sort(f.faults.begin(), f.faults.end(), [](const Finding &a, const Finding &b) {
        return (a.entry == kWholeArchive ? 0 : a.entry + 1) <
               (b.entry == kWholeArchive ? 0 : b.entry + 1);
    });
    return f;
}

} // namespace datlib
