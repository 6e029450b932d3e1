// bench_collate.cpp - platCompareNames against a plain ASCII case-folding compare
//
// The names look like archive items: folders, words, numbers and extensions
// in mixed case. Three pair sets: random pairs (differ early), neighbours in
// sorted order (long shared prefixes, as near the end of a binary search),
// and case variants of one name (tie at levels 1-3, so the low-byte pass
// runs too). Each iteration compares every pair of the set once.

#include "platform/collate.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr std::size_t kUnbounded = static_cast<std::size_t>(-1);

int asciiCompare(const char *a, const char *b, std::size_t bMax) {
    auto fold = [](unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; };
    for (std::size_t i = 0;; ++i) {
        const int ca = fold(static_cast<unsigned char>(a[i]));
        const int cb = i < bMax ? fold(static_cast<unsigned char>(b[i])) : 0;
        if (ca != cb) return ca < cb ? -1 : 1;
        if (ca == 0) return 0;
    }
}

struct Lcg {
    std::uint32_t state;
    std::uint32_t next(std::uint32_t n) {
        state = state * 1664525u + 1013904223u;
        return (state >> 8) % n;
    }
};

std::string archiveName(Lcg &rng) {
    static const char *const folders[] = {"sound\\", "music\\",  "gfx\\sprites\\", "gfx\\tiles\\",
                                          "data\\",  "speech\\", "fonts\\",        ""};
    static const char *const words[] = {"intro", "menu",  "level", "door",  "walk", "boss",
                                        "hit",   "title", "back",  "x-ray", "shot", "icon"};
    static const char *const exts[] = {".wav", ".bmp", ".pal", ".dat", ".txt"};
    std::string s = folders[rng.next(8)];
    s += words[rng.next(12)];
    if (rng.next(2)) s += std::string("_") + words[rng.next(12)];
    s += std::to_string(rng.next(100));
    s += exts[rng.next(5)];
    if (rng.next(3) == 0)
        for (char &c : s)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return s;
}

using Pairs = std::vector<std::pair<std::string, std::string>>;

Pairs makePairs(int kind) {
    Lcg rng{12345};
    std::vector<std::string> names;
    for (int i = 0; i < 4096; ++i)
        names.push_back(archiveName(rng));
    Pairs pairs;
    if (kind == 0) {
        for (std::size_t i = 0; i < names.size(); ++i)
            pairs.emplace_back(names[i], names[rng.next(4096)]);
    } else if (kind == 1) {
        std::sort(names.begin(), names.end());
        for (std::size_t i = 0; i + 1 < names.size(); ++i)
            pairs.emplace_back(names[i], names[i + 1]);
    } else {
        for (const std::string &n : names) {
            std::string upper = n;
            for (char &c : upper)
                if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
            pairs.emplace_back(n, upper);
        }
    }
    return pairs;
}

template <int (*Compare)(const char *, const char *, std::size_t)>
void run(benchmark::State &state) {
    const Pairs pairs = makePairs(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        int sum = 0;
        for (const auto &[a, b] : pairs)
            sum += Compare(a.c_str(), b.c_str(), kUnbounded);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(pairs.size()));
    state.SetLabel(state.range(0) == 0 ? "random" : state.range(0) == 1 ? "neighbours" : "case");
}

void BM_CollateNames(benchmark::State &state) {
    run<datlib::platCompareNames>(state);
}
void BM_AsciiFold(benchmark::State &state) {
    run<asciiCompare>(state);
}

BENCHMARK(BM_CollateNames)->Arg(0)->Arg(1)->Arg(2);
BENCHMARK(BM_AsciiFold)->Arg(0)->Arg(1)->Arg(2);

} // namespace

BENCHMARK_MAIN();
