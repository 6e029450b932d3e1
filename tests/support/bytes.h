// bytes.h - byte buffers for tests and benchmarks: whole files and seeded random data
#ifndef DATLIB_TESTS_SUPPORT_BYTES_H
#define DATLIB_TESTS_SUPPORT_BYTES_H

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace testdata {

using Bytes = std::vector<uint8_t>;

/* The whole contents of a file; empty when it cannot be read. */
inline Bytes readFile(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

/* 'n' bytes from a Mersenne Twister seeded with 'seed': the same bytes on every run. */
inline Bytes randomBytes(std::size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto &x : b)
        x = static_cast<uint8_t>(rng());
    return b;
}

} // namespace testdata

#endif
