// dcl_explode.cpp - the DCL explode engine: "PKZP" streams back to bytes
// ----------------------------------------------------------------------------
// A stream is two header bytes (literal mode, dictionary code) and a bit
// stream taken from the least significant bit of each byte up. Tokens are a
// flag bit, then a literal (8 raw bits, or a code of the fixed literal code in
// mode 1) or a copy (length code with extra bits, distance code with low
// bits). Length 519 is the end marker.
//
// Work area: the 2048-byte input buffer the read callback fills, then the
// output window: 4096 bytes of history (zeros at the start, so that copies
// reaching before the first output byte read zeros), the output not yet
// slid out, and slack for the last token and for copies that store 8 bytes at
// a time past their end. Each full 4096-byte block is handed over as it
// fills, and the window slides down by one block: a 4 KiB move that costs
// less than a larger window's cache misses (11264 bytes in all).
//
// Decoding: the three prefix codes are decoded by table lookup (one lookup a
// code, built at compile time from the codes of dcl_codes.h).
// Bits sit in a 64-bit buffer. While 8 or more unread bytes are buffered the
// buffer is refilled a word at a time and a token can never run short. Near
// the end of a delivery the slow path takes one byte at a time, asks the read
// callback for more only when the delivery is used up, and applies a token
// only when 8 more bits of input follow it (the end marker needs none): that
// is the rule that decides how much output a cut stream still hands over.

#include "codecs/dcl.h"
#include "codecs/dcl_codes.h"

#include <array>
#include <bit>
#include <cstddef>
#include <cstring>

// Words are loaded and stored whole: the first stream byte must land lowest.
static_assert(std::endian::native == std::endian::little, "little-endian hosts only");

namespace {

constexpr uint32_t kReadSize = 2048; // bytes asked of the read callback
constexpr uint32_t kBlock = 4096;    // bytes handed to the write callback at a time
constexpr uint32_t kHistory = 4096;  // the largest distance a stream can name
constexpr uint32_t kSpan = kBlock;   // output kept in the window before it slides
constexpr uint32_t kSlack = 1024;    // a 518-byte copy past the limit and its overrun
constexpr uint32_t kEndLength = datlib::dcl::kEndMarkerLength;
constexpr unsigned kMaxTokenBits = 1 + 7 + 8 + 8 + 6; // flag, length code and extra, distance
static_assert(kMaxTokenBits <= 56, "one refill holds a whole token");

constexpr uint32_t kInOffset = 0;
constexpr uint32_t kWindowOffset = kInOffset + kReadSize;
constexpr uint32_t kWindowSize = kHistory + kSpan + kSlack;
constexpr uint32_t kWorkSize = kWindowOffset + kWindowSize;
static_assert(kSlack >= 518 + 16, "a copy past the flush limit and the stores beyond its end");
static_assert(kWorkSize == 11264);

// ---- code tables --------------------------------------------------------------

using datlib::dcl::Code;

// Table entry: symbol in the low byte, code length above it.
constexpr uint16_t entry(unsigned symbol, unsigned length) {
    return static_cast<uint16_t>(symbol | length << 8);
}
constexpr unsigned entrySymbol(uint16_t e) {
    return e & 0xFFu;
}
constexpr unsigned entryLength(uint16_t e) {
    return e >> 8;
}

// A lookup table indexed by the next W stream bits (first bit lowest): each
// code's slots are every W-bit value that begins with its stream pattern.
template <unsigned W, std::size_t N>
constexpr std::array<uint16_t, (1u << W)> buildTable(const std::array<Code, N> &codes) {
    std::array<uint16_t, (1u << W)> table{};
    for (unsigned symbol = 0; symbol < N; ++symbol) {
        const Code c = codes[symbol];
        for (unsigned fill = c.bits; fill < (1u << W); fill += 1u << c.length)
            table[fill] = entry(symbol, c.length);
    }
    return table;
}

constexpr auto kLiteralTable = buildTable<13>(datlib::dcl::kLiteralCodes);
constexpr auto kLengthCodeTable = buildTable<7>(datlib::dcl::kLengthCodes);
constexpr auto kDistanceTable = buildTable<8>(datlib::dcl::kDistanceCodes);

// The length code with what its symbol stands for, in one lookup: base
// length in bits 0-9, extra bits in 10-13, code length from bit 16.
constexpr uint32_t lengthBase(uint32_t e) {
    return e & 0x3FFu;
}
constexpr unsigned lengthExtra(uint32_t e) {
    return (e >> 10) & 0xFu;
}
constexpr unsigned lengthCodeLength(uint32_t e) {
    return e >> 16;
}

constexpr std::array<uint32_t, 128> buildLengthTable() {
    std::array<uint32_t, 128> table{};
    for (unsigned i = 0; i < 128; ++i) {
        const unsigned symbol = entrySymbol(kLengthCodeTable[i]);
        table[i] = datlib::dcl::kLengthBase[symbol] | datlib::dcl::kLengthExtraBits[symbol] << 10 |
                   entryLength(kLengthCodeTable[i]) << 16;
    }
    return table;
}
constexpr auto kLengthTable = buildLengthTable();

// The three codes are complete: no table slot may be left empty.
template <std::size_t M> constexpr bool complete(const std::array<uint16_t, M> &table) {
    for (uint16_t e : table)
        if (entryLength(e) == 0) return false;
    return true;
}
static_assert(complete(kLiteralTable) && complete(kLengthCodeTable) && complete(kDistanceTable));
static_assert(entrySymbol(kLiteralTable[0x0F]) == 0x20 && entryLength(kLiteralTable[0x0F]) == 4,
              "space is 1111 in stream order");

// ---- bit input ----------------------------------------------------------------

// The bit buffer and the unconsumed bytes of the current delivery. The fast
// path works on a local copy, so that it stays in registers.
struct Bits {
    uint64_t bits;       // pending bits, the next one lowest
    unsigned count;      // how many of them are valid
    const uint8_t *next; // unconsumed bytes of the current delivery
    const uint8_t *end;

