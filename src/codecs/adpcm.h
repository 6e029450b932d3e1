/*
 * adpcm.h - the ADPCM sound codec ("ADPC" items)
 * ----------------------------------------------------------------------------
 * IMA ADPCM arithmetic, 4 bits per sample, high nibble first, no header; the
 * predictor starts at zero for every item and the last 16 stored bytes of an
 * item are not decoded. The drivers work in fixed chunks through scratch
 * areas of the calling thread, so encodes and decodes on different threads
 * may run at the same time.
 */
#ifndef DATLIB_CODECS_ADPCM_H
#define DATLIB_CODECS_ADPCM_H

#ifndef DATLIB_INTERNAL
#error "internal header: not for library users"
#endif

#include <cstdint>
#include <span>

namespace datlib {

typedef struct AdpcmState {
    int32_t predictedSample; /* -32768..32767: the last reconstructed sample */
    int32_t stepIndex;       /* 0..88: position in adpcmStepTable */
} AdpcmState;

extern const int32_t adpcmIndexTable[16];
extern const int32_t adpcmStepTable[89];

/* Decodes 'sampleCount' codes (high nibble first) into samples, updating 'state'. */
void adpcmDecodeBlock(const uint8_t *codes, int16_t *samples, int32_t sampleCount,
                      AdpcmState *state);

/* Encodes 'sampleCount' samples into ceil(sampleCount / 2) code bytes, updating 'state'. */
void adpcmEncodeBlock(const int16_t *samples, uint8_t *codes, int32_t sampleCount,
                      AdpcmState *state);

/*
 * adpcmDecodeChunks() decodes one stored item of 'packedSize' bytes into
 * 'out', at most out.size() bytes, and sets *written to the PCM bytes written;
 * bytes of 'out' past them are left as they were. The coder starts from zero.
 */
void adpcmDecodeChunks(const void *storedBytes, uint32_t packedSize, std::span<uint8_t> out,
                       uint32_t *written);

/*
 * adpcmEncodeChunks() encodes 'length' bytes of 16-bit PCM into length / 4
 * code bytes at the start of 'out' and sets *written to them. False, with
 * nothing touched and *written 0, when 'out' is shorter than that.
 */
bool adpcmEncodeChunks(const void *pcm, uint32_t length, std::span<uint8_t> out, uint32_t *written);

/*
 * The coder's state and scratch areas, one set per thread, shared by the
 * decoder and the encoder: one chunk of code bytes and one of PCM (4000 bytes).
 * Declared here for the tests; nothing outside the codec uses them.
 */
extern constinit thread_local AdpcmState adpcmState;
extern constinit thread_local uint8_t adpcmCodeBuffer[1000];
extern constinit thread_local int16_t adpcmSampleBuffer[2000];

} // namespace datlib

#endif
