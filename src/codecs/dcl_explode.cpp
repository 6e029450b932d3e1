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
// slid out, and slack for the last token and for copies that store whole
// words past their end. Each full 4096-byte block is handed over as it
// fills, and the window slides down by one block: a 4 KiB move that costs
// less than a larger window's cache misses (11264 bytes in all).
//
// Decoding: the three prefix codes are decoded by table lookup (one lookup a
// code, built at compile time from the codes of dcl_codes.h).
// Bits sit in a 64-bit buffer. While 8 or more unread bytes are buffered the
// buffer is refilled a word at a time beside each token, which is decoded
// from the bits already there and can never run short. Near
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

namespace datlib {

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

// The bit buffer and the unconsumed bytes of the current delivery.
struct Bits {
    uint64_t bits;       // pending bits, the next one lowest
    unsigned count;      // how many of them are valid
    const uint8_t *next; // unconsumed bytes of the current delivery
    const uint8_t *end;

    void drop(unsigned n) {
        bits >>= n;
        count -= n;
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

// One prefix code through its table of 2^Width entries. Near the end of the
// input a code may be shorter than the table's width: look up what is there
// and check the code's length.
template <unsigned Width, typename Entry, std::size_t M, typename LengthOf>
bool lookupCode(Input &in, const std::array<Entry, M> &table, LengthOf lengthOf, Entry &e) {
    static_assert(M == (std::size_t{1} << Width));
    in.pull(Width);
    e = table[static_cast<std::size_t>(in.bits & (M - 1))];
    if (lengthOf(e) > in.count) return false;
    in.drop(lengthOf(e));
    return true;
}

// One token, a bit at a time where it must: pulls bytes as needed and
// reports Short when the input ends inside the token.
template <bool LiteralCode, unsigned DictBits> Token decodeToken(Input &in, Decoded &d) {
    if (!in.pull(1)) return Token::Short;
    const bool copy = (in.bits & 1) != 0;
    in.drop(1);
    if (!copy) {
        if (LiteralCode) {
            uint16_t e;
            if (!lookupCode<13>(in, kLiteralTable, entryLength, e)) return Token::Short;
            d.value = entrySymbol(e);
        } else {
            if (!in.pull(8)) return Token::Short;
            d.value = static_cast<uint32_t>(in.bits & 0xFF);
            in.drop(8);
        }
        return Token::Literal;
    }

    uint32_t l;
    if (!lookupCode<7>(in, kLengthTable, lengthCodeLength, l)) return Token::Short;
    const unsigned extra = lengthExtra(l);
    if (!in.pull(extra)) return Token::Short;
    d.value = lengthBase(l) + static_cast<uint32_t>(in.bits & ((1u << extra) - 1));
    in.drop(extra);
    if (d.value == kEndLength) return Token::End;

    uint16_t e;
    if (!lookupCode<8>(in, kDistanceTable, entryLength, e)) return Token::Short;
    const unsigned low = datlib::dcl::lowDistanceBits(d.value, DictBits);
    if (!in.pull(low)) return Token::Short;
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

// A copy's first 8 bytes as one word, whatever its distance: distances 1 to
// 7 repeat a pattern of that many bytes, built by masking the bytes before
// 'op' and multiplying by one of these; from 8 on the word is the bytes
// themselves (mask all ones, factor 1). Indexed by min(distance, 8).
// Little-endian. Stride: a multiple of the distance, at most 8, at which the
// pattern repeats.
constexpr std::array<uint64_t, 9> kPatternMask = {
    0,           0xFF, 0xFFFF, 0xFFFFFF, 0xFFFFFFFF, 0xFFFFFFFFFF, 0xFFFFFFFFFFFF, 0xFFFFFFFFFFFFFF,
    ~uint64_t{0}};
constexpr std::array<uint64_t, 9> kPatternRepeat = {0,
                                                    0x0101010101010101,
                                                    0x0001000100010001,
                                                    0x0001000001000001,
                                                    0x0000000100000001,
                                                    0x0000010000000001,
                                                    0x0001000000000001,
                                                    0x0100000000000001,
                                                    1};
constexpr std::array<uint8_t, 9> kPatternStride = {0, 8, 8, 6, 8, 5, 6, 7, 8};

// The rest of a copy that its first two words did not finish.
[[gnu::noinline]] void copyRest(uint8_t *op, uint32_t distance, uint32_t length, uint64_t pattern) {
    if (distance >= 8) {
        // Every word read lies before the word being stored.
        for (uint32_t i = 16; i < length; i += 8)
            store8(op + i, load8(op + i - distance));
        return;
    }
    // The second word was wrong for these distances: store the pattern over it.
    const unsigned stride = kPatternStride[distance];
    for (uint32_t i = stride; i < length; i += stride)
        store8(op + i, pattern);
}

// A copy's first two words, stored whatever its length: they make its
// first headBytes() bytes right. Returns the pattern word.
[[gnu::always_inline]] inline uint64_t copyHead(uint8_t *op, uint32_t distance) {
    const uint32_t k = distance < 8 ? distance : 8;
    const uint64_t pattern = (load8(op - distance) & kPatternMask[k]) * kPatternRepeat[k];
    store8(op, pattern);
    store8(op + 8, load8(op + 8 - distance)); // right from distance 8 on
    return pattern;
}
inline uint32_t headBytes(uint32_t distance) {
    return distance < 8 ? 8 : 16;
}

// Appends 'length' bytes from 'distance' back, as if byte by byte; may store
// up to 14 bytes past the end (the window's slack takes them). Copies of at
// most 16 bytes at distances from 8 on, and of at most 8 below, take no
// branch.
inline uint8_t *copyMatch(uint8_t *op, uint32_t distance, uint32_t length) {
    const uint64_t pattern = copyHead(op, distance);
    if (length > headBytes(distance)) [[unlikely]]
        copyRest(op, distance, length, pattern);
    return op + length;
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

// ---- fast path ----------------------------------------------------------------

// Mode 1 literals for the fast path: the bits the token takes (flag and
// code) in the low 6 bits, a shift count as it stands, the byte above.
constexpr std::array<uint16_t, 8192> buildLiteralTokenTable() {
    std::array<uint16_t, 8192> table{};
    for (unsigned i = 0; i < table.size(); ++i)
        table[i] = static_cast<uint16_t>((1 + entryLength(kLiteralTable[i])) |
                                         entrySymbol(kLiteralTable[i]) << 8);
    return table;
}
constexpr auto kLiteralTokenTable = buildLiteralTokenTable();

// The literal token that starts at bit 0 of 'b' (flag 0): the flag bit is
// zero, so the token's first 14 bits are twice the table index, the entry's
// offset in bytes.
inline uint16_t literalToken(uint64_t b) {
    uint16_t e;
    std::memcpy(&e, reinterpret_cast<const uint8_t *>(kLiteralTokenTable.data()) + (b & 0x3FFF), 2);
    return e;
}

// Copy tokens for the fast path, indexed by the token's first 8 bits (the
// flag included). Fields of their own, so that each is one load.
struct CopyEntry {
    uint8_t lengthBits; // flag, code and extra bits
    uint8_t extraShift; // where the extra bits start
    uint8_t extraMask;
    uint8_t unused;
    uint16_t base;      // length with the extra bits zero
    uint16_t distances; // which distance entries follow: 0 for length 2, else 256
};
template <unsigned DictBits> constexpr std::array<CopyEntry, 256> buildCopyTokenTable() {
    std::array<CopyEntry, 256> table{};
    for (unsigned i = 0; i < table.size(); ++i) {
        const uint32_t e = kLengthTable[(i >> 1) & 0x7F];
        const uint32_t base = lengthBase(e);
        const uint32_t extra = lengthExtra(e);
        const uint32_t codeEnd = 1 + lengthCodeLength(e);
        table[i] = CopyEntry{static_cast<uint8_t>(codeEnd + extra),
                             static_cast<uint8_t>(codeEnd),
                             static_cast<uint8_t>((1u << extra) - 1),
                             0,
                             static_cast<uint16_t>(base),
                             static_cast<uint16_t>(base == datlib::dcl::kMinCopy ? 0 : 256)};
    }
    return table;
}
template <unsigned DictBits> constexpr auto kCopyTokenTable = buildCopyTokenTable<DictBits>();

// Distances for the fast path: 256 entries for length-2 copies (2 low bits),
// then 256 for longer ones (DictBits low bits), each indexed by the next 8
// bits.
struct DistanceEntry {
    uint8_t bits;     // code and low part
    uint8_t codeBits; // the code alone
    uint16_t lowMask;
    uint32_t base; // distance with the low bits zero
};
template <unsigned DictBits> constexpr std::array<DistanceEntry, 512> buildDistanceTokenTable() {
    std::array<DistanceEntry, 512> table{};
    for (unsigned i = 0; i < table.size(); ++i) {
        const unsigned low = i < 256 ? 2 : DictBits;
        const uint16_t de = kDistanceTable[i & 0xFF];
        const uint32_t high = entryLength(de);
        table[i] =
            DistanceEntry{static_cast<uint8_t>(high + low), static_cast<uint8_t>(high),
                          static_cast<uint16_t>((1u << low) - 1), (entrySymbol(de) << low) + 1};
    }
    return table;
}
template <unsigned DictBits>
constexpr auto kDistanceTokenTable = buildDistanceTokenTable<DictBits>();

// Decodes tokens while the delivery holds 8 more bytes and the block has
// room. Each token is decoded from the bits already buffered (at least 26,
// enough for all but a copy's low distance bits) while the next word is
// loaded beside it, so the load stays off the chain from one token's bits to
// the next. Returns false at the end marker.
template <bool LiteralCode, unsigned DictBits>
bool fastRun(Bits &in, uint8_t *&opRef, uint8_t *const limit) {
    uint8_t *op = opRef;
    uint64_t bits = in.bits;
    unsigned count = in.count;
    const uint8_t *next = in.next;
    const uint8_t *const end = in.end;
    if (end - next < 8) return true;
    const uint8_t *const last = end - 8; // the last place a word can be loaded from
    bool more = true;
    bits |= load8(next) << count;
    next += (63 - count) >> 3;
    count |= 56;
    while (op < limit && next <= last) {
        const uint64_t b = bits; // count >= 26 valid bits
        const uint64_t full = b | load8(next) << count;
        next += (63 - count) >> 3;
        count |= 56;
        if ((b & 1) == 0) {
            // Literals come in runs: while the bits after the refill last,
            // a second one (and in mode 0 a third) needs no refill, and the
            // block's slack takes the bytes past 'limit'.
            if constexpr (LiteralCode) {
                uint16_t e = literalToken(b);
                *op++ = static_cast<uint8_t>(e >> 8);
                bits = full >> (e & 63);
                count -= e & 63;
                if ((bits & 1) == 0) { // count >= 42
                    e = literalToken(bits);
                    *op++ = static_cast<uint8_t>(e >> 8);
                    bits >>= e & 63;
                    count -= e & 63;
                }
            } else {
                *op++ = static_cast<uint8_t>(b >> 1);
                bits = full >> 9;
                count -= 9;
                if ((bits & 1) == 0) { // count >= 47
                    *op++ = static_cast<uint8_t>(bits >> 1);
                    bits >>= 9;
                    count -= 9;
                    if ((bits & 1) == 0) {
                        *op++ = static_cast<uint8_t>(bits >> 1);
                        bits >>= 9;
                        count -= 9;
                    }
                }
            }
            continue;
        }
        const CopyEntry &e = kCopyTokenTable<DictBits>[b & 0xFF];
        const uint32_t length = e.base + (static_cast<uint32_t>(b >> e.extraShift) & e.extraMask);
        const unsigned lengthBits = e.lengthBits;
        const DistanceEntry &de =
            kDistanceTokenTable<DictBits>[((b >> lengthBits) & 0xFF) | e.distances];
        const uint64_t rest = full >> lengthBits;
        const uint32_t distance =
            de.base + (static_cast<uint32_t>(rest >> de.codeBits) & de.lowMask);
        bits = rest >> de.bits;
        count -= lengthBits + de.bits;
        // The end marker's length is beyond every head: one rare branch
        // for both, the head's stores past the output do no harm.
        const uint64_t pattern = copyHead(op, distance);
        if (length > headBytes(distance)) [[unlikely]] {
            if (length == kEndLength) {
                more = false;
                break;
            }
            copyRest(op, distance, length, pattern);
        }
        op += length;
    }
    in.bits = bits;
    in.count = count;
    in.next = next;
    opRef = op;
    return more;
}

template <bool LiteralCode, unsigned DictBits> uint32_t decodeStream(Input &in, Output &out) {
    Decoded d{};
    for (;;) {
        // Fast path: enough bytes buffered that no token can run short.
        uint8_t *op = out.op;
        uint8_t *const limit = out.limit();
        if (!fastRun<LiteralCode, DictBits>(in, op, limit)) {
            out.op = op;
            return DCL_EXPLODE_OK;
        }
        out.op = op;
        if (out.op >= limit) {
            out.flushBlock();
            continue;
        }

        // Slow path: one token, applied only when 8 more bits follow it.
        in.clean();
        const Token t = decodeToken<LiteralCode, DictBits>(in, d);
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

const uint32_t dclExplodeWorkSize = kWorkSize;

uint32_t dclExplode(DclReadFn read, DclWriteFn write, void *workArea, void *param) {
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

} // namespace datlib
