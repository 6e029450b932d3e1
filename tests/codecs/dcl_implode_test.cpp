// dcl_implode_test.cpp - the implode engine against the peer and its own rules
// ----------------------------------------------------------------------------
// Every stream the engine makes is expanded by the peer (Debian's libstorm)
// and by our own explode engine, and walked token by token to check what the
// format leaves to the encoder: copy lengths 2..518, length-2 copies within
// 256 bytes, no distance beyond the dictionary or the bytes produced, the end
// marker once and last, zero padding, nothing after it.

#include "codecs/dcl.h"
#include "codecs/dcl_codes.h"
#include "support/bytes.h"

#include "support/storm_peer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using datlib::DCL_EFFORT_BEST;
using datlib::DCL_EFFORT_NORMAL;
using datlib::DCL_IMPLODE_BAD_DICT;
using datlib::DCL_IMPLODE_BAD_MODE;
using datlib::DCL_IMPLODE_OK;
using datlib::dclExplode;
using datlib::dclExplodeWorkSize;
using datlib::dclImplode;
using datlib::dclImplodeEx;
using datlib::dclImplodeWorkSize;

namespace {

using Bytes = std::vector<uint8_t>;
namespace dcl = datlib::dcl;

// ---- callback plumbing ------------------------------------------------------------

struct Io {
    const Bytes *in = nullptr;
    std::size_t pos = 0;
    uint32_t maxRead = UINT32_MAX; // deliver at most this much per call
    std::vector<uint32_t> asked;   // *size of each read call
    std::vector<uint32_t> given;
    std::vector<uint32_t> writes;
    Bytes out;
};

uint32_t readCb(char *buffer, uint32_t *size, void *param) {
    auto &io = *static_cast<Io *>(param);
    io.asked.push_back(*size);
    const std::size_t n = std::min<std::size_t>({*size, io.maxRead, io.in->size() - io.pos});
    if (n) std::memcpy(buffer, io.in->data() + io.pos, n);
    io.pos += n;
    io.given.push_back(static_cast<uint32_t>(n));
    return static_cast<uint32_t>(n);
}

void writeCb(char *buffer, uint32_t *size, void *param) {
    auto &io = *static_cast<Io *>(param);
    io.writes.push_back(*size);
    io.out.insert(io.out.end(), buffer, buffer + *size);
}

struct Setting {
    int32_t effort;
    uint32_t mode;
    uint32_t dict;
};

Io implodeRun(const Bytes &in, const Setting &s, uint32_t maxRead = UINT32_MAX,
              uint8_t fill = 0xA5) {
    std::vector<uint8_t> work(dclImplodeWorkSize, fill);
    Io io;
    io.in = &in;
    io.maxRead = maxRead;
    uint32_t mode = s.mode;
    uint32_t dict = s.dict;
    EXPECT_EQ(DCL_IMPLODE_OK,
              dclImplodeEx(readCb, writeCb, work.data(), &io, &mode, &dict, s.effort));
    EXPECT_EQ(mode, s.mode);
    EXPECT_EQ(dict, s.dict);
    return io;
}

Bytes ourExplode(const Bytes &stream, uint32_t *result) {
    std::vector<uint8_t> work(dclExplodeWorkSize, 0xA5);
    Io io;
    io.in = &stream;
    *result = dclExplode(readCb, writeCb, work.data(), &io);
    return io.out;
}

// ---- a token walker ------------------------------------------------------------------

// Symbol of each (code length, stream pattern) of a prefix code: a code of n
// bits with pattern v sits at (1 << n) | v, -1 where there is none.
struct Decoder {
    std::vector<int16_t> symbols = std::vector<int16_t>(1u << 17, -1);
    template <std::size_t N> explicit Decoder(const std::array<dcl::Code, N> &codes) {
        for (std::size_t sym = 0; sym < N; ++sym)
            symbols[(1u << codes[sym].length) | codes[sym].bits] = static_cast<int16_t>(sym);
    }
};

const Decoder kLiterals(dcl::kLiteralCodes);
const Decoder kLengths(dcl::kLengthCodes);
const Decoder kDistances(dcl::kDistanceCodes);

struct BitReader {
    const Bytes &s;
    std::size_t pos = 16; // bit position, after the header
    bool overrun = false;
    uint32_t bit() {
        if (pos / 8 >= s.size()) {
            overrun = true;
            return 0;
        }
        const uint32_t b = (s[pos / 8] >> (pos % 8)) & 1u;
        ++pos;
        return b;
    }
    uint32_t raw(uint32_t n) {
        uint32_t v = 0;
        for (uint32_t i = 0; i < n; ++i)
            v |= bit() << i;
        return v;
    }
    uint32_t symbol(const Decoder &code) {
        uint32_t v = 0;
        for (uint32_t n = 1; n <= 16 && !overrun; ++n) {
            v |= bit() << (n - 1);
            const int16_t sym = code.symbols[(1u << n) | v];
            if (sym >= 0) return static_cast<uint32_t>(sym);
        }
        overrun = true;
        return 0;
    }
};

// Walks a whole stream; returns an empty string when it keeps every rule.
std::string checkStream(const Bytes &s, const Setting &set, std::size_t inputSize) {
    if (s.size() < 4) return "shorter than header and end marker";
    if (s[0] != set.mode) return "mode byte";
    const uint32_t dictBits = set.dict == 1024 ? 4 : set.dict == 2048 ? 5 : 6;
    if (s[1] != dictBits) return "dictionary byte";
    BitReader r{s};
    std::size_t produced = 0;
    for (;;) {
        if (r.bit() == 0) {
            if (set.mode == 0)
                r.raw(8);
            else
                r.symbol(kLiterals);
            ++produced;
        } else {
            const uint32_t sym = r.symbol(kLengths);
            const uint32_t len = dcl::kLengthBase[sym] + r.raw(dcl::kLengthExtraBits[sym]);
            if (len == dcl::kEndMarkerLength) break;
            const uint32_t low = len == 2 ? 2 : dictBits;
            const uint32_t dist = (r.symbol(kDistances) << low) + r.raw(low) + 1;
            if (len > dcl::kMaxCopy) return "copy longer than 518";
            if (len == 2 && dist > 256) return "length-2 copy beyond 256";
            if (dist > set.dict) return "distance beyond the dictionary";
            if (dist > produced) return "distance beyond the bytes produced";
            produced += len;
        }
        if (r.overrun) return "stream ends inside a token";
    }
    if (r.overrun) return "stream ends inside the end marker";
    if (produced != inputSize) return "token lengths do not add up to the input";
    const std::size_t used = (r.pos + 7) / 8;
    if (used != s.size()) return "bytes after the end marker";
    if (r.pos % 8 != 0 && (s.back() >> (r.pos % 8)) != 0) return "padding not zero";
    return {};
}

// Imploded 'in' expands back through both decoders and keeps the rules; the
// stream's size goes to 'size' when given.
void expectGoodStream(const Bytes &in, const Setting &set, const std::string &label,
                      std::size_t *size = nullptr) {
    const Io run = implodeRun(in, set);
    if (size != nullptr) *size = run.out.size();
    ASSERT_EQ("", checkStream(run.out, set, in.size())) << label;
    if (in.empty()) return; // decoders turn down streams of 4 bytes
#ifdef DATLIB_HAVE_STORM
    unsigned peerResult = 99;
    EXPECT_TRUE(stormpeer::explodeBuffer(run.out, &peerResult) == in) << label;
    EXPECT_EQ(0u, peerResult) << label;
#endif
    uint32_t ours = 99;
    EXPECT_TRUE(ourExplode(run.out, &ours) == in) << label;
    EXPECT_EQ(0u, ours) << label;
}

// ---- inputs ---------------------------------------------------------------------------

using testdata::randomBytes;

Bytes loadFile(const std::filesystem::path &p) {
    return testdata::readFile(p.string());
}

Bytes repeated(const std::string &unit, std::size_t n) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i)
        b[i] = static_cast<uint8_t>(unit[i % unit.size()]);
    return b;
}

