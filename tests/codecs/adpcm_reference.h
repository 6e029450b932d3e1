// adpcm_reference.h - the ADPCM block coder as a plain per-sample loop
// ----------------------------------------------------------------------------
// The textbook form, one sample at a time with the step recomputed from the
// table and every decision an if. The tests hold the library's table-driven
// coder to it bit for bit, and the benchmark times the library against it.
#ifndef DATLIB_TESTS_CODECS_ADPCM_REFERENCE_H
#define DATLIB_TESTS_CODECS_ADPCM_REFERENCE_H

#include "codecs/adpcm.h"

#include <cstdint>

namespace adpcmref {

// Saturates to the 16-bit range. The prediction is kept in 32 bits so that a large step can
// overshoot before it is cut back.
inline int32_t clampSample(int32_t v) {
    return v < -32768 ? -32768 : (v > 32767 ? 32767 : v);
}
// Keeps the index within 0 to 88; this has to happen before the step table is read with it.
inline int32_t clampIndex(int32_t v) {
    return v < 0 ? 0 : (v > 88 ? 88 : v);
}

// Reads the high nibble of a byte first. The state goes in and comes out, so a later block can
// carry on from it. With an odd count the last low nibble is ignored, and the next call starts on
// a fresh byte.
inline void decodeBlock(const uint8_t *codes, int16_t *samples, int32_t sampleCount,
                        datlib::AdpcmState *state) {
    int32_t predicted = state->predictedSample;
    int32_t index = state->stepIndex;
    int32_t step = datlib::adpcmStepTable[index];
    bool highDue = true;
    uint8_t byte = 0;
    for (int32_t i = 0; i < sampleCount; ++i) {
        int32_t code;
        if (highDue) {
            byte = *codes++;
            code = byte >> 4;
        } else {
            code = byte & 15;
        }
        highDue = !highDue;
        // The index moves on here, but step keeps its old value until the sample is done: the
        // difference belongs to the step before this code.
        index = clampIndex(index + datlib::adpcmIndexTable[code]);
        // Code 7 with step 7 gives 0 + 7 + 3 + 1 = 11. The eighth is added even for code 0.
        int32_t diff = step >> 3;
        if (code & 4) diff += step;
        if (code & 2) diff += step >> 1;
        if (code & 1) diff += step >> 2;
        if (code & 8)
            predicted -= diff;
        else
            predicted += diff;
        predicted = clampSample(predicted);
        step = datlib::adpcmStepTable[index];
        samples[i] = static_cast<int16_t>(predicted);
    }
    state->predictedSample = predicted;
    state->stepIndex = index;
}

inline void encodeBlock(const int16_t *samples, uint8_t *codes, int32_t sampleCount,
                        datlib::AdpcmState *state) {
    int32_t predicted = state->predictedSample;
    int32_t index = state->stepIndex;
    int32_t step = datlib::adpcmStepTable[index];
    bool highDue = true;
    uint8_t kept = 0;
    for (int32_t i = 0; i < sampleCount; ++i) {
        int32_t diff = samples[i] - predicted;
        int32_t sign = 0;
        if (diff < 0) {
            sign = 8;
            diff = -diff;
        }
        int32_t code = 0;
        // Sums up what the decoder will add for this code. Predicting from that sum, not from the
        // true sample, keeps both sides in step.
        int32_t rebuilt = step >> 3;
        if (diff >= step) {
            code |= 4;
            diff -= step;
            rebuilt += step;
        }
        // Halving in place is fine because the step is reloaded from the table below.
        step >>= 1;
        if (diff >= step) {
            code |= 2;
            diff -= step;
            rebuilt += step;
        }
        step >>= 1;
        if (diff >= step) {
            code |= 1;
            rebuilt += step;
        }
        if (sign)
            predicted -= rebuilt;
        else
            predicted += rebuilt;
        predicted = clampSample(predicted);
        code |= sign;
        index = clampIndex(index + datlib::adpcmIndexTable[code]);
        step = datlib::adpcmStepTable[index];
        if (highDue) {
            kept = static_cast<uint8_t>(code << 4);
        } else {
            *codes++ = static_cast<uint8_t>(kept | code);
        }
        highDue = !highDue;
    }
    // After an odd count one high nibble is still held back; it goes out with a zero low nibble.
    if (!highDue) *codes = kept;
    state->predictedSample = predicted;
    state->stepIndex = index;
}

} // namespace adpcmref

#endif
