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
 * adpcmDecode() decodes one stored item into a new block of unpackedSize +
 * 4008 bytes and sets *count to the PCM bytes written; the rest of the block
 * is zero. Returns null with *count 0 when the block cannot be allocated.
 */
void *adpcmDecode(const void *storedBytes, uint32_t packedSize, uint32_t unpackedSize,
                  uint32_t *count);

/* adpcmDecode() in the entry form: the block is stored through 'result' and returned. */
void *adpcmDecodeItem(uint32_t packedSize, const void *storedBytes, void **result,
                      uint32_t unpackedSize, uint32_t *count);

/*
 * adpcmEncode() encodes 'length' bytes of 16-bit PCM into a new block of
 * length / 4 + 2008 bytes and sets *count to the code bytes written. Returns
 * null with *count 0 when the block cannot be allocated.
 */
void *adpcmEncode(const void *pcm, uint32_t length, uint32_t *count);

/* adpcmEncode() in the entry form: the block is stored through 'result' and returned. */
void *adpcmEncodeItem(uint32_t length, const void *pcm, void **result, uint32_t *count);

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
