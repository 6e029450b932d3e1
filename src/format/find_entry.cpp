// find_entry.cpp - name lookup in a sorted entry table
// ----------------------------------------------------------------------------
// The order of comparisons is part of the contract: where several entries
// carry equal names, it decides which index comes back, and index files in
// the field were searched this way. Each range compares its first, its last
// and then its middle entry; a range of fewer than four entries is scanned
// from its first entry on, through up to four entries that lie in the table.
//
// The first comparison that finds equal names decides, and a comparison is a
// function of its two names alone. So datFindEntry() need not repeat one
// whose answer it has: an entry found unequal a moment ago may be passed
// over, and the result is the one the full order gives.

#include "format/archive.h"
#include "platform/collate.h"

namespace datlib {
namespace {

void prefetch(const DatEntry *e) {
#if defined(__GNUC__)
    __builtin_prefetch(e->name);
#else
    static_cast<void>(e);
#endif
}

// The order of comparisons, each made: the seam for counting tests.
template <typename Compare, typename Equal>
int32_t search(const DatEntry *table, int32_t count, Compare cmp, Equal eq) {
    int32_t s = 0;
    int32_t c = count;
    while (c > 0) {
        const int32_t last = s + c - 1;
        if (eq(table[s].name)) return s;
        if (eq(table[last].name)) return last;
        if (c < 4) {
            for (int32_t i = s; i < s + 4 && i < count; ++i)
                if (eq(table[i].name)) return i;
            return -1;
        }
        const int32_t h = c / 2;
        const int r = cmp(table[s + h].name);
        if (r == 0) return s + h;
        if (r > 0) s += h;
        c = h;
    }
    return -1;
}

// Most of a large table's lookup is waiting for entries that are not in the
// cache yet. Each halving asks for the middles of both halves, whichever way
// it goes. Asking further ahead (the quarters' middles too, or the halves'
// last entries) was measured slower: most of those requests are never used,
// and they hold the memory system's few slots for outstanding misses that
// the entries compared next are waiting for. Inlined by force: a function of
// prefetches alone counts as free of effects, and its calls would go.
[[gnu::always_inline]] inline void prefetchAhead(const DatEntry *range, int32_t c) {
    const int32_t h = c / 2;
    const int32_t q = h / 2;
    prefetch(range + q);     // the lower half's middle
    prefetch(range + h + q); // the upper half's
}

// search() with the answers it already has left out, so the first equal
// entry it meets is the one search() meets: a range's first entry was
// compared as the previous range's first or middle, and the entries that a
// short range's scan shares with the range's ends were compared there. The
// range's last entry is compared again where it is the previous one's (on
// the upper half of an even range): the entry is in the cache, the answer
// is the same, and keeping track of the case costs a branch that the
// processor cannot foresee.
template <bool Prefetch>
int32_t keyedSearch(const DatEntry *table, int32_t count, const NameKey &key) {
    if (key.equals(table[0].name)) return 0;
    int32_t s = 0;
    int32_t c = count;
    for (; c >= 4; c /= 2) {
        if (Prefetch) prefetchAhead(table + s, c);
        const int32_t last = s + c - 1;
        if (key.equals(table[last].name)) return last;
        const int32_t h = c / 2;
        const int r = key.compare(table[s + h].name);
        if (r == 0) return s + h;
        if (r > 0) s += h;
    }
    const int32_t last = s + c - 1;
    if (key.equals(table[last].name)) return last;
    for (int32_t i = s + 1; i < s + 4 && i < count; ++i)
        if (i != last && key.equals(table[i].name)) return i;
    return -1;
}

} // namespace

int datCompareEntryName(const char *wanted, const char *entryName) {
    return platCompareNames(wanted, entryName, kNameFieldSize);
}

int32_t datFindEntryWith(const DatEntry *table, int32_t count, const char *name, NameCompare cmp) {
    auto order = [name, cmp](const char *entryName) { return cmp(name, entryName); };
    return search(table, count, order,
                  [&order](const char *entryName) { return order(entryName) == 0; });
}

int32_t datFindEntry(const DatEntry *table, int32_t count, const char *name) {
    if (count <= 0) return -1; // nothing to compare, nothing to prepare
    const datlib::NameKey key(name);
    // A table of a few hundred kilobytes stays in the cache between lookups.
    if (count <= 4096) return datlib::keyedSearch<false>(table, count, key);
    return datlib::keyedSearch<true>(table, count, key);
}

int32_t datFindEntryLinear(const DatEntry *table, int32_t count, const char *name) {
    int32_t found = 0;
    for (int32_t i = 0; i < count; ++i)
        if (datlib::datCompareEntryName(name, table[i].name) == 0) found = i;
    return found;
}

} // namespace datlib
