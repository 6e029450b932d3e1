// adpcm.cpp - the ADPCM sound codec: tables, block coders, chunked drivers
// ----------------------------------------------------------------------------
// Both block coders are table-driven and branch-free, so their time does not
// depend on the data. Tables built at compile time from the step table give,
// for every (step index, 4-bit code), the signed difference, the predictor
// limits beyond which it clamps, the next step index (kept as a row, index x
// 16, so that row + code addresses every table) and the step there.
//
// Decoding is two dependent chains, step index and predictor. The predictor
// takes one clamp per sample, tested on its old value against limits looked
// up beside the chain: an add and two conditional moves. The step index takes
// a whole code byte per turn: clamp(clamp(r + a) + b) is clamp(r + a + b)
// with bounds that depend on b alone, so two table loads in a row become one
// add and two conditional moves per byte. Encoding is one long chain per
// sample; see Encoder.
//
// The compiler is not trusted with the choices: where it would branch on
// the data, pickIfAtLeast() forces a conditional move.
//
// The drivers pass every chunk through the calling thread's scratch areas; the
// state runs on from chunk to chunk and starts from zero on every call. They
// write into the caller's buffer; the blocks around them are made in src/abi.

#include "codecs/adpcm.h"

#include <algorithm>
#include <cstring>
#include <span>

namespace datlib {

constexpr int32_t adpcmIndexTable[16] = {-1, -1, -1, -1, 2, 4, 6, 8, -1, -1, -1, -1, 2, 4, 6, 8};

constexpr int32_t adpcmStepTable[89] = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,   21,    23,
    25,    28,    31,    34,    37,    41,    45,    50,    55,    60,    66,   73,    80,
    88,    97,    107,   118,   130,   143,   157,   173,   190,   209,   230,  253,   279,
    307,   337,   371,   408,   449,   494,   544,   598,   658,   724,   796,  876,   963,
    1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,  2272,  2499,  2749, 3024,  3327,
    3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,  9493, 10442, 11487,
    12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};

// One state and one pair of scratch areas per thread: decodes and encodes on
// different threads never meet.
constinit thread_local AdpcmState adpcmState{};
constinit thread_local uint8_t adpcmCodeBuffer[1000]{};
constinit thread_local int16_t adpcmSampleBuffer[2000]{};

namespace {

constexpr int32_t kSampleMin = -32768;
constexpr int32_t kSampleMax = 32767;
constexpr int32_t kIndexMax = 88;
constexpr int32_t kRow = 16; // codes per step index

constexpr uint32_t kTailBytes = 16;        // the end of an item that is never decoded
constexpr uint32_t kDecodeChunk = 500;     // code bytes
constexpr uint32_t kEncodeChunk = 2000;    // PCM bytes
constexpr uint32_t kClearedScratch = 1000; // bytes of each scratch area reset per call

constexpr int32_t clampSample(int32_t v) {
    return std::clamp(v, kSampleMin, kSampleMax);
}
constexpr int32_t clampIndex(int32_t v) {
    return std::clamp(v, 0, kIndexMax);
}

/* The reconstructed difference of 'code' at 'step', sign applied. */
constexpr int32_t signedDifference(int32_t step, int32_t code) {
    int32_t diff = step >> 3;
    if (code & 4) diff += step;
    if (code & 2) diff += step >> 1;
    if (code & 1) diff += step >> 2;
    return (code & 8) ? -diff : diff;
}

/*
 * Everything one code does at one step index, by row + code (row = index x 16),
 * and the step-index move of every code byte. One object, so that a single
 * base register reaches every table.
 *
 * The limits are the predictor values beyond which adding the difference
 * would leave the sample range, so the clamp tests the old predictor and
 * needs no add before it.
 *
 * The byte move: clamp(clamp(r + a) + b) = clamp(r + a + b, low, high), where
 * low and high depend on the second code's move b alone. This keeps the
 * index chain at one add and two conditional moves per byte instead of two
 * dependent table loads.
 */
struct CodeTables {
    int32_t difference[89 * kRow];
    int32_t lowLimit[89 * kRow];  // a predictor below this gives -32768
    int32_t highLimit[89 * kRow]; // a predictor above this gives 32767
    uint32_t nextRow[89 * kRow];  // the next step index x 16
    int32_t nextStep[89 * kRow];  // the step at that index
    int32_t byteShift[256];       // (a + b) x 16
    int32_t byteLow[256];         // the byte move's bounds, in rows
    int32_t byteHigh[256];
};

constexpr CodeTables makeCodeTables() {
    CodeTables t{};
    for (int32_t index = 0; index <= kIndexMax; ++index) {
        for (int32_t code = 0; code < kRow; ++code) {
            const int32_t at = index * kRow + code;
            const int32_t next = clampIndex(index + adpcmIndexTable[code]);
            t.difference[at] = signedDifference(adpcmStepTable[index], code);
            t.lowLimit[at] = kSampleMin - t.difference[at];
            t.highLimit[at] = kSampleMax - t.difference[at];
            t.nextRow[at] = static_cast<uint32_t>(next * kRow);
            t.nextStep[at] = adpcmStepTable[next];
        }
    }
    for (int32_t byte = 0; byte < 256; ++byte) {
        const int32_t a = adpcmIndexTable[byte >> 4];
        const int32_t b = adpcmIndexTable[byte & 15];
        t.byteShift[byte] = (a + b) * kRow;
        t.byteLow[byte] = clampIndex(b) * kRow;
        t.byteHigh[byte] = clampIndex(kIndexMax + b) * kRow;
    }
    return t;
}

constexpr CodeTables kCodes = makeCodeTables();

// The per-sample steps must be inlined into their loops, where the state lives in registers.
#if defined(__GNUC__)
#define ADPCM_INLINE inline __attribute__((always_inline))
#else
#define ADPCM_INLINE inline
#endif

/*
 * x >= y ? ifTrue : ifFalse, always as a compare and a conditional move. The
 * compiler, left to itself, turns many of these choices into branches on the
 * data, which mispredict on sound and would make the time depend on it. Every
 * processor the library is built for has the conditional move.
 */
ADPCM_INLINE int32_t pickIfAtLeast(int32_t x, int32_t y, int32_t ifTrue, int32_t ifFalse) {
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
    __asm__("cmpl %[y], %[x]\n\tcmovgel %[t], %[r]"
            : [r] "+r"(ifFalse)
            : [x] "r"(x), [y] "ri"(y), [t] "rm"(ifTrue)
            : "cc");
    return ifFalse;
#else
    return x >= y ? ifTrue : ifFalse;
#endif
}

/* clamp(v, low, high) with both comparisons made on v, side by side. */
ADPCM_INLINE int32_t clampFast(int32_t v, int32_t low, int32_t high) {
    return pickIfAtLeast(v, low, pickIfAtLeast(high, v, v, high), low);
}

/* v, negated where 'mask' is all ones. */
constexpr int32_t withSign(int32_t v, int32_t mask) {
    return (v ^ mask) - mask;
}

/* A state from outside is held to its ranges, so no table is read out of bounds. */
struct Coder {
    int32_t predicted;
    uint32_t row;