// Runs longer than the longest copy, of different bytes, with short gaps.
Bytes longRuns() {
    Bytes b;
    for (uint32_t r = 0; r < 12; ++r) {
        b.insert(b.end(), 300 + 97 * r, static_cast<uint8_t>(r % 3 == 0 ? 0 : 'a' + r));
        b.push_back(static_cast<uint8_t>('0' + r));
    }
    return b;
}

struct Named {
    std::string label;
    Bytes data;
};

const std::vector<Named> &syntheticInputs() {
    static const std::vector<Named> inputs = [] {
        std::vector<Named> v;
        v.push_back({"empty", {}});
        for (int b : {0x00, 0x41, 0xFF})
            v.push_back({"one byte " + std::to_string(b), Bytes{uint8_t(b)}});
        v.push_back({"two equal bytes", Bytes{7, 7}});
        v.push_back({"random 70000", randomBytes(70000, 1)});
        v.push_back({"zeros 20000", Bytes(20000, 0)});
        v.push_back({"AB repeated", repeated("AB", 9001)});
        v.push_back({"long runs", longRuns()});
        v.push_back(
            {"text repeated", repeated("the quick brown fox jumps over the lazy dog. ", 30000)});
        return v;
    }();
    return inputs;
}

const std::vector<Named> &corpusInputs() {
    static const std::vector<Named> inputs = [] {
        std::vector<Named> v;
        const std::filesystem::path dir = DATLIB_CORPUS_DIR;
        for (const char *name :
             {"text.txt", "elf.bin", "sprites8.bmp", "photo24.bmp", "speech.wav"}) {
            Bytes b = loadFile(dir / name);
            b.resize(std::min<std::size_t>(b.size(), 96 * 1024));
            v.push_back({name, std::move(b)});
        }
        std::vector<std::filesystem::path> small;
        for (const auto &e : std::filesystem::directory_iterator(dir / "small"))
            small.push_back(e.path());
        std::sort(small.begin(), small.end());
        for (const auto &p : small)
            v.push_back({p.filename().string(), loadFile(p)});
        return v;
    }();
    return inputs;
}

