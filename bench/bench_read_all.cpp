// bench_read_all.cpp - every item of one archive, read by a C++ loop over the archive API
// ----------------------------------------------------------------------------
// The floor that the Python module's reads are measured against: bench/python_read.py
// builds the corpus archive, names it in DATLIB_BENCH_ARCHIVE and runs this beside
// the same loop in Python. ReadAll is the plain loop (a new buffer per item, as
// Archive::read gives it); ReadAllInto reads into one buffer made once.

#include "datlib/archive.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>

namespace {

std::optional<datlib::Archive> openBenchArchive(benchmark::State &state) {
    const char *path = std::getenv("DATLIB_BENCH_ARCHIVE");
    if (path == nullptr) {
        state.SkipWithError("DATLIB_BENCH_ARCHIVE names no index file (see bench/python_read.py)");
        return std::nullopt;
    }
    datlib::Result<datlib::Archive> archive = datlib::Archive::open(datlib::pathFromUtf8(path));
    if (!archive) {
        state.SkipWithError(archive.error().message().c_str());
        return std::nullopt;
    }
    return std::move(archive).value();
}

void BM_ReadAll(benchmark::State &state) {
    std::optional<datlib::Archive> archive = openBenchArchive(state);
    if (!archive) return;
    uint64_t bytes = 0;
    for (auto _ : state) {
        for (const datlib::Entry &entry : archive->entries()) {
            datlib::Result<datlib::Bytes> data = archive->read(entry);
            if (!data) {
                state.SkipWithError(data.error().message().c_str());
                return;
            }
            benchmark::DoNotOptimize(data->data());
            bytes += data->size();
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_ReadAll)->Unit(benchmark::kMillisecond);

void BM_ReadAllInto(benchmark::State &state) {
    std::optional<datlib::Archive> archive = openBenchArchive(state);
    if (!archive) return;
    uint64_t largest = 0;
    for (const datlib::Entry &entry : archive->entries())
        largest = std::max(largest, datlib::readSize(entry));
    const auto buffer = std::make_unique<uint8_t[]>(largest);
    uint64_t bytes = 0;
    for (auto _ : state) {
        for (const datlib::Entry &entry : archive->entries()) {
            const std::span<uint8_t> out(buffer.get(), datlib::readSize(entry));
            if (datlib::Status s = archive->readInto(entry, out); !s) {
                state.SkipWithError(s.error().message().c_str());
                return;
            }
            benchmark::DoNotOptimize(buffer.get());
            bytes += out.size();
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_ReadAllInto)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
