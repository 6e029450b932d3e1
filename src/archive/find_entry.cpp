// find_entry.cpp - name lookup in a sorted entry table
// ----------------------------------------------------------------------------
// The order of comparisons is part of the contract: where several entries
// carry equal names, it decides which index comes back, and index files in
// the field were searched this way. Each range compares its first, its last
// and then its middle entry; a range of fewer than four entries is scanned
// from its first entry on, through up to four entries that lie in the table.

#include "archive/archive.h"
#include "platform/collate.h"

namespace datlib {

int datCompareEntryName(const char *wanted, const char *entryName) {
    return platCompareNames(wanted, entryName, kNameFieldSize);
}

int32_t datFindEntryWith(const DatEntry *table, int32_t count, const char *name, NameCompare cmp) {
    int32_t s = 0;
    int32_t c = count;
    while (c > 0) {
        if (cmp(name, table[s].name) == 0) return s;
        const int32_t last = s + c - 1;
        if (cmp(name, table[last].name) == 0) return last;
        if (c < 4) {
            for (int32_t i = s; i < s + 4 && i < count; ++i)
                if (cmp(name, table[i].name) == 0) return i;
            return -1;
        }
        const int32_t h = c / 2;
        const int r = cmp(name, table[s + h].name);
        if (r == 0) return s + h;
        if (r > 0) s += h;
        c = h;
    }
    return -1;
}

} // namespace datlib

extern "C" int32_t datFindEntry(const DatEntry *table, int32_t count, const char *name) {
    return datlib::datFindEntryWith(table, count, name, datlib::datCompareEntryName);
}

extern "C" int32_t datFindEntryLinear(const DatEntry *table, int32_t count, const char *name) {
    int32_t found = 0;
    for (int32_t i = 0; i < count; ++i)
        if (datlib::datCompareEntryName(name, table[i].name) == 0) found = i;
    return found;
}