// ---- every setting ------------------------------------------------------------------------

std::vector<Setting> allSettings() {
    std::vector<Setting> v;
    for (int32_t effort : {DCL_EFFORT_NORMAL, DCL_EFFORT_BEST})
        for (uint32_t mode : {0u, 1u})
            for (uint32_t dict : {1024u, 2048u, 4096u})
                v.push_back({effort, mode, dict});
    return v;
}

std::string settingName(const testing::TestParamInfo<Setting> &info) {
    const Setting &s = info.param;
    return std::string(s.effort == DCL_EFFORT_BEST ? "Best" : "Normal") + "Mode" +
           std::to_string(s.mode) + "Dict" + std::to_string(s.dict);
}

class Implode : public testing::TestWithParam<Setting> {};

TEST_P(Implode, SyntheticInputsExpandBack) {
    for (const Named &n : syntheticInputs())
        expectGoodStream(n.data, GetParam(), n.label);
}

// The size of each corpus stream when the engine last changed, as lines of
// setting, file and size: a faster engine must not buy its speed with a
// longer stream. With DATLIB_IMPLODE_SIZES_OUT=FILE the test appends the
// lines of the engine as it is to FILE, to record an engine that makes
// streams smaller.
std::map<std::string, std::size_t> recordedSizes(const std::string &setting) {
    std::map<std::string, std::size_t> sizes;
    std::ifstream f(std::string(DATLIB_TEST_DATA) + "/implode_sizes.txt");
    std::string name, file;
    for (std::size_t size; f >> name >> file >> size;)
        if (name == setting) sizes[file] = size;
    return sizes;
}

TEST_P(Implode, CorpusExpandsBackNoLongerThanRecorded) {
    ASSERT_GT(corpusInputs().size(), 5u) << "corpus missing";
    const std::string setting = settingName({GetParam(), 0});
    const std::map<std::string, std::size_t> recorded = recordedSizes(setting);
    EXPECT_EQ(corpusInputs().size(), recorded.size()) << "tests/data/implode_sizes.txt";
    std::ostringstream lines;
    for (const Named &n : corpusInputs()) {
        std::size_t size = 0;
        expectGoodStream(n.data, GetParam(), n.label, &size);
        lines << setting << ' ' << n.label << ' ' << size << '\n';
        const auto it = recorded.find(n.label);
        if (it == recorded.end())
            ADD_FAILURE() << n.label << ": no size recorded";
        else
            EXPECT_LE(size, it->second) << n.label << ": longer than recorded";
    }
    if (const char *out = std::getenv("DATLIB_IMPLODE_SIZES_OUT"))
        std::ofstream(out, std::ios::app) << lines.str();
}

// However the input arrives, the engine sees the same bytes and makes the
// same stream; it asks for 4096 bytes, then for the rest of them after a
// short delivery, and reads nothing after a read that returned 0.
TEST_P(Implode, ReadSizesDoNotChangeTheStream) {
    const Bytes in = corpusInputs()[0].data; // text
    const Io whole = implodeRun(in, GetParam());
    for (uint32_t maxRead : {1u, 7u, 1000u, 4095u}) {
        const Io pieces = implodeRun(in, GetParam(), maxRead);
        EXPECT_TRUE(pieces.out == whole.out) << "deliveries of " << maxRead;
        ASSERT_FALSE(pieces.asked.empty());
        uint32_t left = 4096;
        for (std::size_t i = 0; i < pieces.asked.size(); ++i) {
            EXPECT_EQ(left, pieces.asked[i]) << "read " << i;
            left -= pieces.given[i];
            if (left == 0 || pieces.given[i] == 0) left = 4096;
        }
        EXPECT_EQ(0u, pieces.given.back());
        EXPECT_EQ(1, std::count(pieces.given.begin(), pieces.given.end(), 0u));
    }
}

