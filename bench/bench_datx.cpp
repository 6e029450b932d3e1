// bench_datx.cpp - datx pack and extract of the whole corpus, beside the peer
// ----------------------------------------------------------------------------
// The tool is timed as a user meets it: the built binary run on bench/corpus,
// at --jobs 1 and at the machine's core count. The peer is libstorm building
// an archive of its own format from the same files with its DCL compression
// (one unit per file, no sectors) and reading every file back. EngineImplode
// is the floor for pack at --jobs 1: the implode calls that pack's default
// makes for each item (both literal modes, the covering dictionary, best
// effort), with nothing around them. Counters give the output sizes.

#include "api/codec_buffers.h"
#include "datlib.h"
#include "datlib/archive.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#ifdef DATLIB_HAVE_STORM
#include <StormLib.h>
#endif

namespace {

namespace fs = std::filesystem;

const fs::path kCorpus = DATLIB_CORPUS_DIR;

struct CorpusFile {
    fs::path path;
    std::string name; // relative, '\' between parts
    std::vector<uint8_t> bytes;
};

const std::vector<CorpusFile> &corpus() {
    static const std::vector<CorpusFile> files = [] {
        std::vector<CorpusFile> out;
        for (const auto &e : fs::recursive_directory_iterator(kCorpus)) {
            if (!e.is_regular_file()) continue;
            CorpusFile f{e.path(), e.path().lexically_relative(kCorpus).string(), {}};
            for (char &c : f.name)
                if (c == '/') c = '\\';
            std::ifstream in(e.path(), std::ios::binary);
            f.bytes.assign(std::istreambuf_iterator<char>(in), {});
            out.push_back(std::move(f));
        }
        return out;
    }();
    return files;
}

int64_t corpusBytes() {
    int64_t n = 0;
    for (const auto &f : corpus())
        n += static_cast<int64_t>(f.bytes.size());
    return n;
}

const fs::path &workDir() {
    static const fs::path dir = [] {
        fs::path d = fs::temp_directory_path() / ("bench_datx." + std::to_string(::getpid()));
        fs::create_directories(d);
        return d;
    }();
    return dir;
}

// Runs 'command' (words split at spaces) as a shell runs it, but without a shell of its own in
// between: that would time a second program's start with the tool's. Returns the bytes it
// wrote to files (the system counts them as it takes them, flushed or not).
int64_t run(const std::string &command, benchmark::State &state) {
    std::vector<std::string> words;
    for (std::size_t at = 0; at < command.size();) {
        const std::size_t end = std::min(command.find(' ', at), command.size());
        if (end > at) words.push_back(command.substr(at, end - at));
        at = end + 1;
    }
    std::vector<char *> argv;
    for (auto &w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int status = -1;
    struct rusage usage {};
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0 ||
        wait4(pid, &status, 0, &usage) != pid)
        status = -1;
    posix_spawn_file_actions_destroy(&actions);
    if (status != 0) state.SkipWithError(command.c_str());
    return int64_t{usage.ru_oublock} * 512;
}

std::string datx() {
    return DATX_PATH;
}

// BENCH_DATX_BEFORE names another datx binary (say, one built before a change) whose extract,
// pack of small files and verify run beside this build's in the same run: the benchmark's last
// argument is 1 for it.
const char *datxBefore() {
    return std::getenv("BENCH_DATX_BEFORE");
}

// This build (argument 'arg' 0) or the one before (1).
std::string datxOf(benchmark::State &state, int arg = 1) {
    if (state.range(arg) == 0) return datx();
    state.SetLabel("before");
    return datxBefore();
}

unsigned cores() {
    return std::max(1u, std::thread::hardware_concurrency());
}

void BM_DatxPack(benchmark::State &state) {
    const auto jobs = std::to_string(state.range(0));
    const fs::path idx = workDir() / "pack.idx";
    for (auto _ : state)
        run(datxOf(state) + " pack " + idx.string() + " " + kCorpus.string() + " --force --jobs " +
                jobs,
            state);
    state.counters["output_bytes"] =
        static_cast<double>(fs::file_size(idx) + fs::file_size(workDir() / "pack.dat"));
    state.SetBytesProcessed(state.iterations() * corpusBytes());
}

// Extracts an archive packed from 'source' into a fresh folder on each iteration.
void extractArchiveOf(benchmark::State &state, const std::string &label, const fs::path &source) {
    const auto jobs = std::to_string(state.range(0));
    const fs::path idx = workDir() / (label + ".idx"), out = workDir() / (label + ".out");
    run(datx() + " pack " + idx.string() + " " + source.string() + " --force", state);
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(out);
        state.ResumeTiming();
        run(datxOf(state) + " extract " + idx.string() + " -C " + out.string() + " --jobs " + jobs,
            state);
    }
}

