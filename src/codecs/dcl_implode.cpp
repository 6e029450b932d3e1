// dcl_implode.cpp - the DCL compression engine: dclImplode, dclImplodeEx
// ----------------------------------------------------------------------------
// Input is read in 4096-byte chunks into a linear window that keeps the last
// 4096 bytes already coded (the largest dictionary) in front of the bytes not
// yet coded; when the window is full its tail slides to the front. Matches are
// found through hash chains over 3-byte prefixes: 'head' gives the latest
// position of a hash, 'prev' (a ring of 4096) the one before it. Positions in
// both are absolute stream positions modulo 2^32, so nothing needs rebasing
// when the window slides; a candidate is used only when its distance is within
// the dictionary and the bytes there really match, which keeps the output
// correct even for streams past 4 GiB, when stale entries alias. Length-2
// copies, only allowed within 256 bytes, come from a separate table holding
// the low 16 bits of the latest position of each byte pair: one lookup gives
// the nearest pair, and a stale or never written entry can only point at
// bytes that differ (an equal pair there would have replaced it).
//
// Every choice is priced in the format's exact bits (dcl_codes.h). Blocks of
// up to 4096 bytes are parsed by dynamic programming over the bit cost of
// every literal and every (length, nearest distance) copy that a bounded
// chain search offers, and the cheapest path is emitted. Copies do not cross
// block ends. Wherever no priced copy reaches past a byte, every path runs
// through it, so the path up to it is emitted there; from such a byte on,
// literals whose pair has no earlier copy within reach (nothing to search
// for) go straight out, as in photos and sound, where most bytes are such.
// The two efforts differ in how much they search:
// - Normal effort walks short chains, and takes a copy of a few bytes as
//   found: the bytes it covers are not searched, except the one after its
//   start while it is short (a longer copy there is the lazy match of a
//   greedy coder) and its last one (a copy that reaches further). Text is
//   full of such copies; searching every byte inside them took 20-40% of the
//   time for 0.3-0.7% of the output.
// - Best effort walks deep chains and searches every byte except inside
//   copies of the greatest length.
//
// All state lives in the caller's work area; every part of it is set before
// it is read, so its prior contents never matter. Output bytes are collected
// in the work area and handed over in blocks of 2048, then the rest.

#include "codecs/dcl.h"
#include "codecs/dcl_codes.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>
#include <new>
#include <span>
#include <vector>

namespace datlib {

namespace {

using namespace datlib::dcl;

constexpr uint32_t kMaxDict = 4096;
constexpr uint32_t kReadChunk = 4096;
constexpr uint32_t kOutBlock = 2048;
constexpr uint32_t kWindowSize = 5 * kReadChunk;
// More heads would waste fewer probes, but the depth limits were chosen with
// these: with 14 bits a few streams come out a byte longer.
constexpr uint32_t kHashBits = 12;
constexpr uint32_t kHashSize = 1u << kHashBits;
constexpr uint32_t kPairCount = 1u << 16;
constexpr uint32_t kRingMask = kMaxDict - 1;
constexpr uint32_t kBlock = 4096; // bytes parsed at once
// Bytes beyond a block that are read before it is parsed: every position of
// the block then has the three bytes that the hash takes, so which positions
// enter the match tables depends on the input alone, never on how the reads
// fell. That is what lets a segment be parsed apart from the ones before it.
constexpr uint32_t kLookahead = 2;

constexpr uint32_t kMaxFrontier = 8; // distance codes take 2, 4, 5, 6, 7 or 8 bits

// Absolute position of the first window byte. Table entries start at 0, far
// enough from it that no fresh entry looks like a near candidate.
constexpr uint32_t kFirstBase = 0x18000;

// Bit costs and stream values, built once at compile time.
struct CopyCode {
    uint16_t bits;  // flag, length code and extra bits, first bit in bit 0
    uint8_t length; // bits in 'bits'
};

constexpr std::array<CopyCode, kEndMarkerLength + 1> makeCopyCodes() {
    std::array<CopyCode, kEndMarkerLength + 1> t{};
    for (uint32_t len = kMinCopy; len <= kEndMarkerLength; ++len) {
        const uint32_t sym = lengthSymbol(len);
        const Code c = kLengthCodes[sym];
        const uint32_t extra = len - kLengthBase[sym];
        const uint32_t bits = 1u | (uint32_t{c.bits} << 1) | (extra << (1 + c.length));
        t[len] = CopyCode{static_cast<uint16_t>(bits),
                          static_cast<uint8_t>(1 + c.length + kLengthExtraBits[sym])};
    }
    return t;
}
constexpr auto kCopyCodes = makeCopyCodes();

// A copy length's share of a parse arrival: its bits in the price, itself
// in the token.
constexpr std::array<uint64_t, kMaxCopy + 1> makeLengthOffers() {
    std::array<uint64_t, kMaxCopy + 1> t{};
    for (uint32_t len = kMinCopy; len <= kMaxCopy; ++len)
        t[len] = (uint64_t{kCopyCodes[len].length} << 32) | len;
    return t;
}
constexpr auto kLengthOffer = makeLengthOffers();

// A literal's flag and code, by literal mode and byte.
constexpr std::array<std::array<CopyCode, 256>, 2> makeLiteralOut() {
    std::array<std::array<CopyCode, 256>, 2> t{};
    for (uint32_t b = 0; b < 256; ++b) {
        t[0][b] = CopyCode{static_cast<uint16_t>(b << 1), 9};
        const Code c = kLiteralCodes[b];
        t[1][b] = CopyCode{static_cast<uint16_t>(c.bits << 1), static_cast<uint8_t>(1 + c.length)};
    }
    return t;
}
constexpr auto kLiteralOut = makeLiteralOut();

struct State {
    DclReadFn read;
    DclWriteFn write;
    void *param;
    uint32_t mode;
    uint32_t dictBits; // 4, 5 or 6
    uint32_t dictSize;