// Output comes in blocks of 2048 and then once with the rest (never 0 bytes).
TEST_P(Implode, WritesBlocksOf2048ThenTheRest) {
    for (const Bytes &in : {randomBytes(50000, 2), Bytes(3, 'x')}) {
        const Io run = implodeRun(in, GetParam());
        ASSERT_FALSE(run.writes.empty());
        for (std::size_t i = 0; i + 1 < run.writes.size(); ++i)
            EXPECT_EQ(2048u, run.writes[i]) << i;
        EXPECT_GE(run.writes.back(), 1u);
        EXPECT_LE(run.writes.back(), 2048u);
    }
}

// The work area's prior contents never show in the output.
TEST_P(Implode, WorkAreaContentsDoNotMatter) {
    const Bytes in = corpusInputs()[2].data; // sprites: long runs and copies
    const Io reference = implodeRun(in, GetParam(), UINT32_MAX, 0x00);
    for (uint8_t fill : {0xA5, 0xFF, 0x55}) {
        const Io run = implodeRun(in, GetParam(), UINT32_MAX, fill);
        EXPECT_TRUE(run.out == reference.out) << "fill " << int(fill);
    }
    std::vector<uint8_t> work = randomBytes(dclImplodeWorkSize, 3);
    Io io;
    io.in = &in;
    uint32_t mode = GetParam().mode;
    uint32_t dict = GetParam().dict;
    dclImplodeEx(readCb, writeCb, work.data(), &io, &mode, &dict, GetParam().effort);
    EXPECT_TRUE(io.out == reference.out) << "random fill";
}

INSTANTIATE_TEST_SUITE_P(AllSettings, Implode, testing::ValuesIn(allSettings()), settingName);

// ---- fixed facts -----------------------------------------------------------------------------

TEST(ImplodeStream, EmptyInputIsHeaderAndEndMarker) {
    EXPECT_EQ((Bytes{0x00, 0x04, 0x01, 0xFF}), implodeRun({}, {DCL_EFFORT_NORMAL, 0, 1024}).out);
    EXPECT_EQ((Bytes{0x01, 0x06, 0x01, 0xFF}), implodeRun({}, {DCL_EFFORT_BEST, 1, 4096}).out);
}

TEST(ImplodeStream, NormalEffortIsDclImplode) {
    const Bytes &in = corpusInputs()[1].data; // elf
    for (uint32_t dict : {1024u, 2048u, 4096u}) {
        std::vector<uint8_t> work(dclImplodeWorkSize);
        Io io;
        io.in = &in;
        uint32_t mode = 1;
        uint32_t d = dict;
        EXPECT_EQ(0u, dclImplode(readCb, writeCb, work.data(), &io, &mode, &d));
        EXPECT_TRUE(io.out == implodeRun(in, {DCL_EFFORT_NORMAL, 1, dict}).out) << dict;
    }
}

TEST(ImplodeStream, BestEffortIsSmallerOnText) {
    const Bytes &in = corpusInputs()[0].data;
    for (uint32_t mode : {0u, 1u})
        EXPECT_LT(implodeRun(in, {DCL_EFFORT_BEST, mode, 4096}).out.size(),
                  implodeRun(in, {DCL_EFFORT_NORMAL, mode, 4096}).out.size())
            << mode;
}

struct ParamCase {
    uint32_t mode;
    uint32_t dict;
    uint32_t result;
};

TEST(ImplodeParams, BadParametersFailBeforeAnyCallback) {
    const ParamCase cases[] = {
        {0, 0, DCL_IMPLODE_BAD_DICT},    {0, 1023, DCL_IMPLODE_BAD_DICT},
        {1, 8192, DCL_IMPLODE_BAD_DICT}, {0, 4097, DCL_IMPLODE_BAD_DICT},
        {2, 1024, DCL_IMPLODE_BAD_MODE}, {0xFFFFFFFF, 4096, DCL_IMPLODE_BAD_MODE},
        {2, 3000, DCL_IMPLODE_BAD_DICT}, {7, 0, DCL_IMPLODE_BAD_DICT},
    };
    const Bytes in(100, 'z');
    for (const ParamCase &c : cases) {
        for (int32_t effort : {DCL_EFFORT_NORMAL, DCL_EFFORT_BEST}) {
            std::vector<uint8_t> work(dclImplodeWorkSize);
            Io io;
            io.in = &in;
            uint32_t mode = c.mode;
            uint32_t dict = c.dict;
            EXPECT_EQ(c.result,
                      dclImplodeEx(readCb, writeCb, work.data(), &io, &mode, &dict, effort))
                << c.mode << "/" << c.dict;
            EXPECT_TRUE(io.asked.empty());
            EXPECT_TRUE(io.writes.empty());
            EXPECT_EQ(c.mode, mode);
            EXPECT_EQ(c.dict, dict);
        }
    }
}

} // namespace