    void drop(unsigned n) {
        bits >>= n;
        count -= n;
    }

    bool fastReady() const { return end - next >= 8; }

    // At least 56 valid bits, a word at a time; needs fastReady(). Bits above
    // 'count' are copies of the bytes at 'next', so the next refill may OR
    // them in again.
    void refill() {
        uint64_t word;
        std::memcpy(&word, next, 8);
        bits |= word << count;
        next += (63 - count) >> 3;
        count |= 56;
    }

    // Leaves the word path: from here on bits above 'count' are zero.
    void clean() { bits &= (uint64_t{1} << count) - 1; }
};

// Bits and where more input comes from: the slow path.
struct Input : Bits {
    bool ended; // the read callback has returned 0
    uint8_t *buffer;
    DclReadFn read;
    void *param;

    uint32_t deliver() {
        uint32_t asked = kReadSize;
        uint32_t n = read(reinterpret_cast<char *>(buffer), &asked, param);
        return n < kReadSize ? n : kReadSize; // never trust more than the buffer
    }

    bool fetchByte() {
        if (next == end) {
            if (ended) return false;
            const uint32_t n = deliver();
            if (n == 0) {
                ended = true;
                return false;
            }
            next = buffer;
            end = buffer + n;
        }
        bits |= uint64_t{*next++} << count;
        count += 8;
        return true;
    }

