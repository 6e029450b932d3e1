// bench_archive.cpp - Archive::read beside its floors
// ----------------------------------------------------------------------------
// Stored items: 4096 items of 1 KiB ("0000"), read in one fixed random order
// by Archive::read (a new buffer each time), Archive::readInto (the caller's
// buffer), and the floor: one descriptor held open and pread(2) into one
// buffer. datLoadItem with a loaded DatIndex stands beside them for the C
// road, which opens, locks and closes the data file on every call.
//
// "PKZP" items: text.txt of the corpus in 16 KiB slices, imploded at best
// effort with a 4096-byte dictionary, read by Archive::read against the
// explode engine alone over the same streams in memory.
//
//   bench_archive --benchmark_repetitions=5 --benchmark_report_aggregates_only=true

#include "codecs/dcl.h"
#include "datlib.h"
#include "datlib/archive.hpp"
#include "support/bytes.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

using datlib::dclExplode;
using datlib::dclExplodeWorkSize;

namespace {

namespace fs = std::filesystem;
using testdata::Bytes;

constexpr std::size_t kStoredItems = 4096;
constexpr std::size_t kStoredSize = 1024;
// Payload of one "PKZP" item once unpacked. Every slice is exactly this long, which the two Pkzp
// benchmarks rely on when they count bytes.
constexpr std::size_t kSlice = 16 * 1024;

// Writes both archives to a temporary directory and removes it on destruction. streams[i] is the
// compressed form of slices[i] and also the payload of the matching archive item, so the library
// and the bare engine expand identical input.
struct Fixture {
    std::string dir;
    std::string storedIndex, storedData, pkzpIndex, pkzpData;
    std::vector<std::size_t> order; // a random permutation of the stored items
    std::vector<Bytes> slices, streams;

    Fixture() {
        // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not
        // a pointer to a literal.
        char name[] = "/tmp/datlib-bench-XXXXXX";
        if (mkdtemp(name) == nullptr) std::abort();
        dir = name;
        storedIndex = dir + "/stored.idx";
        storedData = dir + "/stored.dat";
        pkzpIndex = dir + "/pkzp.idx";
        pkzpData = dir + "/pkzp.dat";

        auto stored = datlib::ArchiveWriter::create(datlib::pathFromUtf8(storedIndex),
                                                    datlib::pathFromUtf8(storedData));
        for (std::size_t i = 0; i < kStoredItems; ++i)
            check(stored->addEncoded("item" + std::to_string(i),
                                     {datlib::kCodecStored,
                                      testdata::randomBytes(kStoredSize, uint32_t(i)),
                                      uint32_t(kStoredSize)}));
        check(stored->commit());
        order.resize(kStoredItems);
        for (std::size_t i = 0; i < kStoredItems; ++i)
            order[i] = i;
        // The fixed seed gives repeated runs of one build the same order, and all the stored
        // benchmarks walk it, so they differ in the way of reading and not in the access pattern.
        std::shuffle(order.begin(), order.end(), std::mt19937(42));

        const Bytes text = testdata::readFile(DATLIB_CORPUS_DIR "/text.txt");
        auto pkzp = datlib::ArchiveWriter::create(datlib::pathFromUtf8(pkzpIndex),
                                                  datlib::pathFromUtf8(pkzpData));
        // Only full slices are taken. A text of 40000 bytes would give slices at 0 and 16384; one
        // at 32768 would end at 49152, so the last 7232 bytes are left out. The text must fill at
        // least one slice, since the readers wrap modulo the count.
        for (std::size_t at = 0; at + kSlice <= text.size(); at += kSlice) {
            slices.emplace_back(text.begin() + std::ptrdiff_t(at),
                                text.begin() + std::ptrdiff_t(at + kSlice));
            streams.push_back(*datlib::dcl::compress(slices.back(), 0, 4096));
            // The slice is already in the vector here, so names start at "slice1".
            check(pkzp->addEncoded("slice" + std::to_string(slices.size()),
                                   {datlib::kCodecPkzip, streams.back(), uint32_t(kSlice)}));
        }
        check(pkzp->commit());
    }
    ~Fixture() {
        // With an error code passed in, a failed removal is ignored instead of throwing out of a
        // destructor.
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    // Setup errors end the process, as timings over a half-built archive would mean nothing.
    static void check(const datlib::Status &s) {
        if (!s) {
            std::fprintf(stderr, "bench_archive: %s\n", s.error().message().c_str());
            std::abort();
        }
    }
};

// Built on the first call and shared from then on. Each benchmark calls this before its timed
// loop, which keeps the setup out of the results.
const Fixture &fixture() {
    static const Fixture f;
    return f;
}

/* The entries of the stored archive in the fixture's random order. */
std::vector<const datlib::Entry *> inOrder(const datlib::Archive &archive) {
    // These pointers lead into the archive's own entry table, so the archive must outlive the
    // list. The numbers in the order are table positions, not the numbers in the item names.
    std::vector<const datlib::Entry *> out;
    for (std::size_t i : fixture().order)
        out.push_back(&archive.entries()[i]);
    return out;
}

void StoredArchiveRead(benchmark::State &state) {
    const auto archive = datlib::Archive::open(datlib::pathFromUtf8(fixture().storedIndex));
    const auto entries = inOrder(*archive);
    std::size_t k = 0;
    for (auto _ : state) {
        auto bytes = archive->read(*entries[k]);
        benchmark::DoNotOptimize(bytes->data());
        // Wraps from 4095 to 0, so any iteration count the framework picks keeps cycling through
        // the same permutation.
        k = (k + 1) % entries.size();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kStoredSize));
}

void StoredArchiveReadInto(benchmark::State &state) {
    const auto archive = datlib::Archive::open(datlib::pathFromUtf8(fixture().storedIndex));
    const auto entries = inOrder(*archive);
    // One buffer serves every item because all of them are exactly kStoredSize long.
    Bytes buffer(kStoredSize);
    std::size_t k = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(archive->readInto(*entries[k], buffer).ok());
        k = (k + 1) % entries.size();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kStoredSize));
}