    // Window: buf[0..end) holds input, buf[pos] is the next byte to code,
    // positions below 'inserted' are in the match tables.
    uint32_t base; // absolute position of buf[0]
    uint32_t pos;
    uint32_t end;
    uint32_t inserted;
    uint32_t runStart; // first byte of the run of equal bytes holding buf[inserted - 1]
    uint32_t eof;

    uint64_t bitBuf;
    uint32_t bitCount;
    uint32_t outLen;

    // Literal prices in bits, flag included: of the stream's mode, and of
    // mode 1 for a second parse of the same search.
    uint8_t litCost[2][256];

    uint8_t out[kOutBlock + 16];  // room for BitWriter::put() storing 8 bytes past the end
    uint8_t buf[kWindowSize + 8]; // slack for loads of a few bytes at the end
    uint32_t head[kHashSize];
    uint32_t prev[kMaxDict];
    uint16_t lastPair[kPairCount]; // low bits of absolute positions, by byte pair

    // The parse: for each block offset, the price of reaching it (high 32
    // bits) and the token that gets there at that price (low bits), so that
    // one unsigned comparison keeps the cheaper of two arrivals. A second
    // parse, at the other literal prices, may share the search.
    uint64_t node[2][kBlock + 1];
};

// A token in a parse node: its length (1: literal), then its distance.
constexpr uint32_t kLengthBits = 10;
constexpr uint32_t kLengthMask = (1u << kLengthBits) - 1;
constexpr uint32_t kTokenMask = (1u << (kLengthBits + 13)) - 1;
static_assert(kMaxCopy <= kLengthMask && (kMaxDict << kLengthBits) <= kTokenMask);

inline uint64_t arrival(uint32_t price, uint32_t len, uint32_t dist) {
    return (uint64_t{price} << 32) | len | (dist << kLengthBits);
}

struct Candidate {
    uint32_t len;
    uint32_t dist;
    uint32_t bits; // of the distance
};

// ---- output -------------------------------------------------------------

void flushBlock(State &s) {
    uint32_t size = kOutBlock;
    s.write(reinterpret_cast<char *>(s.out), &size, s.param);
    s.outLen -= kOutBlock;
    std::memmove(s.out, s.out + kOutBlock, s.outLen);
}

// Hands over the full output block when a token has filled it. Returns the
// bytes left in front.
uint32_t flushFull(State &s, uint32_t outLen) {
    s.outLen = outLen;
    flushBlock(s);
    return s.outLen;
}

// Writes tokens with the bit buffer in registers: bytes stored into the
// output block could be the state's own fields as far as the compiler knows,
// so a writer working on them would reload them after every token. The state
// has them back when the writer goes.
class BitWriter {
  public:
    explicit BitWriter(State &s)
        : s_(s), buf_(s.bitBuf), count_(s.bitCount), len_(s.outLen),
          literals_(kLiteralOut[s.mode].data()), dictBits_(s.dictBits) {}
    ~BitWriter() {
        s_.bitBuf = buf_;
        s_.bitCount = count_;
        s_.outLen = len_;
    }
    BitWriter(const BitWriter &) = delete;
    BitWriter &operator=(const BitWriter &) = delete;

