// dcl_test_streams.h - hand-made DCL streams and an explode runner for tests
// ----------------------------------------------------------------------------
// StreamBuilder writes tokens bit by bit from the code patterns of the format
// as written down (stream order, first bit leftmost), independently of the
// engine's tables. explodeChunked() runs the engine over a buffer with a read
// callback that delivers at most 'chunk' bytes a call and records every call.
#ifndef DATLIB_TESTS_CODECS_DCL_TEST_STREAMS_H
#define DATLIB_TESTS_CODECS_DCL_TEST_STREAMS_H

#include "codecs/dcl.h"
#include "support/bytes.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace dcltest {

using Bytes = std::vector<uint8_t>;

inline const char *const kLengthPatterns[16] = {
    "101",   "11",    "100",   "011",    "0101",   "0100",   "0011",    "00101",
    "00100", "00011", "00010", "000011", "000010", "000001", "0000001", "0000000"};
inline const unsigned kLengthBases[16] = {2, 3, 4, 5, 6, 7, 8, 9, 10, 12, 16, 24, 40, 72, 136, 264};
inline const unsigned kLengthExtraBits[16] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8};
inline const char *const kDistancePatterns[64] = {
    "11",       "1011",     "1010",     "10011",    "10010",    "10001",    "10000",    "011111",
    "011110",   "011101",   "011100",   "011011",   "011010",   "011001",   "011000",   "010111",
    "010110",   "010101",   "010100",   "010011",   "010010",   "010001",   "0100001",  "0100000",
    "0011111",  "0011110",  "0011101",  "0011100",  "0011011",  "0011010",  "0011001",  "0011000",
    "0010111",  "0010110",  "0010101",  "0010100",  "0010011",  "0010010",  "0010001",  "0010000",
    "0001111",  "0001110",  "0001101",  "0001100",  "0001011",  "0001010",  "0001001",  "0001000",
    "00001111", "00001110", "00001101", "00001100", "00001011", "00001010", "00001001", "00001000",
    "00000111", "00000110", "00000101", "00000100", "00000011", "00000010", "00000001", "00000000"};

class StreamBuilder {
  public:
    explicit StreamBuilder(uint8_t mode = 0, uint8_t dictCode = 4) : dictCode_(dictCode) {
        bytes_ = {mode, dictCode};
    }

    // Mode 0 literal: flag 0 and 8 raw bits.
    StreamBuilder &literal(uint8_t b) {
        bit(0);
        raw(b, 8);
        return *this;
    }
    StreamBuilder &literals(const std::string &s) {
        for (char c : s)
            literal(static_cast<uint8_t>(c));
        return *this;
    }
    // Copy of 2..518 bytes (519 is the end marker) at a distance the header allows.
    StreamBuilder &copy(unsigned length, unsigned distance) {
        bit(1);
        lengthCode(length);
        const unsigned low = length == 2 ? 2 : dictCode_;
        const unsigned d = distance - 1;
        pattern(kDistancePatterns[d >> low]);
        raw(d & ((1u << low) - 1), low);
        return *this;
    }
    StreamBuilder &end() {
        bit(1);
        lengthCode(519);
        return *this;
    }
    // Stream bits so far (after the header).
    std::size_t bits() const { return bitCount_; }
    Bytes bytes() const { return bytes_; }

  private:
    void lengthCode(unsigned length) {
        unsigned s = 15;
        while (kLengthBases[s] > length)
            --s;
        pattern(kLengthPatterns[s]);
        raw(length - kLengthBases[s], kLengthExtraBits[s]);
    }
    void bit(unsigned b) {
        if (bitCount_ % 8 == 0) bytes_.push_back(0);
        if (b) bytes_.back() = static_cast<uint8_t>(bytes_.back() | 1u << (bitCount_ % 8));
        ++bitCount_;
    }
    void raw(unsigned v, unsigned n) {
        for (unsigned i = 0; i < n; ++i)
            bit((v >> i) & 1);
    }
    void pattern(const char *p) {
        for (; *p; ++p)
            bit(*p == '1');
    }

    uint8_t dictCode_;
    Bytes bytes_;
    std::size_t bitCount_ = 0;
};

struct ExplodeRun {
    uint32_t result = ~0u;
    Bytes out;
    std::vector<uint32_t> writes; // size of each write call
    std::vector<uint32_t> asked;  // size asked by each read call
    std::vector<uint32_t> given;  // bytes each read call delivered
};

// Runs dclExplode() with a work area filled with 'fill' (so that nothing
// depends on its earlier content); 'chunk' caps each delivery (0: no cap)
// but the first, which gets max(chunk, first): a first delivery of 4 bytes or
// fewer is "bad data".
inline ExplodeRun explodeChunked(const Bytes &in, std::size_t chunk = 0, uint8_t fill = 0xA5,
                                 std::size_t first = 5) {
    struct Io {
        const Bytes *in;
        std::size_t pos;
        std::size_t chunk;
        std::size_t first;
        ExplodeRun *run;
    };
    ExplodeRun run;
    Io io{&in, 0, chunk, first, &run};
    std::vector<uint8_t> work(datlib::dclExplodeWorkSize, fill);
    const datlib::DclReadFn read = [](char *buffer, uint32_t *size, void *param) -> uint32_t {
        auto &s = *static_cast<Io *>(param);
        s.run->asked.push_back(*size);
        std::size_t n = std::min<std::size_t>(*size, s.in->size() - s.pos);
        if (s.chunk)
            n = std::min(n, s.run->asked.size() == 1 ? std::max(s.chunk, s.first) : s.chunk);
        if (n) std::memcpy(buffer, s.in->data() + s.pos, n);
        s.pos += n;
        s.run->given.push_back(static_cast<uint32_t>(n));
        return static_cast<uint32_t>(n);
    };
    const datlib::DclWriteFn write = [](char *buffer, uint32_t *size, void *param) {
        auto &s = *static_cast<Io *>(param);
        s.run->writes.push_back(*size);
        s.run->out.insert(s.run->out.end(), buffer, buffer + *size);
    };
    run.result = datlib::dclExplode(read, write, work.data(), &io);
    return run;
}

using testdata::randomBytes;
using testdata::readFile;

} // namespace dcltest

#endif
