/*
 * datlib/verify.hpp - everything the library relies on in an archive, checked
 * ----------------------------------------------------------------------------
 * verifyArchive() checks the header, the table (each name's field, the order
 * under the library's comparison, that the lookup finds every name), where
 * the items lie (inside the data file, clear of the table and of each other)
 * and each item's decoding ("PKZP" streams expand to their size, "ADPC" items
 * are long enough, BMP items pass the bitmap loader). What is harmless is a
 * note, no fault: bytes that no entry covers, names that extraction refuses.
 */
#ifndef DATLIB_VERIFY_HPP
#define DATLIB_VERIFY_HPP

#include "datlib/archive.hpp"

#include <cstddef>
#include <functional>
#include <limits>
#include <span>
#include <string>
#include <vector>

namespace datlib {

/* Finding::entry of what concerns the archive, not one entry. */
inline constexpr std::size_t kWholeArchive = std::numeric_limits<std::size_t>::max();

struct Finding {
    std::size_t entry;   // index in Archive::entries(), or kWholeArchive
    std::string check;   // a short word: "order", "overlap", "pkzp", "name", "trailing", ...
    std::string message; // what is wrong, in words, without the entry's name
};

struct VerifyReport {
    std::vector<Finding> faults;        // in table order, the whole archive's first
    std::vector<Finding> notes;         // harmless: names in table order, then the data file's
    std::vector<std::size_t> unchecked; // entries whose decoding ran out of memory, in order
    bool stopped = false;               // the progress callback ended the run early
    bool ok() const { return faults.empty() && unchecked.empty() && !stopped; }
};

/* Called as the items' decoding is checked (after each run of consecutive items, up to 512 of
 * them) with the number checked so far, from one thread at a time (not always the caller's);
 * false stops the run. Must not throw. */
using VerifyProgress = std::function<bool(std::size_t checked, std::size_t total)>;

/*
 * Checks 'archive', decoding its items on 'jobs' threads (0 or 1: the calling thread alone).
 * The report is the same for any number of jobs. The entries at the positions 'leaveOut' (any
 * order) are not decoded and the report tells nothing of them; the table around them is still
 * checked. Throws only std::bad_alloc, when there is not room for the table checks themselves.
 */
VerifyReport verifyArchive(const Archive &archive, unsigned jobs,
                           const VerifyProgress &progress = {},
                           std::span<const std::size_t> leaveOut = {});

} // namespace datlib

#endif