    // Appends 'count' (at most 32) bits of 'bits', bit 0 first. The whole
    // bit buffer is stored every time and only its complete bytes are kept:
    // no branch on how many bytes a token fills.
    void put(uint32_t bits, uint32_t count) {
        const uint64_t buf = buf_ | (uint64_t{bits} << count_);
        const uint32_t total = count_ + count;
        std::memcpy(s_.out + len_, &buf, sizeof buf);
        len_ += total >> 3;
        buf_ = buf >> (total & ~7u);
        count_ = total & 7;
        if (len_ >= kOutBlock) len_ = flushFull(s_, len_);
    }

    void literal(uint8_t byte) { put(literals_[byte].bits, literals_[byte].length); }

    void copy(uint32_t len, uint32_t dist) {
        const CopyCode lc = kCopyCodes[len];
        const uint32_t low = lowDistanceBits(len, dictBits_);
        const uint32_t d = dist - 1;
        const Code hc = kDistanceCodes[d >> low];
        const uint32_t distance = uint32_t{hc.bits} | ((d & ((1u << low) - 1)) << hc.length);
        put(lc.bits | (distance << lc.length), lc.length + hc.length + low);
    }

    // A parse token: 'len | dist << kLengthBits', a literal being length 1.
    void token(uint32_t t, uint8_t byte) {
        const uint32_t len = t & kLengthMask;
        if (len == 1)
            literal(byte);
        else
            copy(len, t >> kLengthBits);
    }

    // Pads the last byte with zero bits and leaves it in the block.
    void finish() {
        if (count_ > 0) {
            s_.out[len_++] = static_cast<uint8_t>(buf_);
            buf_ = 0;
            count_ = 0;
            if (len_ >= kOutBlock) len_ = flushFull(s_, len_);
        }
    }