void BM_DatxExtract(benchmark::State &state) {
    extractArchiveOf(state, "extract", kCorpus);
    state.SetBytesProcessed(state.iterations() * corpusBytes());
}

// An archive of no items: the process alone.
void BM_DatxExtractNothing(benchmark::State &state) {
    const fs::path empty = workDir() / "no-files";
    fs::create_directories(empty);
    extractArchiveOf(state, "nothing", empty);
}

// The corpus item that takes longest to expand (with elf.bin; about 1 MB each): no run of the
// whole corpus can end before it has.
void BM_DatxExtractSlowestItem(benchmark::State &state) {
    extractArchiveOf(state, "slowest", kCorpus / "photo24.bmp");
}

// The corpus's items of 512 KiB and more (its five of about 1 MB) without the small ones: at
// the core count each has a thread, so this is the slowest item's time plus what the big
// items cost one another when they run at once.
void BM_DatxExtractBigItems(benchmark::State &state) {
    const fs::path big = workDir() / "big-files";
    if (!fs::exists(big)) {
        fs::create_directories(big);
        for (const auto &f : corpus())
            if (f.bytes.size() >= 512 * 1024) fs::copy_file(f.path, big / f.path.filename());
    }
    extractArchiveOf(state, "big", big);
}

// One 3-byte file added to a two-file archive whose data file holds range(0) MiB: one item
// covering all of it, in a sparse file (made in no time, and no disk). The archive is put back
// between the iterations, untimed. bytes_written is what the add wrote to files: an add that
// copied the data file would write all of it, and hold a second copy on the disk meanwhile.
void BM_DatxAddOne(benchmark::State &state) {
    const std::string tool = state.range(1) == 0 ? datx() : datxBefore();
    if (state.range(1) != 0) state.SetLabel("before");
    const auto size = static_cast<uint32_t>(state.range(0) << 20);
    const fs::path dir = workDir() / ("add" + std::to_string(state.range(0)));
    fs::create_directories(dir);
    const fs::path idx = dir / "big.idx", dat = dir / "big.dat", item = dir / "new.txt";
    std::ofstream(item, std::ios::binary) << "new";
    datlib::Bytes index;
    {
        auto w = datlib::ArchiveWriter::create(idx, dat);
        if (!w || !w->addEncoded("old.bin", {datlib::kCodecStored, datlib::Bytes(1), 1}) ||
            !w->commit()) {
            state.SkipWithError("cannot make the archive");
            return;
        }
        // The one entry grows to cover the whole data file.
        std::ifstream in(idx, std::ios::binary);
        index.assign(std::istreambuf_iterator<char>(in), {});
        const std::size_t entry = sizeof(IndexHeader);
        std::memcpy(index.data() + entry + offsetof(DatEntry, unpackedSize), &size, 4);
        std::memcpy(index.data() + entry + offsetof(DatEntry, packedSize), &size, 4);
    }
    auto restore = [&] {
        std::ofstream(idx, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char *>(index.data()),
                   static_cast<std::streamsize>(index.size()));
        fs::remove(dat);
        std::ofstream(dat, std::ios::binary);
        fs::resize_file(dat, size);
    };
    int64_t written = 0;
    for (auto _ : state) {
        state.PauseTiming();
        restore();
        state.ResumeTiming();
        written += run(tool + " add " + idx.string() + " " + item.string(), state);
    }
    state.counters["bytes_written"] =
        benchmark::Counter(static_cast<double>(written), benchmark::Counter::kAvgIterations);
    fs::remove_all(dir);
}

