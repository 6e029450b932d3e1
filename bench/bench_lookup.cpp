// bench_lookup.cpp - datGetItemInfo with a DatIndex against bsearch with strcasecmp
// ----------------------------------------------------------------------------
// 200,000 archive-like names (folders, words, numbers, extensions) of
// letters, digits, '.' and '/', on which both comparisons give the same
// order, so bsearch over the library's sorted table finds every name too:
// the setup checks that both give the same entry for every name. Lookups
// run in a fixed random order, a third of them in upper case; both sides
// copy the 80-byte entry out, as datGetItemInfo does.
//
//   bench_lookup --benchmark_repetitions=9 --benchmark_enable_random_interleaving=true

#include "archive/archive.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <strings.h>
#include <vector>

namespace {

constexpr std::size_t kEntries = 200000;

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

const Table &table() {
    static Table built = [] {
        Table t;
        std::mt19937 rng(3);
        std::set<std::string> names;
        while (names.size() < kEntries)
            names.insert(archiveName(rng)); // all lower case: distinct without case too
        for (const std::string &n : names) {
            DatEntry e{};
            std::memcpy(e.name, n.c_str(), n.size() + 1);
            t.entries.push_back(e);
        }
        std::stable_sort(t.entries.begin(), t.entries.end(),
                         [](const DatEntry &a, const DatEntry &b) {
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
    }();
    return built;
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

void BM_GetItemInfo(benchmark::State &state) {
    const Table &t = table();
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
}

void BM_BsearchStrcasecmp(benchmark::State &state) {
    const Table &t = table();
    std::size_t i = 0;
    DatEntry info;
    for (auto _ : state) {
        const DatEntry *e = bsearchEntry(t, t.lookups[i].c_str());
        if (e != nullptr) std::memcpy(&info, e, sizeof info);
        benchmark::DoNotOptimize(e);
        benchmark::ClobberMemory();
        if (++i == t.lookups.size()) i = 0;
    }
}

BENCHMARK(BM_GetItemInfo);
BENCHMARK(BM_BsearchStrcasecmp);

} // namespace

BENCHMARK_MAIN();