  private:
    State &s_;
    uint64_t buf_;
    uint32_t count_;
    uint32_t len_;
    const CopyCode *literals_;
    uint32_t dictBits_;
};

void finishStream(State &s) {
    {
        BitWriter w(s);
        const CopyCode end = kCopyCodes[kEndMarkerLength];
        w.put(end.bits, end.length);
        w.finish();
    }
    if (s.outLen > 0) {
        uint32_t size = s.outLen;
        s.write(reinterpret_cast<char *>(s.out), &size, s.param);
    }
}

// ---- costs --------------------------------------------------------------

inline uint32_t distanceBits(const State &s, uint32_t len, uint32_t dist) {
    const uint32_t low = lowDistanceBits(len, s.dictBits);
    return kDistanceCodes[(dist - 1) >> low].length + low;
}

inline uint32_t copyCost(const State &s, uint32_t len, uint32_t dist) {
    return kCopyCodes[len].length + distanceBits(s, len, dist);
}

// ---- input window ---------------------------------------------------------

void readChunk(State &s) {
    uint32_t got = 0;
    while (got < kReadChunk) {
        uint32_t want = kReadChunk - got;
        const uint32_t n = s.read(reinterpret_cast<char *>(s.buf + s.end + got), &want, s.param);
        if (n == 0) {
            s.eof = 1;
            break;
        }
        got += std::min(n, kReadChunk - got);
    }
    s.end += got;
}

// Moves the window so that only the last kMaxDict coded bytes stay before pos.
void slide(State &s) {
    if (s.pos <= kMaxDict) return;
    const uint32_t shift = s.pos - kMaxDict;
    std::memmove(s.buf, s.buf + shift, s.end - shift);
    s.base += shift;
    s.pos -= shift;
    s.end -= shift;
    s.inserted = std::max(s.inserted, shift) - shift;
    s.runStart = std::max(s.runStart, shift) - shift;
}

// Reads until 'want' uncoded bytes are in the window or the input has ended.
void fill(State &s, uint32_t want) {
    while (!s.eof && s.end - s.pos < want) {
        if (s.end + kReadChunk > kWindowSize) slide(s);
        readChunk(s);
    }
}

// ---- match tables ---------------------------------------------------------

inline uint32_t load32(const uint8_t *p) {
    if constexpr (std::endian::native != std::endian::little)
        return p[0] | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

inline uint32_t hash3(const uint8_t *p) {
    return ((load32(p) & 0xFFFFFFu) * 0x9E3779B1u) >> (32 - kHashBits);
}

inline uint32_t pairAt(const uint8_t *p) {
    return p[0] | (uint32_t{p[1]} << 8);
}

inline void insertAt(State &s, uint32_t i) {
    const uint8_t *p = s.buf + i;
    const uint32_t abs = s.base + i;
    if (i + 3 <= s.end) {
        const uint32_t h = hash3(p);
        s.prev[abs & kRingMask] = s.head[h];
        s.head[h] = abs;
    }
    if (i + 2 <= s.end) s.lastPair[pairAt(p)] = static_cast<uint16_t>(abs);
    if (i == 0 || p[0] != p[-1]) s.runStart = i;
}

inline void insertUpTo(State &s, uint32_t target) {
    for (; s.inserted < target; ++s.inserted)
        insertAt(s, s.inserted);
}

inline uint32_t matchLength(const uint8_t *a, const uint8_t *b, uint32_t limit) {
    uint32_t n = 0;
    if constexpr (std::endian::native == std::endian::little) {
        while (n + 8 <= limit) {
            uint64_t x;
            uint64_t y;
            std::memcpy(&x, a + n, 8);
            std::memcpy(&y, b + n, 8);
            if (x != y) return n + (static_cast<uint32_t>(std::countr_zero(x ^ y)) >> 3);
            n += 8;
        }
    }
    while (n < limit && a[n] == b[n])
        ++n;
    return n;
}

// Largest distance usable at window index i: the dictionary, and never
// beyond the bytes already coded (the window keeps them all up to 4096).
inline uint32_t maxDistance(const State &s, uint32_t i) {
    return std::min(s.dictSize, i);
}

// Distance of the nearest earlier copy of the byte pair at window index i
// within reach, 0 when there is none. A copy of any length starts with one,
// so none is nearer, and without one there is nothing to search for.
inline uint32_t nearestPair(const State &s, uint32_t i) {
    const uint8_t *p = s.buf + i;
    const uint32_t pair = pairAt(p);
    const uint32_t d = (s.base + i - s.lastPair[pair]) & 0xFFFFu;
    if (d - 1 >= maxDistance(s, i) || pairAt(p - d) != pair) return 0;
    return d;
}

// How far a chain walk goes: at most 'depth' candidates, at most 'goodDepth'
// more once a match of 'good' bytes is found, none once one of 'nice' bytes is.
struct Search {
    uint32_t depth;
    uint32_t good;
    uint32_t goodDepth;
    uint32_t nice;
};

// Walks the chain of window index i and reports each candidate longer than
// all nearer ones, nearest first, to 'take' (which returns false to stop).
template <typename Take>
void walkChain(const State &s, uint32_t i, uint32_t avail, const Search &search, Take take) {
    if (avail < 3) return;
    const uint8_t *p = s.buf + i;
    const uint32_t abs = s.base + i;
    const uint32_t maxDist = maxDistance(s, i);
    // Inside a run the chain next visits every earlier byte of the run, and
    // each matches no further than the byte just before: a match at distance
    // 1 goes on from the run's first byte at once.
    const uint32_t runLength = i - s.runStart;
    const uint32_t runJump = runLength > 1 ? std::min(runLength, maxDist) : 1;
    uint16_t head2;
    std::memcpy(&head2, p, 2);
    uint32_t cand = s.head[hash3(p)];
    uint32_t longest = 2;
    for (uint32_t depth = search.depth; depth > 0; --depth) {
        const uint32_t d = abs - cand;
        if (d - 1 >= maxDist) break;
        const uint8_t *c = p - d;
        uint16_t c2;
        std::memcpy(&c2, c, 2);
        if (c[longest] == p[longest] && c2 == head2) {
            const uint32_t len = matchLength(c, p, avail);
            if (len > longest) {
                longest = len;
                if (!take(len, d) || len == avail || len >= search.nice) break;
                if (len >= search.good) depth = std::min(depth, search.goodDepth);
            }
            if (d == 1) cand = abs - runJump;
        }
        cand = s.prev[cand & kRingMask];
    }
}

// How hard the parse looks. 'whole': a copy this long is taken as found and
// the bytes it covers are not searched, except its last 'tail' bytes (where
// a copy reaching further may begin) and, while it is shorter than
// 'leadBelow', the first 'lead' bytes after its start (where a longer one
// may).
struct Effort {
    Search search;
    uint32_t whole;
    uint32_t lead;
    uint32_t leadBelow;
    uint32_t tail;
};

// Normal effort by dictionary (1024, 2048, 4096 bytes): a small window holds
// fewer candidates, and coarse copies gain from a deeper look.
constexpr Effort kNormal[3] = {
    {{12, 8, 3, 16}, 4, 1, 8, 1},
    {{16, 8, 4, 24}, 5, 1, 12, 1},
    {{16, 16, 8, 32}, 7, 1, 32, 1},
};
constexpr Effort kBest{{1024, 32, 32, kMaxCopy}, kMaxCopy, 0, 0, 0};

// ---- parsing -------------------------------------------------------------

inline void relax(State &s, uint32_t m, uint32_t to, uint32_t cost, uint32_t len, uint32_t dist) {
    s.node[m][to] = std::min(s.node[m][to], arrival(cost, len, dist));
}

// Prices every token that starts at block offset k, in each of the 'Parses'
// parses, first opening the nodes it reaches beyond 'reach' (the farthest
// node priced so far). Returns a copy long enough to be taken without
// searching the bytes it covers, else length 0.
template <uint32_t Parses>
Candidate priceFrom(State &s, const Effort &effort, const uint32_t *here, uint32_t k, uint32_t n,
                    uint32_t &reach) {
    const uint32_t i = s.pos + k;
    const uint32_t avail = std::min(kMaxCopy, n - k);
    if (avail < 2) return Candidate{0, 0, 0};

    // The nearest distance for each length. A farther candidate whose
    // distance codes in as many bits replaces the nearer one: it prices every
    // shorter length the same and offers more.
    const uint32_t nearest = nearestPair(s, i);
    if (nearest == 0) return Candidate{0, 0, 0};
    Candidate found[kMaxFrontier];
    uint32_t count = 0;
    walkChain(s, i, avail, effort.search, [&](uint32_t len, uint32_t d) {
        const uint32_t bits = distanceBits(s, len, d);
        if (count > 0 && (found[count - 1].bits == bits || count == kMaxFrontier))
            found[count - 1] = Candidate{len, d, bits};
        else
            found[count++] = Candidate{len, d, bits};
        return true;
    });

    const uint32_t pairDist = nearest <= kMaxPairDistance ? nearest : 0;
    const uint32_t far = k + (count > 0 ? found[count - 1].len : pairDist != 0 ? 2 : 0);
    reach = std::max(reach, far);
    for (uint32_t m = 0; m < Parses; ++m) {
        if (pairDist != 0) relax(s, m, k + 2, here[m] + copyCost(s, 2, pairDist), 2, pairDist);
        uint32_t len = kMinCopy;
        for (uint32_t c = 0; c < count; ++c) {
            // One addition makes each length's arrival (kLengthOffer).
            const uint64_t withDistance = arrival(here[m] + found[c].bits, 0, found[c].dist);
            uint64_t *to = s.node[m] + k;
            for (++len; len <= found[c].len; ++len)
                to[len] = std::min(to[len], withDistance + kLengthOffer[len]);
            len = found[c].len;
        }
    }
    if (count > 0 && found[count - 1].len >= effort.whole) return found[count - 1];
    return Candidate{0, 0, 0};
}

// Prices the rest of a copy taken whole ('len' bytes at 'dist' from block
// offset k), so that the parse may still cut it. Its end is priced already.
template <uint32_t Parses>
void priceRest(State &s, const uint32_t *here, uint32_t k, uint32_t len, uint32_t dist) {
    if (len > kMinCopy || (len == kMinCopy && dist <= kMaxPairDistance))
        for (uint32_t m = 0; m < Parses; ++m)
            relax(s, m, k + len, here[m] + copyCost(s, len, dist), len, dist);
}

// Prices the bytes from block offset k to 'end' inside a copy taken whole
// (up to 'stop', at 'dist'), where nothing is searched and each byte may
// only end the copy or go on by a literal. Every rest of the copy is longer
// than a pair, so its distance costs the same bits each time; the cheapest
// arrival at 'stop' stays in a register. Returns 'end'.
template <uint32_t Parses>
uint32_t priceAlong(State &s, uint32_t k, uint32_t end, uint32_t stop, uint32_t dist,
                    uint32_t *here) {
    const uint32_t distBits = distanceBits(s, kMinCopy + 1, dist);
    uint64_t atStop[Parses];
    for (uint32_t m = 0; m < Parses; ++m)
        atStop[m] = s.node[m][stop];
    for (; k < end; ++k) {
        const uint8_t byte = s.buf[s.pos + k];
        for (uint32_t m = 0; m < Parses; ++m) {
            atStop[m] =
                std::min(atStop[m], arrival(here[m] + distBits, 0, dist) + kLengthOffer[stop - k]);
            const uint64_t at =
                std::min(s.node[m][k + 1], arrival(here[m] + s.litCost[m][byte], 1, 0));
            s.node[m][k + 1] = at;
            here[m] = static_cast<uint32_t>(at >> 32);
        }
    }
    for (uint32_t m = 0; m < Parses; ++m)
        s.node[m][stop] = atStop[m];
    return end;
}

// Hands 'emit' the cheapest path of each parse from block offset 'from' to
// 'to', where every path meets: the arrival links are turned into forward
// links for emit.path(parse, from, to) to follow.
template <uint32_t Parses, typename Emit>
void emitPath(State &s, uint32_t from, uint32_t to, Emit &emit) {
    for (uint32_t m = 0; m < Parses; ++m) {
        uint64_t *node = s.node[m];
        uint32_t token = static_cast<uint32_t>(node[to]) & kTokenMask;
        for (uint32_t k = to; k > from;) {
            const uint32_t start = k - (token & kLengthMask);
            const uint32_t next = static_cast<uint32_t>(node[start]) & kTokenMask;
            node[start] = token;
            k = start;
            token = next;
        }
        emit.path(m, from, to);
    }
}

// Codes the literals from block offset k on while every path passes
// through them and nothing is offered: no earlier copy of a byte's pair is
// within reach. Each byte enters the match tables at once. Returns the offset of
// the first byte that needs the full look, or one too close to the block's
// end for it.
template <uint32_t Parses, typename Emit>
uint32_t literalRun(State &s, uint32_t k, uint32_t n, uint32_t *here, Emit &emit) {
    const uint32_t first = k;
    for (; k + 3 <= n; ++k) {
        const uint32_t i = s.pos + k;
        const uint8_t *p = s.buf + i;
        const uint32_t abs = s.base + i;
        const uint32_t h = hash3(p);
        const uint32_t cand = s.head[h];
        if (nearestPair(s, i) != 0) break;
        s.prev[abs & kRingMask] = cand;
        s.head[h] = abs;
        s.lastPair[pairAt(p)] = static_cast<uint16_t>(abs);
        if (i == 0 || p[0] != p[-1]) s.runStart = i;
        s.inserted = i + 1;
        for (uint32_t m = 0; m < Parses; ++m)
            here[m] += s.litCost[m][p[0]];
    }
    emit.literals(first, k);
    return k;
}

// Parses the block at pos and hands its tokens to 'emit' in order. Where no
// priced arrival reaches past an offset, every path passes through it: the
// path up to it is emitted at once, and the literals that follow while no
// copy is offered go out directly, never through the nodes. Returns the
// block's length.
template <uint32_t Parses, typename Emit>
uint32_t parseBlock(State &s, const Effort &effort, Emit &emit) {
    const uint32_t n = std::min(kBlock, s.end - s.pos);
    for (uint32_t m = 0; m < Parses; ++m)
        std::fill(s.node[m] + 1, s.node[m] + n + 1, UINT64_MAX);
    // The copy taken whole that covers offset k, if any, spans start..stop.
    Candidate whole{0, 0, 0};
    uint32_t start = 0;
    uint32_t stop = 0;
    uint32_t reach = 0;   // the farthest offset any arrival is priced for
    uint32_t settled = 0; // tokens before it are emitted
    // The price of offset k in each parse. Every token into k starts before
    // it, so it is final when k is reached and the literal from k carries it
    // on in a register, not through the store and reload of node[].
    uint32_t here[Parses] = {};
    for (uint32_t k = 0; k < n; ++k) {
        if (reach <= k) {
            if (settled < k) emitPath<Parses>(s, settled, k, emit);
            insertUpTo(s, s.pos + k);
            k = literalRun<Parses>(s, k, n, here, emit);
            settled = k;
            if (k == n) break;
        }
        if (k < stop) {
            const uint32_t lead = stop - start < effort.leadBelow ? effort.lead : 0;
            const uint32_t end = stop - std::max(effort.tail, kMinCopy);
            if (k - start > lead && k < end)
                k = priceAlong<Parses>(s, k, end, stop, whole.dist, here);
        }
        const bool along = [&] {
            if (k >= stop) return false;
            // A long copy is seldom bettered by the next byte's (and in a
            // run would be taken over at every byte).
            const uint32_t lead = stop - start < effort.leadBelow ? effort.lead : 0;
            return k - start > lead && stop - k > effort.tail;
        }();
        if (along) {
            priceRest<Parses>(s, here, k, stop - k, whole.dist);
        } else {
            insertUpTo(s, s.pos + k);
            const Candidate next = priceFrom<Parses>(s, effort, here, k, n, reach);
            if (k + next.len > stop) {
                whole = next;
                start = k;
                stop = k + next.len;
            } else if (k < stop) {
                priceRest<Parses>(s, here, k, stop - k, whole.dist);
            }
        }
        const uint8_t byte = s.buf[s.pos + k];
        if (reach <= k) {
            // Nothing else arrives at k + 1: the literal is the path.
            for (uint32_t m = 0; m < Parses; ++m)
                here[m] += s.litCost[m][byte];
            emit.literals(k, k + 1);
            settled = k + 1;
            continue;
        }
        for (uint32_t m = 0; m < Parses; ++m) {
            const uint64_t at =
                std::min(s.node[m][k + 1], arrival(here[m] + s.litCost[m][byte], 1, 0));
            s.node[m][k + 1] = at;
            here[m] = static_cast<uint32_t>(at >> 32);
        }
    }
    if (settled < n) emitPath<Parses>(s, settled, n, emit);
    return n;
}

// Parses block after block until 'limit' bytes are coded or the input ends,
// handing the tokens to 'emit' in order while their block is at pos:
// emit.literals(from, to) for literals that every parse takes, emit.path(
// parse, from, to) for a parse's path in node[] as forward links.
template <uint32_t Parses, typename Emit>
void parseBlocks(State &s, const Effort &effort, uint64_t limit, Emit &emit) {
    for (uint64_t coded = 0; coded < limit;) {
        fill(s, kBlock + kLookahead);
        if (s.pos >= s.end) return;
        const uint32_t n = parseBlock<Parses>(s, effort, emit);
        s.pos += n;
        coded += n;
    }
}

// Writes the tokens of a single parse as they come.
struct StreamOut {
    State &s;
    void literals(uint32_t from, uint32_t to) {
        BitWriter w(s);
        for (const uint8_t *p = s.buf + s.pos + from, *end = s.buf + s.pos + to; p < end; ++p)
            w.literal(*p);
    }
    void path(uint32_t, uint32_t from, uint32_t to) {
        BitWriter w(s);
        const uint64_t *node = s.node[0];
        for (uint32_t k = from; k < to;) {
            const uint32_t t = static_cast<uint32_t>(node[k]) & kTokenMask;
            w.token(t, s.buf[s.pos + k]);
            k += t & kLengthMask;
        }
    }
};

// Collects each parse's tokens, a literal's byte in place of a distance.
struct TokenOut {
    State &s;
    std::vector<uint32_t> *out[2]; // by parse
    uint32_t parses;
    void literals(uint32_t from, uint32_t to) {
        for (uint32_t m = 0; m < parses; ++m)
            for (uint32_t k = from; k < to; ++k)
                out[m]->push_back(1u | (uint32_t{s.buf[s.pos + k]} << kLengthBits));
    }
    void path(uint32_t m, uint32_t from, uint32_t to) {
        const uint64_t *node = s.node[m];
        for (uint32_t k = from; k < to;) {
            const uint32_t t = static_cast<uint32_t>(node[k]) & kTokenMask;
            const uint32_t len = t & kLengthMask;
            out[m]->push_back(len == 1 ? 1u | (uint32_t{s.buf[s.pos + k]} << kLengthBits) : t);
            k += len;
        }
    }
};

void implodeAll(State &s, const Effort &effort) {
    StreamOut out{s};
    parseBlocks<1>(s, effort, UINT64_MAX, out);
}

State *stateIn(void *workArea) {
    const auto addr = reinterpret_cast<std::uintptr_t>(workArea);
    const std::uintptr_t aligned =
        (addr + alignof(State) - 1) & ~std::uintptr_t{alignof(State) - 1};
    return ::new (reinterpret_cast<void *>(aligned)) State;
}

void start(State &s, DclReadFn read, DclWriteFn write, void *param, uint32_t mode,
           uint32_t dictSize) {
    s.read = read;
    s.write = write;
    s.param = param;
    s.mode = mode;
    s.dictSize = dictSize;
    s.dictBits = dictSize == 1024 ? 4 : dictSize == 2048 ? 5 : 6;
    s.base = kFirstBase;
    s.pos = s.end = s.inserted = s.runStart = s.eof = 0;
    s.bitBuf = s.bitCount = 0;
    for (uint32_t b = 0; b < 256; ++b) {
        s.litCost[1][b] = static_cast<uint8_t>(1 + kLiteralCodes[b].length);
        s.litCost[0][b] = mode == 0 ? uint8_t{9} : s.litCost[1][b];
    }
    // The chain ring needs no start: a chain is followed only through
    // positions within reach, all entered by this stream. The pair table's
    // entries are checked against the bytes, so any value would do, but one
    // from this stream keeps memory checkers quiet.
    std::memset(s.head, 0, sizeof s.head);
    std::memset(s.lastPair, 0, sizeof s.lastPair);
    s.out[0] = static_cast<uint8_t>(mode);
    s.out[1] = static_cast<uint8_t>(s.dictBits);
    s.outLen = 2;
}

const Effort &effortFor(int32_t effort, uint32_t dictBits) {
    return effort == DCL_EFFORT_BEST ? kBest : kNormal[dictBits - 4];
}

struct MemoryInput {
    const uint8_t *next;
    std::size_t left;
};

uint32_t readMemory(char *buffer, uint32_t *size, void *param) {
    auto &in = *static_cast<MemoryInput *>(param);
    const uint32_t n = static_cast<uint32_t>(std::min<std::size_t>(*size, in.left));
    std::memcpy(buffer, in.next, n);
    in.next += n;
    in.left -= n;
    return n;
}

} // namespace

void dclImplodeSegment(std::span<const uint8_t> input, std::size_t from, std::size_t to,
                       uint32_t literalMode, uint32_t dictSize, int32_t effort, void *workArea,
                       DclTokens &tokens) {
    // The dictionary's bytes in front of the segment go into the match tables
    // as they would have on the way there; nothing further back can matter.
    const std::size_t history = std::min<std::size_t>(from, kMaxDict);
    MemoryInput in{input.data() + (from - history), input.size() - (from - history)};
    State &s = *stateIn(workArea);
    const bool both = literalMode == kDclBothModes;
    start(s, readMemory, nullptr, &in, both ? 0 : literalMode, dictSize);
    fill(s, static_cast<uint32_t>(history));
    s.pos = static_cast<uint32_t>(history);
    const Effort &level = effortFor(effort, s.dictBits);
    if (both) {
        TokenOut out{s, {&tokens.mode[0], &tokens.mode[1]}, 2};
        parseBlocks<2>(s, level, to - from, out);
    } else {
        TokenOut out{s, {&tokens.mode[literalMode], nullptr}, 1};
        parseBlocks<1>(s, level, to - from, out);
    }
}

void dclWriteSegments(std::span<const DclTokens> segments, uint32_t literalMode, uint32_t dictSize,
                      DclWriteFn write, void *param, void *workArea) {
    State &s = *stateIn(workArea);
    start(s, nullptr, write, param, literalMode, dictSize);
    {
        BitWriter w(s);
        for (const DclTokens &segment : segments)
            for (const uint32_t t : segment.mode[literalMode])
                w.token(t, static_cast<uint8_t>(t >> kLengthBits));
    }
    finishStream(s);
}

const uint32_t dclImplodeWorkSize = sizeof(State) + alignof(State) - 1;

uint32_t dclImplodeEx(DclReadFn read, DclWriteFn write, void *workArea, void *param,
                      uint32_t *literalMode, uint32_t *dictSize, int32_t effort) {
    const uint32_t dict = *dictSize;
    if (dict != 1024 && dict != 2048 && dict != 4096) return DCL_IMPLODE_BAD_DICT;
    const uint32_t mode = *literalMode;
    if (mode > 1) return DCL_IMPLODE_BAD_MODE;

    State &s = *stateIn(workArea);
    start(s, read, write, param, mode, dict);
    implodeAll(s, effortFor(effort, s.dictBits));
    finishStream(s);
    return DCL_IMPLODE_OK;
}

uint32_t dclImplode(DclReadFn read, DclWriteFn write, void *workArea, void *param,
                    uint32_t *literalMode, uint32_t *dictSize) {
    return dclImplodeEx(read, write, workArea, param, literalMode, dictSize, DCL_EFFORT_NORMAL);
}

} // namespace datlib
