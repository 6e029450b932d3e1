// bench_lookup.cpp - datGetItemInfo with a DatIndex against bsearch with strcasecmp
// and against the linear search
// ----------------------------------------------------------------------------
// Tables of 1,000, 10,000 and 200,000 archive-like names (folders, words,
// numbers, extensions) of letters, digits, '.' and '/', on which both
// comparisons give the same order, so bsearch over the library's sorted
// table finds every name too: the setup checks that all roads give the same
// entry. Lookups run in a fixed random order, a third of them in upper case;
// each road copies the 80-byte entry out, as datGetItemInfo does. The linear
// search compares every entry, so it runs on the two smaller tables only.
// items_per_second is lookups per second.
//
//   bench_lookup --benchmark_repetitions=9 --benchmark_enable_random_interleaving=true

#include "format/archive.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <strings.h>
#include <vector>

using datlib::datFindEntryLinear;

namespace {

struct Table {
    std::vector<DatEntry> entries;
    DatIndex index{};
    std::vector<std::string> lookups; // every name once, shuffled, some in upper case
};

std::string archiveName(std::mt19937 &rng) {
    static const char *const folders[] = {"sound/", "music/",  "gfx/sprites/", "gfx/tiles/",
                                          "data/",  "speech/", "fonts/",       ""};
    static const char *const words[] = {"intro", "menu",  "level", "door", "walk",  "boss",
                                        "hit",   "title", "back",  "xray", "shot",  "icon",
                                        "tree",  "wall",  "floor", "sky",  "water", "fire"};
    static const char *const exts[] = {".wav", ".bmp", ".pal", ".dat", ".txt"};
    std::string s = folders[rng() % std::size(folders)];
    s += words[rng() % std::size(words)];
    if (rng() % 2) s += words[rng() % std::size(words)];
    s += std::to_string(rng() % 10000);
    s += exts[rng() % std::size(exts)];
    return s;
}

int entryOrder(const void *wanted, const void *entry) {
    return strcasecmp(static_cast<const char *>(wanted),
                      static_cast<const DatEntry *>(entry)->name);
}

Table buildTable(std::size_t entries) {
    Table t;
    std::mt19937 rng(3);
    std::set<std::string> names;
    while (names.size() < entries)
        names.insert(archiveName(rng)); // all lower case: distinct without case too
    for (const std::string &n : names) {
        DatEntry e{};
        std::memcpy(e.name, n.c_str(), n.size() + 1);
        t.entries.push_back(e);
    }
    std::stable_sort(t.entries.begin(), t.entries.end(), [](const DatEntry &a, const DatEntry &b) {
        return datlib::datCompareEntryName(a.name, b.name) < 0;
    });
    t.index.entryCount = static_cast<int32_t>(t.entries.size());
    t.index.entries = t.entries.data();
    for (const std::string &n : names) {
        std::string w = n;
        if (rng() % 3 == 0)
            for (char &c : w)
                if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
        t.lookups.push_back(w);
    }
    std::shuffle(t.lookups.begin(), t.lookups.end(), rng);
    return t;
}

const Table &table(std::size_t entries) {
    static std::map<std::size_t, Table> built;
    auto it = built.find(entries);
    if (it == built.end()) it = built.emplace(entries, buildTable(entries)).first;
    return it->second;
}

const DatEntry *bsearchEntry(const Table &t, const char *name) {
    return static_cast<const DatEntry *>(
        std::bsearch(name, t.entries.data(), t.entries.size(), sizeof(DatEntry), entryOrder));
}

bool sameResults(const Table &t) {
    for (const std::string &w : t.lookups) {
        DatEntry info;
        if (datGetItemInfo(nullptr, "x", w.c_str(), &t.index, &info) != 1) return false;
        const DatEntry *e = bsearchEntry(t, w.c_str());
        if (e == nullptr || std::memcmp(e, &info, sizeof info) != 0) return false;
    }
    return true;
}

/* The linear search against bsearch, on a sample: all of them would take minutes. */
bool linearAgrees(const Table &t) {
    for (std::size_t k = 0; k < t.lookups.size(); k += t.lookups.size() / 100) {
        const char *w = t.lookups[k].c_str();
        const int32_t i = datFindEntryLinear(t.index.entries, t.index.entryCount, w);
        if (bsearchEntry(t, w) != t.index.entries + i) return false;
    }
    return true;
}

std::size_t tableSize(const benchmark::State &state) {
    return static_cast<std::size_t>(state.range(0));
}

void BM_GetItemInfo(benchmark::State &state) {
    const Table &t = table(tableSize(state));
    if (!sameResults(t)) {
        state.SkipWithError("the two lookups disagree");
        return;
    }
    std::size_t i = 0;
    DatEntry info;
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            datGetItemInfo(nullptr, "x", t.lookups[i].c_str(), &t.index, &info));
        benchmark::ClobberMemory();
        if (++i == t.lookups.size()) i = 0;
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_FindEntryLinear(benchmark::State &state) {
    const Table &t = table(tableSize(state));
    if (!linearAgrees(t)) {
        state.SkipWithError("the linear search disagrees with bsearch");
        return;
    }
    std::size_t i = 0;
    DatEntry info;
    for (auto _ : state) {
        const int32_t found =
            datFindEntryLinear(t.index.entries, t.index.entryCount, t.lookups[i].c_str());
        std::memcpy(&info, &t.index.entries[found], sizeof info);
        benchmark::DoNotOptimize(info);
        benchmark::ClobberMemory();
        if (++i == t.lookups.size()) i = 0;
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_BsearchStrcasecmp(benchmark::State &state) {
    const Table &t = table(tableSize(state));
    std::size_t i = 0;
    DatEntry info;
    for (auto _ : state) {
        const DatEntry *e = bsearchEntry(t, t.lookups[i].c_str());
        if (e != nullptr) std::memcpy(&info, e, sizeof info);
        benchmark::DoNotOptimize(e);
        benchmark::ClobberMemory();
        if (++i == t.lookups.size()) i = 0;
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_GetItemInfo)->Arg(1000)->Arg(10000)->Arg(200000);
BENCHMARK(BM_BsearchStrcasecmp)->Arg(1000)->Arg(10000)->Arg(200000);
BENCHMARK(BM_FindEntryLinear)->Arg(1000)->Arg(10000);

} // namespace

BENCHMARK_MAIN();
