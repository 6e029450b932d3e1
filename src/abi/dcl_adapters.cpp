// dcl_adapters.cpp - whole-buffer forms of the DCL engine and their callbacks
// ----------------------------------------------------------------------------
// Each adapter allocates the engine's work area, then its output block, runs
// the engine over a record that its two callbacks share, and releases the
// work area before it returns. The write callbacks never store past the
// output block but count every byte handed over, so a stream that expands
// too far shows as a size mismatch rather than an overrun.
//
// Two guarantees beyond the plain copy-in/copy-out: the explode block holds
// no byte that nothing wrote (the bytes behind the output are zeroed, also
// after a failed or short expansion), and the compress block is large enough
// for the whole stream of any input, so the compressed size is the stream's
// true length and the stream always expands back to the input.

#include "codecs/dcl.h"
#include "memmgr/memory.h"
#include "platform/msgbox.h"
#include "platform/thread_scratch.h"

#include <cstring>
#include <memory>

namespace datlib {

namespace {

// Output blocks beyond this do not fit a 32-bit size.
constexpr uint64_t kMaxBlock = 0xFFFFFFFFu;
constexpr uint32_t kExplodeSlack = 32;

template <typename Io> uint32_t readInto(Io &io, char *buffer, uint32_t wanted) {
    if (io.srcLeft == 0) return 0;
    const uint32_t n = io.srcLeft < wanted ? io.srcLeft : wanted;
    std::memcpy(buffer, io.src, n);
    io.src += n;
    io.srcLeft -= n;
    return n;
}

template <typename Io> void writeFrom(Io &io, const char *buffer, uint32_t count) {
    const auto room = static_cast<std::size_t>(io.dstEnd - io.dst);
    const std::size_t n = count < room ? count : room;
    if (n != 0) std::memcpy(io.dst, buffer, n);
    io.dst += n;
    io.written += count;
}

// The block dclCompressBuffer() needs: twice the input, or a mode-0 stream
// of literals only when that is longer (2 header bytes, 9 bits a literal, the
// 16-bit end marker, padded to a byte). No mode-0 copy costs more bits than
// the literals it replaces, so no stream is longer than that.
uint64_t compressBlockSize(uint32_t inputSize) {
    const uint64_t twice = 2 * uint64_t{inputSize};
    const uint64_t worst = 2 + (9 * uint64_t{inputSize} + 16 + 7) / 8;
    return twice > worst ? twice : worst;
}

// The host's own buffer compressor picks by these thresholds, and its callers get the same
// streams as before; the writer and the C++ API use dcl::defaultDictionary() instead.
uint32_t dictionaryFor(uint32_t inputSize) {
    if (inputSize < 2048) return 1024;
    if (inputSize < 4096) return 2048;
    return 4096;
}

void reportExplode(uint32_t code, uint32_t written, uint32_t unpackedSize) {
    const char *caption = nullptr;
    if (const char *text = dclExplodeMessage(code, written, unpackedSize, &caption))
        datlib::platMessageBox(text, caption, datlib::kMbOk);
}

} // namespace

const char *dclExplodeMessage(uint32_t code, uint32_t written, uint32_t unpackedSize,
                              const char **caption) {
    *caption = "Uh-Oh!";
    switch (code) {
    case DCL_EXPLODE_OK:
        *caption = "Oops";
        return written != unpackedSize ? "Explode size mismatch" : nullptr;
    case DCL_EXPLODE_BAD_DICT:
        return "Explode invalid Dictionary size";
    case DCL_EXPLODE_BAD_MODE:
        return "Explode invalid Mode";
    case DCL_EXPLODE_BAD_DATA:
        return "Explode bad data";
    default:
        return "Explode abort";
    }
}

uint32_t dclExplodeRead(char *buffer, uint32_t *size, void *param) {
    return readInto(*static_cast<DclExplodeIo *>(param), buffer, *size);
}

void dclExplodeWrite(char *buffer, uint32_t *size, void *param) {
    writeFrom(*static_cast<DclExplodeIo *>(param), buffer, *size);
}

uint32_t dclCompressRead(char *buffer, uint32_t *size, void *param) {
    return readInto(*static_cast<DclCompressIo *>(param), buffer, *size);
}

void dclCompressWrite(char *buffer, uint32_t *size, void *param) {
    writeFrom(*static_cast<DclCompressIo *>(param), buffer, *size);
}

int32_t dclExplodeItem(const void *storedBytes, void **result, uint32_t packedSize,
                       uint32_t unpackedSize) {
    datlib::MemBlock<> work = datlib::memAllocBlock(dclExplodeWorkSize);
    if (!work) return 1;

    // A size that wraps would make a block smaller than the output it claims.
    const uint64_t blockSize = uint64_t{unpackedSize} + kExplodeSlack;
    auto *block = blockSize > kMaxBlock
                      ? nullptr
                      : static_cast<uint8_t *>(datlib::memAlloc(static_cast<uint32_t>(blockSize)));
    *result = block;
    if (block == nullptr) return 1;

    DclExplodeIo io{};
    io.dst = block;
    io.srcLeft = packedSize;
    io.src = static_cast<const uint8_t *>(storedBytes);
    io.dstEnd = block + blockSize;

    const uint32_t code = dclExplode(dclExplodeRead, dclExplodeWrite, work.get(), &io);
    std::memset(io.dst, 0, static_cast<std::size_t>(io.dstEnd - io.dst));
    reportExplode(code, io.written, unpackedSize);
    return 0;
}

int32_t dclCompressBuffer(const void *input, void **result, uint32_t *compressedSize,
                          uint32_t inputSize) {
    datlib::MemBlock<> work = datlib::memAllocBlock(dclImplodeWorkSize);
    if (!work) {
        datlib::platMessageBox("Allocation Error 3.", "Error",
                               datlib::kMbOk | datlib::kMbIconWarning);
        return 1;
    }

    // Twice a huge input does not fit 32 bits: refused like a failed allocation.
    const uint64_t blockSize = compressBlockSize(inputSize);
    auto *block = blockSize > kMaxBlock
                      ? nullptr
                      : static_cast<uint8_t *>(datlib::memAlloc(static_cast<uint32_t>(blockSize)));
    *result = block;
    if (block == nullptr) return 1;

    DclCompressIo io{};
    io.src = static_cast<const uint8_t *>(input);
    io.srcLeft = inputSize;
    io.dst = block;
    io.dstEnd = block + blockSize;

    uint32_t dictSize = dictionaryFor(inputSize);
    uint32_t literalMode = 0;
    dclImplode(dclCompressRead, dclCompressWrite, work.get(), &io, &literalMode, &dictSize);
    *compressedSize = io.written;
    return 0;
}

uint32_t dclExplodeInto(std::span<const uint8_t> stored, std::span<uint8_t> out,
                        uint32_t *written) {
    // One work area per thread: the engine keeps no state in it between calls.
    std::vector<uint8_t> &work = platThreadScratch(ScratchSlot::ExplodeWork);
    if (work.size() < dclExplodeWorkSize) work.resize(dclExplodeWorkSize);
    DclExplodeIo io{};
    io.dst = out.data();
    io.dstEnd = out.data() + out.size();
    io.src = stored.data();
    io.srcLeft = static_cast<uint32_t>(stored.size());
    const uint32_t code = dclExplode(dclExplodeRead, dclExplodeWrite, work.data(), &io);
    *written = io.written;
    return code;
}

} // namespace datlib
