// bench_load_item.cpp - datLoadItem of stored items against the system calls it must make
// ----------------------------------------------------------------------------
// One archive per item size (1 KiB items and 64 KiB items, codec "0000") on
// a memory-backed file system (/dev/shm when there is one), so that what is
// timed is the library and the system calls, not a disk. Each iteration
// loads one item; the items are visited in a fixed random order.
//
//   LoadItem/<size>       datLoadItem with a DatIndex, then datUnloadItem
//   LoadItemByPath/<size> datLoadItem reading the index file on every call
//   Floor/<size>          what any loader that opens the file unshared and
//                         closes it on each call must do: open, flock,
//                         a zero-filled block, pread, close, free
//   FloorNoLock/<size>    the same without the flock
//   FloorChecked/<size>   the floor with the regular-file check of the
//                         index load (an fstat after the open, made as the
//                         library makes it); an item load makes it only
//                         after a short read
//
//   bench_load_item --benchmark_repetitions=9 --benchmark_enable_random_interleaving=true

#include "datlib.h"
#include "memmgr/memory.h"
#include "platform/file.h"
#include "support/bytes.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr uint32_t kIndexEntries = 20000;

struct Archive {
    std::string dir;
    std::string indexPath;
    std::string dataPath;
    DatIndex *index = nullptr;
    std::vector<std::string> names; // in visiting order
    std::vector<int32_t> offsets;   // the same order
    uint32_t itemSize = 0;

    ~Archive() {
        datUnloadFileIndex(index);
        std::remove(indexPath.c_str());
        std::remove(dataPath.c_str());
        ::rmdir(dir.c_str());
    }
};

std::string scratchDir() {
    const char *base = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    std::string templ = std::string(base) + "/datlib-bench-XXXXXX";
    if (::mkdtemp(templ.data()) == nullptr) std::abort();
    return templ;
}

bool writeAll(const std::string &path, const void *data, std::size_t size) {
    FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    const bool ok = std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && ok;
}

// 'count' items of 'itemSize' bytes. Names of lower-case letters and digits
// of one length sort the same under every case-insensitive comparison, so
// the table is written sorted without the library's help.
std::unique_ptr<Archive> makeArchive(uint32_t itemSize, uint32_t count) {
    auto a = std::make_unique<Archive>();
    a->dir = scratchDir();
    a->indexPath = a->dir + "/bench.idx";
    a->dataPath = a->dir + "/bench.dat";
    a->itemSize = itemSize;

    std::vector<DatEntry> entries(kIndexEntries);
    for (uint32_t i = 0; i < kIndexEntries; ++i) {
        DatEntry &e = entries[i];
        std::memset(&e, 0, sizeof e);
        std::snprintf(e.name, sizeof e.name, "sprites/item%06u.bin", i);
        std::memcpy(&e.codec, "0000", 4);
        // Entries beyond 'count' share the stored bytes of earlier ones.
        e.offset = static_cast<int32_t>((i % count) * itemSize);
        e.unpackedSize = e.packedSize = itemSize;
    }
    IndexHeader header{};
    header.headerSize = 32;
    header.entryCount = kIndexEntries;
    std::vector<uint8_t> image(sizeof header + entries.size() * sizeof(DatEntry));
    std::memcpy(image.data(), &header, sizeof header);
    std::memcpy(image.data() + sizeof header, entries.data(), entries.size() * sizeof(DatEntry));
    const testdata::Bytes data = testdata::randomBytes(std::size_t{count} * itemSize, 7);
    if (!writeAll(a->indexPath, image.data(), image.size()) ||
        !writeAll(a->dataPath, data.data(), data.size()))
        std::abort();

    a->index = datLoadFileIndex(a->indexPath.c_str());
    if (a->index == nullptr) std::abort();
    std::vector<uint32_t> order(kIndexEntries);
    for (uint32_t i = 0; i < kIndexEntries; ++i)
        order[i] = i;
    std::shuffle(order.begin(), order.end(), std::mt19937(11));
    for (uint32_t i : order) {
        a->names.emplace_back(entries[i].name);
        a->offsets.push_back(entries[i].offset);
    }
    return a;
}

// The 64 KiB archive holds 2,000 distinct items (128 MiB) behind its 20,000 entries.
const Archive &archive(uint32_t itemSize) {
    static std::map<uint32_t, std::unique_ptr<Archive>> all;
    auto &a = all[itemSize];
    if (!a) a = makeArchive(itemSize, itemSize <= 1024 ? kIndexEntries : 2000);
    return *a;
}

// Loads every item in turn, through the held DatIndex or (ByPath) the index file.
template <bool ByPath> void loadItems(benchmark::State &state) {
    const Archive &a = archive(static_cast<uint32_t>(state.range(0)));
    const char *indexPath = ByPath ? a.indexPath.c_str() : nullptr;
    DatIndex *index = ByPath ? nullptr : a.index;
    std::size_t i = 0;
    DatEntry info;
    for (auto _ : state) {
        void *item = datLoadItem(indexPath, a.dataPath.c_str(), a.names[i].c_str(), index, &info);
        if (item == nullptr) {
            state.SkipWithError("item not loaded");
            break;
        }
        benchmark::DoNotOptimize(item);
        datUnloadItem(item);
        if (++i == a.names.size()) i = 0;
    }
}

void BM_LoadItem(benchmark::State &state) {
    loadItems<false>(state);
}

void BM_LoadItemByPath(benchmark::State &state) {
    loadItems<true>(state);
}

template <bool Lock, bool Check = false> void floor(benchmark::State &state) {
    const Archive &a = archive(static_cast<uint32_t>(state.range(0)));
    std::size_t i = 0;
    for (auto _ : state) {
        const int fd = ::open(a.dataPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
        if (fd < 0 || (Check && !datlib::platIsRegularFile(fd)) ||
            (Lock && ::flock(fd, LOCK_EX | LOCK_NB) != 0)) {
            state.SkipWithError("open failed");
            break;
        }
        void *block = memAlloc_rel(a.itemSize, datlib::kMemFlags);
        const ssize_t n = ::pread(fd, block, a.itemSize, a.offsets[i]);
        ::close(fd);
        if (n != static_cast<ssize_t>(a.itemSize)) {
            state.SkipWithError("short read");
            break;
        }
        benchmark::DoNotOptimize(block);
        memFree_rel(block);
        if (++i == a.offsets.size()) i = 0;
    }
}

void BM_Floor(benchmark::State &state) {
    floor<true>(state);
}
void BM_FloorNoLock(benchmark::State &state) {
    floor<false>(state);
}
void BM_FloorChecked(benchmark::State &state) {
    floor<true, true>(state);
}

BENCHMARK(BM_LoadItem)->Arg(1024)->Arg(65536);
BENCHMARK(BM_Floor)->Arg(1024)->Arg(65536);
BENCHMARK(BM_FloorNoLock)->Arg(1024)->Arg(65536);
BENCHMARK(BM_FloorChecked)->Arg(1024)->Arg(65536);
BENCHMARK(BM_LoadItemByPath)->Arg(1024)->Arg(65536);

} // namespace

BENCHMARK_MAIN();
