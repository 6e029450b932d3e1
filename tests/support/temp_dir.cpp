// temp_dir.cpp - scratch directories for the tests

#include "support/temp_dir.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

namespace testfs {

// create_directory() fails on a name that exists, so a new name is ours alone,
// also against tests running at the same time.
TempDir::TempDir() {
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    std::random_device seed;
    std::mt19937_64 rng(seed());
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::filesystem::path dir = base / ("datlib-test-" + std::to_string(rng()));
        if (std::filesystem::create_directory(dir)) {
            dir_ = dir.string();
            return;
        }
    }
    throw std::runtime_error("cannot make a scratch directory in " + base.string());
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

std::string TempDir::path(const std::string &name) const {
    return dir_ + "/" + name;
}

std::string TempDir::write(const std::string &name, const std::vector<uint8_t> &bytes) const {
    std::string p = path(name);
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char *>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
    return p;
}

} // namespace testfs