void StoredPreadFloor(benchmark::State &state) {
    // The archive is opened only to learn offsets and sizes; the timed reads go straight to the
    // data file.
    const auto archive = datlib::Archive::open(datlib::pathFromUtf8(fixture().storedIndex));
    const auto entries = inOrder(*archive);
    const int fd = ::open(fixture().storedData.c_str(), O_RDONLY);
    Bytes buffer(kStoredSize);
    std::size_t k = 0;
    for (auto _ : state) {
        const datlib::Entry &e = *entries[k];
        // pread takes the offset itself, so no seek is timed. Stored items have a packed size of
        // 1024, which just fits the buffer.
        benchmark::DoNotOptimize(::pread(fd, buffer.data(), e.packedSize, e.offset));
        k = (k + 1) % entries.size();
    }
    ::close(fd);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kStoredSize));
}

void StoredDatLoadItem(benchmark::State &state) {
    // The names are copied because the archive, and the entries with it, is gone before the timed
    // loop starts.
    std::vector<std::string> names;
    {
        const auto archive = datlib::Archive::open(datlib::pathFromUtf8(fixture().storedIndex));
        for (const datlib::Entry *e : inOrder(*archive))
            names.push_back(e->name);
    }
    DatIndex *index = datLoadFileIndex(fixture().storedIndex.c_str());
    const char *data = fixture().storedData.c_str();
    std::size_t k = 0;
    for (auto _ : state) {
        DatEntry info;
        // Takes a name where Archive::read gets a resolved entry, so finding the item is part of
        // this timing. Loading the index is not.
        void *item = datLoadItem(nullptr, data, names[k].c_str(), index, &info);
        benchmark::DoNotOptimize(item);
        datUnloadItem(item);
        k = (k + 1) % names.size();
    }
    datUnloadFileIndex(index);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kStoredSize));
}

void PkzpArchiveRead(benchmark::State &state) {
    const auto archive = datlib::Archive::open(datlib::pathFromUtf8(fixture().pkzpIndex));
    const auto entries = archive->entries();
    std::size_t k = 0;
    for (auto _ : state) {
        auto bytes = archive->read(entries[k]);
        benchmark::DoNotOptimize(bytes->data());
        k = (k + 1) % entries.size();
    }
    // Counts unpacked bytes, 16384 per item, as the engine benchmark does, so the two rates
    // compare directly.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSlice));
}

// State the two engine callbacks share through their void pointer: the input with its read
// position, and the output with its write position.
struct EngineIo {
    const Bytes *in;
    std::size_t pos;
    uint8_t *out;
    std::size_t outPos;
};

void PkzpExplodeEngine(benchmark::State &state) {
    const Fixture &f = fixture();
    std::vector<uint8_t> work(dclExplodeWorkSize);
    // The write callback copies without checking bounds, so this must hold all the engine emits
    // for a slice: 16384 bytes plus 4096 spare.
    Bytes out(kSlice + 4096);
    // Neither lambda captures anything, which lets it convert to the plain function pointer a
    // C-style callback needs; its state arrives through param.
    auto read = [](char *buffer, uint32_t *size, void *param) -> uint32_t {
        auto &io = *static_cast<EngineIo *>(param);
        return testdata::takeBytes(*io.in, io.pos, buffer, *size);
    };
    auto write = [](char *buffer, uint32_t *size, void *param) {
        auto &io = *static_cast<EngineIo *>(param);
        // Appends each chunk after the last: writes of 4096 and 4096 bytes land at 0 and 4096.
        std::memcpy(io.out + io.outPos, buffer, *size);
        io.outPos += *size;
    };
    std::size_t k = 0;
    for (auto _ : state) {
        // A new EngineIo per pass sets both positions back to 0, while the work area and output
        // buffer are reused, so the loop itself allocates nothing.
        EngineIo io{&f.streams[k], 0, out.data(), 0};
        benchmark::DoNotOptimize(dclExplode(read, write, work.data(), &io));
        k = (k + 1) % f.streams.size();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSlice));
}

BENCHMARK(StoredArchiveRead);
BENCHMARK(StoredArchiveReadInto);
BENCHMARK(StoredPreadFloor);
BENCHMARK(StoredDatLoadItem);
BENCHMARK(PkzpArchiveRead);
BENCHMARK(PkzpExplodeEngine);

} // namespace

// Defines main, so it has to stand outside the unnamed namespace.
BENCHMARK_MAIN();
