/*
 * lzss_encoder.h - an LZSS encoder for the tests, the benchmarks and the
 * archive tool, and a plain reference decoder to check the library's against
 * ----------------------------------------------------------------------------
 * The streams are those of codecs/lzss.h: a flag byte per eight tokens (bit 0
 * first, 1 = literal), two-byte references of 2 to 17 bytes into a 4096-byte
 * ring whose write position starts at 1, and the end marker 00 00.
 * Not part of the library.
 */
#ifndef DATLIB_TESTS_SUPPORT_LZSS_ENCODER_H
#define DATLIB_TESTS_SUPPORT_LZSS_ENCODER_H

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace datlib::tools {

/* Builds a stream token by token, flag bytes included. */
class LzssStreamWriter {
  public:
    void literal(uint8_t byte);
    /* A reference to ring position 'ringPos' (0 to 4095) of 2 to 17 bytes. */
    void reference(uint32_t ringPos, std::size_t length);
    /* Appends the end marker and hands the stream over. */
    std::vector<uint8_t> finish();

  private:
    void flagBit(bool isLiteral);

    std::vector<uint8_t> out_;
    std::size_t flagAt_ = 0;
    unsigned bitsUsed_ = 8;
};

/*
 * lzssEncode() compresses 'input' into a complete stream, end marker
 * included. Greedy matching over hash chains; references reach back at most
 * 4095 bytes and never into ring bytes that the input has not written.
 */
std::vector<uint8_t> lzssEncode(std::span<const uint8_t> input);

/*
 * lzssDecodeReference() decodes 'stored' into 'out' one byte at a time,
 * straight from the stream format, with a limit check before every byte that
 * it reads or writes and a ring that starts at zero. Stops at the end marker,
 * at the end of 'stored' (a half reference is dropped) or when 'out' is full
 * (a reference writes what fits). Returns the number of bytes written.
 */
std::size_t lzssDecodeReference(std::span<const uint8_t> stored, std::span<uint8_t> out);

} // namespace datlib::tools

#endif