    // Makes 'n' bits valid, or as many as the input still has (false then).
    bool pull(unsigned n) {
        while (count < n)
            if (!fetchByte()) return false;
        return true;
    }
};

enum class Token { Literal, Copy, End, Short };

struct Decoded {
    uint32_t value; // the literal byte, or the copy length
    uint32_t distance;
};

// Safe: makes n bits valid if the input has them. Fast: they always are.
template <bool Safe, typename Reader>
[[gnu::always_inline]] inline bool needBits(Reader &in, unsigned n) {
    if constexpr (Safe) return in.pull(n);
    static_cast<void>(in);
    static_cast<void>(n);
    return true;
}

// One prefix code through its table of 2^Width entries.
template <bool Safe, unsigned Width, typename Reader, typename Entry, std::size_t M,
          typename LengthOf>
[[gnu::always_inline]] inline bool lookupCode(Reader &in, const std::array<Entry, M> &table,
                                              LengthOf lengthOf, Entry &e) {
    static_assert(M == (std::size_t{1} << Width));
    if constexpr (Safe) in.pull(Width);
    e = table[static_cast<std::size_t>(in.bits & (M - 1))];
    if (Safe && lengthOf(e) > in.count) return false;
    in.drop(lengthOf(e));
    return true;
}

// The fast path's copy tokens: the length code's entry also carries the bits
// that the code and its extra bits take together and the count of low
// distance bits, so the bit buffer moves once for the length and once for
// the distance. Base in bits 0-9, code length in 10-12, extra bits in
// 13-16, code and extra in 17-21, low distance bits from bit 22.
template <unsigned DictBits> constexpr std::array<uint32_t, 128> buildCopyTable() {
    std::array<uint32_t, 128> table{};
    for (unsigned i = 0; i < 128; ++i) {
        const uint32_t e = kLengthTable[i];
        const uint32_t base = lengthBase(e);
        const uint32_t low = datlib::dcl::lowDistanceBits(base, DictBits);
        table[i] = base | lengthCodeLength(e) << 10 | lengthExtra(e) << 13 |
                   (lengthCodeLength(e) + lengthExtra(e)) << 17 | low << 22;
    }
    return table;
}
template <unsigned DictBits> constexpr auto kCopyTable = buildCopyTable<DictBits>();

template <unsigned DictBits, typename Reader>
[[gnu::always_inline]] inline Token decodeCopy(Reader &in, Decoded &d) {
    const uint32_t e = kCopyTable<DictBits>[in.bits & 0x7F];
    const unsigned extra = (e >> 13) & 0xFu;
    d.value =
        (e & 0x3FFu) + static_cast<uint32_t>((in.bits >> ((e >> 10) & 7u)) & ((1u << extra) - 1));
    in.drop((e >> 17) & 0x1Fu);
    if (d.value == kEndLength) return Token::End;
    const uint16_t de = kDistanceTable[in.bits & 0xFF];
    const unsigned low = e >> 22;
    const unsigned high = entryLength(de);
    d.distance =
        (entrySymbol(de) << low) + static_cast<uint32_t>((in.bits >> high) & ((1u << low) - 1)) + 1;
    in.drop(high + low);
    return Token::Copy;
}

// One token. Fast: the caller has refilled, so all 30 bits a token can take
// are valid. Safe: pulls bytes as needed and reports Short when the input
// ends inside the token. A prefix code near the end may be shorter than the
// table's width, so Safe looks up what is there and checks the code's length.
template <bool Safe, bool LiteralCode, unsigned DictBits, typename Reader>
[[gnu::always_inline]] inline Token decodeToken(Reader &in, Decoded &d) {
    if (!needBits<Safe>(in, 1)) return Token::Short;
    const bool copy = (in.bits & 1) != 0;
    in.drop(1);
    if (!copy) {
        if (LiteralCode) {
            uint16_t e;
            if (!lookupCode<Safe, 13, Reader>(in, kLiteralTable, entryLength, e))
                return Token::Short;
            d.value = entrySymbol(e);
        } else {
            if (!needBits<Safe>(in, 8)) return Token::Short;
            d.value = static_cast<uint32_t>(in.bits & 0xFF);
            in.drop(8);
        }
        return Token::Literal;
    }

    if constexpr (!Safe) return decodeCopy<DictBits>(in, d);

    uint32_t l;
    if (!lookupCode<Safe, 7, Reader>(in, kLengthTable, lengthCodeLength, l)) return Token::Short;
    const unsigned extra = lengthExtra(l);
    if (!needBits<Safe>(in, extra)) return Token::Short;
    d.value = lengthBase(l) + static_cast<uint32_t>(in.bits & ((1u << extra) - 1));
    in.drop(extra);
    if (d.value == kEndLength) return Token::End;

    uint16_t e;
    if (!lookupCode<Safe, 8, Reader>(in, kDistanceTable, entryLength, e)) return Token::Short;
    const unsigned low = datlib::dcl::lowDistanceBits(d.value, DictBits);
    if (!needBits<Safe>(in, low)) return Token::Short;
    d.distance = (entrySymbol(e) << low) + static_cast<uint32_t>(in.bits & ((1u << low) - 1)) + 1;
    in.drop(low);
    return Token::Copy;
}

// ---- output -------------------------------------------------------------------

inline uint64_t load8(const uint8_t *src) {
    uint64_t v;
    std::memcpy(&v, src, 8);
    return v;
}
inline void store8(uint8_t *dst, uint64_t v) {
    std::memcpy(dst, &v, 8);
}

// Short distances (1 to 7) repeat a pattern of that many bytes: it is built
// in a register by multiplying the pattern by one of these, and stored at a
// stride that is a multiple of the distance and at most 8. Little-endian.
constexpr std::array<uint64_t, 8> kPatternMask = {
    0, 0xFF, 0xFFFF, 0xFFFFFF, 0xFFFFFFFF, 0xFFFFFFFFFF, 0xFFFFFFFFFFFF, 0xFFFFFFFFFFFFFF};
constexpr std::array<uint64_t, 8> kPatternRepeat = {0,
                                                    0x0101010101010101,
                                                    0x0001000100010001,
                                                    0x0001000001000001,
                                                    0x0000000100000001,
                                                    0x0000010000000001,
                                                    0x0001000000000001,
                                                    0x0100000000000001};
constexpr std::array<uint8_t, 8> kPatternStride = {0, 8, 8, 6, 8, 5, 6, 7};

// Appends 'length' bytes from 'distance' back, as if byte by byte; may store
// up to 15 bytes past the end (the window's slack takes them).
[[gnu::always_inline]] inline uint8_t *copyMatch(uint8_t *op, uint32_t distance, uint32_t length) {
    uint8_t *const stop = op + length;
    const uint8_t *src = op - distance;
    if (distance >= 8) {
        // Sixteen bytes whatever the length, most copies are shorter. With a
        // distance below 16 the second load reads bytes the first store made.
        store8(op, load8(src));
        store8(op + 8, load8(src + 8));
        for (op += 16, src += 16; op < stop; op += 8, src += 8)
            store8(op, load8(src));
    } else if (length <= distance) {
        store8(op, load8(src)); // the bytes past 'length' are overwritten later
    } else {
        // Only the 'distance' bytes before op are read into the pattern.
        const uint64_t pattern = (load8(src) & kPatternMask[distance]) * kPatternRepeat[distance];
        const unsigned stride = kPatternStride[distance];
        do {
            store8(op, pattern);
            op += stride;
        } while (op < stop);
    }
    return stop;
}

struct Output {
    uint8_t *window;
    uint8_t *op;    // next byte to write
    uint8_t *flush; // first byte not yet handed over
    DclWriteFn write;
    void *param;

