// bytes.h - byte buffers for tests and benchmarks: whole files and seeded random data
#ifndef DATLIB_TESTS_SUPPORT_BYTES_H
#define DATLIB_TESTS_SUPPORT_BYTES_H

#include <cstddef>
#include <cstdint>
#include <cstring>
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

/* 'samples' 16-bit little-endian PCM samples of a sawtooth that climbs by 'step'. */
inline Bytes pcmSawtooth(std::size_t samples, uint32_t step) {
    Bytes out(2 * samples);
    for (std::size_t i = 0; i < samples; ++i) {
        const auto v = static_cast<int16_t>(int32_t((i * step) % 16000) - 8000);
        std::memcpy(&out[2 * i], &v, 2);
    }
    return out;
}

/*
 * Copies up to 'wanted' bytes of 'in' from 'pos' on into 'buffer' and moves
 * 'pos' past them: the body of a read callback over a whole buffer.
 */
inline uint32_t takeBytes(const Bytes &in, std::size_t &pos, char *buffer, uint32_t wanted) {
    const std::size_t left = in.size() - pos;
    const std::size_t n = wanted < left ? wanted : left;
    if (n != 0) std::memcpy(buffer, in.data() + pos, n);
    pos += n;
    return static_cast<uint32_t>(n);
}

} // namespace testdata

#endif