// An archive of 'entries' stored items of 16 bytes, named in the table's order, written here
// directly: packing that many files would take far longer than the runs timed.
fs::path smallItemsArchive(std::size_t entries) {
    const fs::path idx = workDir() / ("small" + std::to_string(entries) + ".idx");
    if (fs::exists(idx)) return idx;
    constexpr uint32_t kItem = 16;
    std::vector<char> table(32 + 80 * entries, 0);
    const auto put32 = [&](std::size_t at, uint32_t v) {
        for (int b = 0; b < 4; ++b)
            table[at + b] = static_cast<char>(v >> (8 * b));
    };
    put32(0, 32); // headerSize
    put32(20, static_cast<uint32_t>(entries));
    for (std::size_t i = 0; i < entries; ++i) {
        char *entry = &table[32 + 80 * i];
        std::snprintf(entry, 64, "item%07zu", i);
        std::memcpy(entry + 64, "0000", 4); // stored
        put32(32 + 80 * i + 68, static_cast<uint32_t>(i * kItem));
        put32(32 + 80 * i + 72, kItem);
        put32(32 + 80 * i + 76, kItem);
    }
    std::ofstream(fs::path(idx).replace_extension(".dat"), std::ios::binary)
        .write(std::string(entries * kItem, 'x').data(),
               static_cast<std::streamsize>(entries * kItem));
    std::ofstream(idx, std::ios::binary)
        .write(table.data(), static_cast<std::streamsize>(table.size()));
    return idx;
}

// verify of an archive of many 16-byte items: the table checks on the main thread, then a
// read of each item on the workers, where the cost of handing out the items shows.
void BM_DatxVerifySmallItems(benchmark::State &state) {
    const fs::path idx = smallItemsArchive(static_cast<std::size_t>(state.range(0)));
    const auto jobs = std::to_string(state.range(1));
    const std::string tool = datxOf(state, 2);
    for (auto _ : state)
        run(tool + " verify " + idx.string() + " --jobs " + jobs, state);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// pack of 30,000 files of 20 to 800 bytes, stored: what the pool costs per item, with little
// work in each.
void BM_DatxPackSmallFiles(benchmark::State &state) {
    const fs::path tree = workDir() / "small-files", idx = workDir() / "small-files.idx";
    if (!fs::exists(tree))
        for (int i = 0; i < 30000; ++i) {
            const fs::path folder =
                tree / ("set" + std::to_string(i % 7)) / ("group" + std::to_string(i % 3));
            fs::create_directories(folder);
            std::ofstream(folder / ("item" + std::to_string(i) + ".txt"))
                << std::string(20 * (1 + i % 40), static_cast<char>('a' + i % 26));
        }
    const auto jobs = std::to_string(state.range(0));
    for (auto _ : state)
        run(datxOf(state) + " pack " + idx.string() + " " + tree.string() +
                " --codec store --force --jobs " + jobs,
            state);
}

void BM_EngineImplode(benchmark::State &state) {
    for (auto _ : state)
        for (const auto &f : corpus()) {
            const uint32_t dict = f.bytes.size() <= 1024   ? 1024
                                  : f.bytes.size() <= 2048 ? 2048
                                                           : 4096;
            benchmark::DoNotOptimize(
                datlib::dcl::compressBothModes(f.bytes, dict, datlib::Effort::Best, {}));
        }
    state.SetBytesProcessed(state.iterations() * corpusBytes());
}

#ifdef DATLIB_HAVE_STORM
const fs::path kPeerArchive = workDir() / "peer.mpq";

void peerPack(benchmark::State &state) {
    fs::remove(kPeerArchive);
    HANDLE mpq = nullptr;
    if (!SFileCreateArchive(kPeerArchive.c_str(), MPQ_CREATE_ARCHIVE_V1,
                            static_cast<DWORD>(corpus().size() + 16), &mpq)) {
        state.SkipWithError("SFileCreateArchive failed");
        return;
    }
    for (const auto &f : corpus())
        if (!SFileAddFileEx(mpq, f.path.c_str(), f.name.c_str(),
                            MPQ_FILE_IMPLODE | MPQ_FILE_SINGLE_UNIT | MPQ_FILE_REPLACEEXISTING,
                            MPQ_COMPRESSION_PKWARE, MPQ_COMPRESSION_NEXT_SAME))
            state.SkipWithError("SFileAddFileEx failed");
    SFileCloseArchive(mpq);
}

void BM_PeerPack(benchmark::State &state) {
    for (auto _ : state)
        peerPack(state);
    state.counters["output_bytes"] = static_cast<double>(fs::file_size(kPeerArchive));
    state.SetBytesProcessed(state.iterations() * corpusBytes());
}

void BM_PeerRead(benchmark::State &state) {
    peerPack(state);
    std::vector<uint8_t> buffer;
    for (auto _ : state) {
        HANDLE mpq = nullptr;
        if (!SFileOpenArchive(kPeerArchive.c_str(), 0, STREAM_FLAG_READ_ONLY, &mpq)) {
            state.SkipWithError("SFileOpenArchive failed");
            return;
        }
        for (const auto &f : corpus()) {
            HANDLE file = nullptr;
            if (!SFileOpenFileEx(mpq, f.name.c_str(), 0, &file)) {
                state.SkipWithError("SFileOpenFileEx failed");
                break;
            }
            buffer.resize(SFileGetFileSize(file, nullptr));
            DWORD got = 0;
            SFileReadFile(file, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr);
            if (got != f.bytes.size()) state.SkipWithError("short read");
            SFileCloseFile(file);
        }
        SFileCloseArchive(mpq);
    }
    state.SetBytesProcessed(state.iterations() * corpusBytes());
}

BENCHMARK(BM_PeerPack)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PeerRead)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

