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
// whose answer it has: an entry found unequal a moment ago is passed over,
// and the result is the one the full order gives.

#include "archive/archive.h"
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

// 'Compare' gives the comparison's sign; 'Equal' whether it would be 0.
// With 'SkipRepeats' an entry already found unequal is not compared again:
// a range's first entry is always one after the first halving (the old
// first or the old middle), its last one when the upper half of an even
// range was taken, and the scan of a short range starts with both.
template <bool SkipRepeats, typename Compare, typename Equal>
int32_t search(const DatEntry *table, int32_t count, Compare cmp, Equal eq) {
    int32_t s = 0;
    int32_t c = count;
    bool firstKnown = false;
    bool lastKnown = false;
    while (c > 0) {
        const int32_t last = s + c - 1;
        if (SkipRepeats && c >= 4) {
            // Most of a lookup's time is waiting for entries that are not in
            // the cache yet: ask for the middle, for every entry the next
            // halving can compare, whichever way it goes, and for the middles
            // of the one after.
            const int32_t h = c / 2;
            const int32_t q = h / 2;
            prefetch(table + s + h);
            prefetch(table + s + h - 1); // the last of the lower half
            prefetch(table + s + q);     // and its middle
            prefetch(table + s + h + q); // the upper half's middle
            prefetch(table + last - 1);  // and its last when c is odd
            prefetch(table + s + q / 2); // the quarters' middles
            prefetch(table + s + q + q / 2);
            prefetch(table + s + h + q / 2);
            prefetch(table + s + h + q + q / 2);
        }
        if (!(SkipRepeats && firstKnown) && eq(table[s].name)) return s;
        if (!(SkipRepeats && lastKnown) && eq(table[last].name)) return last;
        if (c < 4) {
            for (int32_t i = s; i < s + 4 && i < count; ++i) {
                if (SkipRepeats && (i == s || i == last)) continue;
                if (eq(table[i].name)) return i;
            }
            return -1;
        }
        const int32_t h = c / 2;
        const int r = cmp(table[s + h].name);
        if (r == 0) return s + h;
        firstKnown = true;
        if (r > 0) {
            lastKnown = c % 2 == 0;
            s += h;
        } else {
            lastKnown = false;
        }
        c = h;
    }
    return -1;
}

} // namespace

int datCompareEntryName(const char *wanted, const char *entryName) {
    return platCompareNames(wanted, entryName, kNameFieldSize);
}

int32_t datFindEntryWith(const DatEntry *table, int32_t count, const char *name, NameCompare cmp) {
    auto order = [name, cmp](const char *entryName) { return cmp(name, entryName); };
    return search<false>(table, count, order,
                         [&order](const char *entryName) { return order(entryName) == 0; });
}

} // namespace datlib

extern "C" int32_t datFindEntry(const DatEntry *table, int32_t count, const char *name) {
    if (count <= 0) return -1; // nothing to compare, nothing to prepare
    const datlib::NameKey key(name);
    return datlib::search<true>(
        table, count, [&key](const char *entryName) { return key.compare(entryName); },
        [&key](const char *entryName) { return key.equals(entryName); });
}

extern "C" int32_t datFindEntryLinear(const DatEntry *table, int32_t count, const char *name) {
    int32_t found = 0;
    for (int32_t i = 0; i < count; ++i)
        if (datlib::datCompareEntryName(name, table[i].name) == 0) found = i;
    return found;
}