    uint8_t *limit() const { return flush + kBlock; }

    void hand(uint32_t n) {
        uint32_t count = n;
        write(reinterpret_cast<char *>(flush), &count, param);
        flush += n;
    }

    // Hands over the full block and, every kSpan bytes, slides the window so
    // that the last kHistory bytes stay behind the write position.
    void flushBlock() {
        hand(kBlock);
        if (flush == window + kHistory + kSpan) {
            uint8_t *keep = flush - kHistory;
            const std::size_t n = static_cast<std::size_t>(op - keep);
            std::memmove(window, keep, n);
            op = window + n;
            flush = window + kHistory;
        }
    }
};

template <bool LiteralCode, unsigned DictBits> uint32_t decodeStream(Input &in, Output &out) {
    Decoded d{};
    for (;;) {
        // Fast path: enough bytes buffered that no token can run short.
        uint8_t *op = out.op;
        uint8_t *const limit = out.limit();
        Bits bits = in;
        // A refill before every token: it costs less than a branch on the
        // bits left, which the predictor cannot learn.
        while (op < limit && bits.fastReady()) {
            bits.refill(); // at least 56 bits: a whole token
            const Token t = decodeToken<false, LiteralCode, DictBits>(bits, d);
            if (t == Token::Literal) {
                *op++ = static_cast<uint8_t>(d.value);
            } else if (t == Token::Copy) {
                op = copyMatch(op, d.distance, d.value);
            } else {
                out.op = op;
                return DCL_EXPLODE_OK;
            }
        }
        static_cast<Bits &>(in) = bits;
        out.op = op;
        if (out.op >= limit) {
            out.flushBlock();
            continue;
        }

        // Slow path: one token, applied only when 8 more bits follow it.
        in.clean();
        const Token t = decodeToken<true, LiteralCode, DictBits>(in, d);
        if (t == Token::End) return DCL_EXPLODE_OK;
        if (t == Token::Short || !in.pull(8)) return DCL_EXPLODE_ABORT;
        if (t == Token::Literal)
            *out.op++ = static_cast<uint8_t>(d.value);
        else
            out.op = copyMatch(out.op, d.distance, d.value);
    }
}

template <bool LiteralCode> uint32_t decodeStream(Input &in, Output &out, unsigned dictCode) {
    if (dictCode == 4) return decodeStream<LiteralCode, 4>(in, out);
    if (dictCode == 5) return decodeStream<LiteralCode, 5>(in, out);
    return decodeStream<LiteralCode, 6>(in, out);
}

} // namespace

extern "C" const uint32_t dclExplodeWorkSize = kWorkSize;

extern "C" uint32_t dclExplode(DclReadFn read, DclWriteFn write, void *workArea, void *param) {
    auto *work = static_cast<uint8_t *>(workArea);
    Input in{};
    in.buffer = work + kInOffset;
    in.read = read;
    in.param = param;

    const uint32_t first = in.deliver();
    if (first <= 4) return DCL_EXPLODE_BAD_DATA;
    const uint8_t mode = in.buffer[0];
    const uint8_t dictCode = in.buffer[1];
    if (dictCode < 4 || dictCode > 6) return DCL_EXPLODE_BAD_DICT;
    if (mode > 1) return DCL_EXPLODE_BAD_MODE;
    in.next = in.buffer + 2;
    in.end = in.buffer + first;

    Output out{};
    out.window = work + kWindowOffset;
    std::memset(out.window, 0, kHistory);
    out.op = out.window + kHistory;
    out.flush = out.op;
    out.write = write;
    out.param = param;

    const uint32_t result =
        mode == 1 ? decodeStream<true>(in, out, dictCode) : decodeStream<false>(in, out, dictCode);
    out.hand(static_cast<uint32_t>(out.op - out.flush));
    return result;
}