BENCHMARK(BM_EngineImplode)->Unit(benchmark::kMillisecond)->UseRealTime();
// --jobs 1 and the core count, each with this build and, when given, the one before, side by side.
void extractArgs(benchmark::internal::Benchmark *b) {
    for (const int64_t jobs : {int64_t{1}, int64_t{cores()}})
        for (int64_t tool = 0; tool < (datxBefore() != nullptr ? 2 : 1); ++tool)
            b->Args({jobs, tool});
}

BENCHMARK(BM_DatxPack)->Apply(extractArgs)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK(BM_DatxExtract)->Apply(extractArgs)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DatxExtractBigItems)->Apply(extractArgs)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DatxExtractSlowestItem)
    ->Apply(extractArgs)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_DatxExtractNothing)->Apply(extractArgs)->Unit(benchmark::kMillisecond)->UseRealTime();
// 1 MiB and 1 GiB, each with this build and, when given, the one before.
void addArgs(benchmark::internal::Benchmark *b) {
    for (const int64_t mib : {int64_t{1}, int64_t{1024}})
        for (int64_t tool = 0; tool < (datxBefore() != nullptr ? 2 : 1); ++tool)
            b->Args({mib, tool});
}
BENCHMARK(BM_DatxAddOne)->Apply(addArgs)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DatxPackSmallFiles)->Apply(extractArgs)->Unit(benchmark::kMillisecond)->UseRealTime();

// 300,000 and 1.31 M entries, at --jobs 1 and the core count, with this build and the one before.
void verifyArgs(benchmark::internal::Benchmark *b) {
    for (const int64_t entries : {int64_t{300000}, int64_t{1310000}})
        for (const int64_t jobs : {int64_t{1}, int64_t{cores()}})
            for (int64_t tool = 0; tool < (datxBefore() != nullptr ? 2 : 1); ++tool)
                b->Args({entries, jobs, tool});
}

BENCHMARK(BM_DatxVerifySmallItems)->Apply(verifyArgs)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
