/*
 * dcl.h - the DCL implode/explode engine and its adapters ("PKZP" items)
 * ----------------------------------------------------------------------------
 * The engine pulls input through a read callback, pushes output through a
 * write callback and keeps all its state in a work area that the caller
 * supplies. The adapters turn one buffer into one new block.
 */
#ifndef DATLIB_CODECS_DCL_H
#define DATLIB_CODECS_DCL_H

#ifndef DATLIB_INTERNAL
#error "internal header: not for library users"
#endif

#include <cstdint>

namespace datlib {

/* Fills 'buffer' with up to *size bytes; returns the number delivered, 0 at the end. */
typedef uint32_t (*DclReadFn)(char *buffer, uint32_t *size, void *param);
/* Takes *size bytes of output from 'buffer'. */
typedef void (*DclWriteFn)(char *buffer, uint32_t *size, void *param);

/* Explode results. */
enum {
    DCL_EXPLODE_OK = 0,       /* decoded up to the end marker */
    DCL_EXPLODE_BAD_DICT = 1, /* dictionary code not 4, 5 or 6 */
    DCL_EXPLODE_BAD_MODE = 2, /* literal mode not 0 or 1 */
    DCL_EXPLODE_BAD_DATA = 3, /* first read gave 4 bytes or fewer */
    DCL_EXPLODE_ABORT = 4     /* input ran out before the end marker */
};

/* Implode results. */
enum { DCL_IMPLODE_OK = 0, DCL_IMPLODE_BAD_DICT = 1, DCL_IMPLODE_BAD_MODE = 2 };

/* Implode effort: the adapter's level, and the archive tool's smaller output. */
enum { DCL_EFFORT_NORMAL = 0, DCL_EFFORT_BEST = 1 };

/*
 * dclExplode() expands one stream. 'workArea' must hold dclExplodeWorkSize
 * bytes, uninitialised. Checks in the order bad data, dictionary, mode.
 * Never reads or writes outside the work area and the callback buffers.
 */
uint32_t dclExplode(DclReadFn read, DclWriteFn write, void *workArea, void *param);

/*
 * dclImplode() compresses everything 'read' delivers. 'workArea' must hold
 * dclImplodeWorkSize bytes. *literalMode is 0 or 1, *dictSize 1024, 2048 or
 * 4096; neither is changed.
 */
uint32_t dclImplode(DclReadFn read, DclWriteFn write, void *workArea, void *param,
                    uint32_t *literalMode, uint32_t *dictSize);

/* dclImplode() at a chosen effort; DCL_EFFORT_NORMAL is dclImplode() itself. */
uint32_t dclImplodeEx(DclReadFn read, DclWriteFn write, void *workArea, void *param,
                      uint32_t *literalMode, uint32_t *dictSize, int32_t effort);

extern const uint32_t dclExplodeWorkSize;
extern const uint32_t dclImplodeWorkSize;

/* The record that dclExplodeItem() shares with its callbacks. */
typedef struct DclExplodeIo {
    uint8_t *dst;       /* next free byte of the output block */
    uint32_t srcLeft;   /* stored bytes not yet handed over */
    const uint8_t *src; /* next stored byte */
    uint32_t written;   /* bytes the engine handed over so far */
    uint8_t *dstEnd;    /* end of the output block: the write callback stops there */
} DclExplodeIo;

/* The record that dclCompressBuffer() shares with its callbacks. */
typedef struct DclCompressIo {
    const uint8_t *src;
    uint32_t srcLeft;
    uint8_t *dst;
    uint32_t written;
    uint8_t *dstEnd;
} DclCompressIo;

uint32_t dclExplodeRead(char *buffer, uint32_t *size, void *param);
void dclExplodeWrite(char *buffer, uint32_t *size, void *param);
uint32_t dclCompressRead(char *buffer, uint32_t *size, void *param);
void dclCompressWrite(char *buffer, uint32_t *size, void *param);

/*
 * dclExplodeItem() expands a stored "PKZP" item into a new block of
 * unpackedSize + 32 bytes (stored through 'result'), showing a message box
 * for expansion trouble. Bytes behind the output are zero. Returns 0 with the
 * block, or 1 when the work area or block cannot be allocated (no message;
 * *result untouched when the work area failed, null when the block failed).
 */
int32_t dclExplodeItem(const void *storedBytes, void **result, uint32_t packedSize,
                       uint32_t unpackedSize);

/*
 * dclExplodeMessage() gives the text and caption of the box that
 * dclExplodeItem() shows for an expansion that ended with 'code' after
 * handing over 'written' bytes of 'unpackedSize', or null (no box).
 */
const char *dclExplodeMessage(uint32_t code, uint32_t written, uint32_t unpackedSize,
                              const char **caption);

/*
 * dclCompressBuffer() implodes 'inputSize' bytes (literal mode 0, dictionary
 * by size) into a new block large enough for any input's stream. Returns 0
 * with the block in *result and the stream's length in *compressedSize, or 1
 * on allocation failure ("Allocation Error 3." box when the work area fails).
 */
int32_t dclCompressBuffer(const void *input, void **result, uint32_t *compressedSize,
                          uint32_t inputSize);

} // namespace datlib

#include <cstddef>
#include <span>
#include <vector>

namespace datlib {

/*
 * A parallel implode: the input is cut into segments at multiples of
 * kDclSegmentGrain, dclImplodeSegment() parses each of them (on any thread,
 * each with a work area of its own), and dclWriteSegments() writes the
 * stream from their tokens in order. The bytes are those that dclImplodeEx()
 * writes for the whole input, wherever the cuts fall.
 */
inline constexpr std::size_t kDclSegmentGrain = 4096;

/* A literal mode for dclImplodeSegment(): the tokens of both, from one search. */
inline constexpr uint32_t kDclBothModes = 2;

/*
 * A segment's tokens in each literal mode. Each is 'length | value << 10',
 * the value being a copy's distance or a literal's byte.
 */
struct DclTokens {
    std::vector<uint32_t> mode[2];
};

/*
 * Appends to tokens.mode[m] the tokens of input[from, to) in literal mode m
 * ('literalMode', or both for kDclBothModes): 'from' a multiple of
 * kDclSegmentGrain, 'to' one too or the input's end. The other parameters
 * must be valid; throws std::bad_alloc.
 */
void dclImplodeSegment(std::span<const uint8_t> input, std::size_t from, std::size_t to,
                       uint32_t literalMode, uint32_t dictSize, int32_t effort, void *workArea,
                       DclTokens &tokens);

/* Writes the stream of the segments' tokens in 'literalMode' through 'write', as dclImplodeEx(). */
void dclWriteSegments(std::span<const DclTokens> segments, uint32_t literalMode, uint32_t dictSize,
                      DclWriteFn write, void *param, void *workArea);

/*
 * dclExplodeInto() expands 'stored' into 'out' without any message: bytes
 * beyond 'out' are dropped but counted in *written. The work area is the
 * calling thread's own. Returns the engine's result code.
 */
uint32_t dclExplodeInto(std::span<const uint8_t> stored, std::span<uint8_t> out, uint32_t *written);

} // namespace datlib

#endif
