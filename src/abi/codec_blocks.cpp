// codec_blocks.cpp - the codecs in the host's forms: adpcmDecode/Encode(Item),
// lzssDecodeInto, lzssDecode(Item), bmpToDib and its paths
// ----------------------------------------------------------------------------
// Every block is sized and taken here, then filled by the buffer cores of
// src/codecs: the blocks, their sizes and their zero fill are what the host
// has always been handed.

#include "abi/codec_blocks.h"

#include "codecs/adpcm.h"
#include "codecs/bitmap.h"
#include "codecs/lzss.h"
#include "memmgr/memory.h"

#include <cstring>
#include <span>

namespace datlib {

// Per thread, so that decodes on different threads never see each other's ring.
constinit thread_local uint8_t *lzssRing = nullptr;

namespace {

constexpr uint32_t kDecodeSlack = 4008;
constexpr uint32_t kEncodeSlack = 2008;

/*
 * Decodes 'stored' into 'capacity' bytes at 'destination' and sets *written
 * to the number written. False, with nothing written, when the ring cannot
 * be had.
 */
bool decodeLzss(const void *stored, uint32_t storedLength, void *destination, uint32_t capacity,
                uint32_t *written) {
    *written = 0;
    MemBlock<uint8_t> ring = memAllocBlock<uint8_t>(kLzssRingSize);
    if (!ring) return false;
    lzssRing = ring.get();
    const uint32_t decoded = lzssDecodeWithRing(
        stored, storedLength, {static_cast<uint8_t *>(destination), capacity}, ring.get());
    ring.reset();
    lzssRing = nullptr;
    *written = decoded;
    return true;
}

std::span<const uint8_t> blockBytes(const void *block) {
    return {static_cast<const uint8_t *>(block), memSize_rel(const_cast<void *>(block))};
}

void *dibBlock(const void *fileImage, DibPath path) {
    const std::span<const uint8_t> image = blockBytes(fileImage);
    const uint32_t size = bmpDibSizeOf(image, path);
    if (size == 0) return nullptr;
    MemBlock<uint8_t> dib = memAllocBlock<uint8_t>(size);
    if (!dib || !bmpWriteDib(image, path, {dib.get(), size})) return nullptr;
    return dib.release();
}

} // namespace

void *adpcmDecode(const void *storedBytes, uint32_t packedSize, uint32_t unpackedSize,
                  uint32_t *count) {
    *count = 0;
    if (unpackedSize > UINT32_MAX - kDecodeSlack) return nullptr;
    const uint32_t blockSize = unpackedSize + kDecodeSlack;
    auto *block = static_cast<uint8_t *>(memAlloc(blockSize));
    if (block == nullptr) return nullptr;
    adpcmDecodeChunks(storedBytes, packedSize, {block, unpackedSize}, count);
    std::memset(block + *count, 0, blockSize - *count);
    return block;
}

void *adpcmDecodeItem(uint32_t packedSize, const void *storedBytes, void **result,
                      uint32_t unpackedSize, uint32_t *count) {
    *result = adpcmDecode(storedBytes, packedSize, unpackedSize, count);
    return *result;
}

void *adpcmEncode(const void *pcm, uint32_t length, uint32_t *count) {
    *count = 0;
    const uint32_t blockSize = length / 4 + kEncodeSlack;
    auto *block = static_cast<uint8_t *>(memAlloc(blockSize));
    if (block == nullptr) return nullptr;
    adpcmEncodeChunks(pcm, length, {block, blockSize}, count);
    return block;
}

void *adpcmEncodeItem(uint32_t length, const void *pcm, void **result, uint32_t *count) {
    *result = adpcmEncode(pcm, length, count);
    return *result;
}

void *lzssDecodeInto(const void *storedBytes, void *destination, uint32_t storedLength,
                     int32_t *count) {
    const uint32_t capacity = *count > 0 ? static_cast<uint32_t>(*count) : 0;
    uint32_t written;
    decodeLzss(storedBytes, storedLength, destination, capacity, &written);
    *count = static_cast<int32_t>(written); // never above the capacity
    return destination;
}

void *lzssDecode(const void *storedBytes, uint32_t storedLength, uint32_t *size) {
    MemBlock<> block = memAllocBlock(*size);
    uint32_t decoded = 0;
    const bool done = block && decodeLzss(storedBytes, storedLength, block.get(), *size, &decoded);
    *size = decoded;
    return done ? block.release() : nullptr;
}

void *lzssDecodeItem(uint32_t storedLength, const void *storedBytes, void **result,
                     uint32_t *size) {
    *result = lzssDecode(storedBytes, storedLength, size);
    return *result;
}

void *bmpToDib(const void *fileImage) {
    return dibBlock(fileImage, DibPath::Any);
}

void *bmpToDibGeneral(const void *fileImage) {
    return dibBlock(fileImage, DibPath::General);
}

void *bmpToDib8Bit(const void *fileImage) {
    return dibBlock(fileImage, DibPath::EightBit);
}

uint32_t bmpDibSize(const void *fileImage) {
    return bmpDibSizeOf(blockBytes(fileImage), DibPath::Any);
}

} // namespace datlib
