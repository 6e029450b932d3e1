// bmp_to_dib_fuzzer.cpp - the BMP conversion takes any file image without
// reading past its block, and every DIB it makes holds what its header says
// ----------------------------------------------------------------------------
// Input: the file image itself, copied into a memory-manager block of exactly
// its size (the conversion asks memSize_rel for it).
//
// 1. bmpToDib(): null unless the image starts with "BM" and its bitmap header
//    is 40 or 12 bytes. A 40-byte header with a bit count of 8 gives the
//    image behind its file header, byte for byte.
// 2. Any other DIB is 40 + table + bits bytes: the header (biSize 40; the
//    40-byte header as stored, or the core header's fields widened), the
//    colour table that its bit count and colour count call for (12 mask
//    bytes at 16 and 32 bits, none at 24, else 4 a colour, in 16 bits) and
//    the image's bytes from bfOffBits to bfSize. A 40-byte header's table is
//    the image's bytes behind it; a core header's 3-byte entries are widened
//    with a zero byte.
// 3. bmpToDibGeneral() and bmpToDib8Bit() on the same image: whatever they
//    return is a whole block that can be freed; the general one holds to 2.
// 4. Every DIB holds what its own header implies: the header, the colour
//    table and the bits (whole rows, or biSizeImage bytes when compressed).
// 5. With the DIB's allocation failing, each returns null; the input block
//    is never changed, and no block but it stays allocated.

#include "abi/codec_blocks.h"
#include "fuzz_memory.h"
#include "fuzz_support.h"
#include "memmgr/memory.h"

#include <cstring>
#include <vector>

using datlib::bmpToDib;
using datlib::bmpToDib8Bit;
using datlib::bmpToDibGeneral;

namespace {

using Bytes = std::vector<uint8_t>;

using fuzzsup::le32;

Bytes blockBytes(const void *block) {
    const auto *p = static_cast<const uint8_t *>(block);
    return Bytes(p, p + memSize_rel(const_cast<void *>(block)));
}

uint32_t headerSizeOf(const Bytes &file) {
    return file.size() >= 18 ? le32(file.data() + 14) : 0;
}

bool isEightBitInfo(const Bytes &file) {
    return headerSizeOf(file) == 40 && file.size() >= 30 && fuzzsup::le16(file.data() + 28) == 8;
}

/* The table size that a DIB header asks for. */
uint32_t tableBytesOf(const uint8_t *header) {
    const uint32_t bitCount = fuzzsup::le16(header + 14);
    const uint32_t clrUsed = le32(header + 32);
    const auto colours = uint16_t(clrUsed != 0 ? clrUsed : uint32_t{1} << (bitCount % 32));
    if (bitCount == 16 || bitCount == 32) return 12;
    if (bitCount == 24) return 0;
    return uint16_t(4u * colours);
}

/* Step 2 for a DIB of the general path. */
void checkGeneral(const Bytes &file, const Bytes &dib) {
    const uint32_t headerSize = headerSizeOf(file);
    FUZZ_CHECK(headerSize == 40 || headerSize == 12);
    FUZZ_CHECK(dib.size() >= 40 && le32(dib.data()) == 40);
    const uint32_t table = tableBytesOf(dib.data());
    const uint32_t bfSize = le32(file.data() + 2);
    const uint32_t bfOffBits = le32(file.data() + 10);
    FUZZ_CHECK(bfOffBits <= bfSize && bfSize <= file.size());
    FUZZ_CHECK(dib.size() == 40 + table + (bfSize - bfOffBits));
    FUZZ_CHECK(bfSize == bfOffBits || std::memcmp(dib.data() + 40 + table, file.data() + bfOffBits,
                                                  bfSize - bfOffBits) == 0);
    if (headerSize == 40) {
        FUZZ_CHECK(std::memcmp(dib.data(), file.data() + 14, 40) == 0);
        FUZZ_CHECK(table == 0 || std::memcmp(dib.data() + 40, file.data() + 54, table) == 0);
        return;
    }
    // A core header: width, height, planes and bit count widened, the rest zero.
    for (uint32_t field = 0; field < 4; ++field) {
        const uint8_t *core = file.data() + 18 + 2 * field;
        const uint8_t *info = dib.data() + 4 + (field < 2 ? 4 * field : 8 + 2 * (field - 2));
        FUZZ_CHECK(fuzzsup::le16(info) == fuzzsup::le16(core));
        if (field < 2) FUZZ_CHECK(fuzzsup::le16(info + 2) == 0);
    }
    for (uint32_t i = 16; i < 40; ++i)
        FUZZ_CHECK(dib[i] == 0);
    const uint32_t bitCount = fuzzsup::le16(file.data() + 24);
    const uint32_t colours = uint16_t(uint32_t{1} << (bitCount % 32));
    FUZZ_CHECK(4 * colours <= table);
    for (uint32_t i = 0; i < table / 4; ++i) {
        const uint8_t *entry = dib.data() + 40 + 4 * i;
        if (i < colours)
            FUZZ_CHECK(std::memcmp(entry, file.data() + 26 + 3 * i, 3) == 0 && entry[3] == 0);
        else
            FUZZ_CHECK(entry[0] == 0 && entry[1] == 0 && entry[2] == 0 && entry[3] == 0);
    }
}

/* Runs 'convert', checks what it returns, and that it fails cleanly without memory. */
template <typename Convert, typename Check>
void runConversion(const void *block, Convert convert, Check check) {
    void *dib = convert(block);
    if (dib != nullptr) {
        const Bytes bytes = blockBytes(dib);
        FUZZ_CHECK(fuzzsup::dibHoldsWhatItsHeaderImplies(bytes.data(), bytes.size()));
        check(bytes);
        memFree_rel(dib);
    }
    FUZZ_CHECK(fuzzmem::live() == 1);
    fuzzmem::failAt(1);
    void *starved = convert(block);
    FUZZ_CHECK(starved == nullptr);
    fuzzmem::failAt(0);
    FUZZ_CHECK(fuzzmem::live() == 1);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const Bytes file(data, data + size);
    void *block = memAlloc_rel(static_cast<uint32_t>(size), datlib::kMemFlags);
    FUZZ_CHECK(block != nullptr);
    if (size != 0) std::memcpy(block, data, size);

    const bool bmp = size >= 2 && data[0] == 'B' && data[1] == 'M';
    runConversion(block, bmpToDib, [&](const Bytes &dib) {
        FUZZ_CHECK(bmp);
        if (isEightBitInfo(file))
            FUZZ_CHECK(dib == Bytes(file.begin() + 14, file.end()));
        else
            checkGeneral(file, dib);
    });
    runConversion(block, bmpToDibGeneral, [&](const Bytes &dib) { checkGeneral(file, dib); });
    runConversion(block, bmpToDib8Bit, [&](const Bytes &dib) {
        FUZZ_CHECK(headerSizeOf(file) == 40 && dib == Bytes(file.begin() + 14, file.end()));
    });

    FUZZ_CHECK(blockBytes(block) == file);
    memFree_rel(block);
    FUZZ_CHECK(fuzzmem::live() == 0);
    return 0;
}