    explicit Coder(const AdpcmState &s)
        : predicted(clampSample(s.predictedSample)),
          row(static_cast<uint32_t>(clampIndex(s.stepIndex) * kRow)) {}

    void store(AdpcmState &s) const {
        s.predictedSample = predicted;
        s.stepIndex = static_cast<int32_t>(row / kRow);
    }

    /* The predictor after the code at table position 'at'. */
    static ADPCM_INLINE int32_t applied(int32_t p, uint32_t at) {
        const int32_t low = kCodes.lowLimit[at];
        const int32_t high = kCodes.highLimit[at];
        const int32_t sum = p + kCodes.difference[at];
        return pickIfAtLeast(p, low, pickIfAtLeast(high, p, sum, kSampleMax), kSampleMin);
    }

    ADPCM_INLINE int32_t decodeOne(uint32_t code) {
        predicted = applied(predicted, row + code);
        row = kCodes.nextRow[row + code];
        return predicted;
    }

    /* Decodes both codes of 'byte'; returns the earlier sample, leaves the later in predicted. */
    ADPCM_INLINE int32_t decodePair(std::size_t byte) {
        const uint32_t first = row + static_cast<uint32_t>(byte >> 4);
        const int32_t earlier = applied(predicted, first);
        predicted = applied(earlier, kCodes.nextRow[first] + static_cast<uint32_t>(byte & 15));
        row = static_cast<uint32_t>(clampFast(static_cast<int32_t>(row) + kCodes.byteShift[byte],
                                              kCodes.byteLow[byte], kCodes.byteHigh[byte]));
        return earlier;
    }
};

/*
 * The encoder's loop is one long chain (the next code needs the predictor
 * that this one leaves), so it is kept short: the magnitude comes from two
 * subtractions side by side, the reconstructed difference is summed with
 * its sign while the code bits are found, the last bit only chooses between
 * two sums made in advance, and the next step is one load by row + code.
 */
struct Encoder {
    Coder coder;
    int32_t step;

    explicit Encoder(const AdpcmState &s) : coder(s), step(adpcmStepTable[coder.row / kRow]) {}

    ADPCM_INLINE int32_t encodeOne(int32_t sample) {
        const int32_t predicted = coder.predicted;
        const int32_t diff = sample - predicted;
        const int32_t fall = diff >> 31; // all ones when the sample falls
        int32_t magnitude = pickIfAtLeast(diff, 0, diff, predicted - sample);
        int32_t rebuilt = predicted + withSign(step >> 3, fall); // the predictor so far
        int32_t code = fall & 8;

        for (int32_t bit = 0; bit < 2; ++bit) {
            const int32_t weight = step >> bit;
            rebuilt = pickIfAtLeast(magnitude, weight, rebuilt + withSign(weight, fall), rebuilt);
            code = pickIfAtLeast(magnitude, weight, code | (4 >> bit), code);
            magnitude = pickIfAtLeast(magnitude, weight, magnitude - weight, magnitude);
        }

        // The last bit chooses between outcomes worked out beside its test.
        const int32_t quarter = step >> 2;
        const uint32_t at = coder.row + static_cast<uint32_t>(code);
        const int32_t without = clampFast(rebuilt, kSampleMin, kSampleMax);
        const int32_t with = clampFast(rebuilt + withSign(quarter, fall), kSampleMin, kSampleMax);
        coder.predicted = pickIfAtLeast(magnitude, quarter, with, without);
        step = pickIfAtLeast(magnitude, quarter, kCodes.nextStep[at + 1], kCodes.nextStep[at]);
        coder.row = static_cast<uint32_t>(
            pickIfAtLeast(magnitude, quarter, static_cast<int32_t>(kCodes.nextRow[at + 1]),
                          static_cast<int32_t>(kCodes.nextRow[at])));
        code = pickIfAtLeast(magnitude, quarter, code | 1, code);
        return code;
    }
};

/* Decoded bytes come from the chunks in order; count them and stop at the limit. */
uint32_t decodeInto(const uint8_t *stored, uint32_t available, uint32_t limit, uint8_t *out) {
    uint8_t *const codes = adpcmCodeBuffer; // the thread's areas, looked up once
    int16_t *const samples = adpcmSampleBuffer;
    AdpcmState *const state = &adpcmState;
    uint32_t count = 0;
    while (count < limit && available > 0) {
        const uint32_t chunk = std::min(available, kDecodeChunk);
        std::memcpy(codes, stored, chunk);
        stored += chunk;
        available -= chunk;
        adpcmDecodeBlock(codes, samples, static_cast<int32_t>(2 * chunk), state);
        const uint32_t taken = std::min(4 * chunk, limit - count);
        std::memcpy(out + count, samples, taken);
        count += taken;
    }
    return count;
}

void resetCoder() {
    std::memset(adpcmCodeBuffer, 0, kClearedScratch);
    std::memset(adpcmSampleBuffer, 0, kClearedScratch);
    adpcmState = AdpcmState{0, 0};
}

} // namespace

void adpcmDecodeBlock(const uint8_t *codes, int16_t *samples, int32_t sampleCount,
                      AdpcmState *state) {
    Coder coder(*state);
    const int32_t pairs = sampleCount > 0 ? sampleCount / 2 : 0;
    const uint8_t *const end = codes + pairs;
    for (; codes != end; ++codes, samples += 2) {
        samples[0] = static_cast<int16_t>(coder.decodePair(*codes));
        samples[1] = static_cast<int16_t>(coder.predicted);
    }
    if (sampleCount > 2 * pairs) *samples = static_cast<int16_t>(coder.decodeOne(*codes >> 4u));
    coder.store(*state);
}

void adpcmEncodeBlock(const int16_t *samples, uint8_t *codes, int32_t sampleCount,
                      AdpcmState *state) {
    Encoder encoder(*state);
    const int32_t pairs = sampleCount / 2;
    for (int32_t i = 0; i < pairs; ++i) {
        const int32_t hi = encoder.encodeOne(samples[2 * i]);
        const int32_t lo = encoder.encodeOne(samples[2 * i + 1]);
        codes[i] = static_cast<uint8_t>(hi << 4 | lo);
    }
    if (sampleCount > 2 * pairs)
        codes[pairs] = static_cast<uint8_t>(encoder.encodeOne(samples[2 * pairs]) << 4);
    encoder.coder.store(*state);
}

void adpcmDecodeChunks(const void *storedBytes, uint32_t packedSize, std::span<uint8_t> out,
                       uint32_t *written) {
    resetCoder();
    // An item shorter than its undecoded tail has nothing to decode.
    const uint32_t available = packedSize > kTailBytes ? packedSize - kTailBytes : 0;
    const auto limit = static_cast<uint32_t>(std::min<std::size_t>(out.size(), UINT32_MAX));
    *written = decodeInto(static_cast<const uint8_t *>(storedBytes), available, limit, out.data());
}

bool adpcmEncodeChunks(const void *pcm, uint32_t length, std::span<uint8_t> out,
                       uint32_t *written) {
    *written = 0;
    if (out.size() < length / 4) return false;
    resetCoder();
    const auto *in = static_cast<const uint8_t *>(pcm);
    uint8_t *const codes = adpcmCodeBuffer;
    int16_t *const samples = adpcmSampleBuffer;
    AdpcmState *const state = &adpcmState;
    for (uint32_t done = 0; done < length;) {
        const uint32_t chunk = std::min(length - done, kEncodeChunk);
        std::memcpy(samples, in + done, chunk);
        done += chunk;
        adpcmEncodeBlock(samples, codes, static_cast<int32_t>(chunk / 2), state);
        const uint32_t n = chunk / 4;
        if (n != 0) std::memcpy(out.data() + *written, codes, n); // 'out' may be empty, and null
        *written += n;
    }
    return true;
}

} // namespace datlib
