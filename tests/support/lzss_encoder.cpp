// lzss_encoder.cpp - LZSS encoder (greedy, hash chains) and reference decoder
// ----------------------------------------------------------------------------
// Input byte j lands at ring position (j + 1) mod 4096, since the decoder's
// write position starts at 1. A match is looked for through chains of earlier
// positions with the same three-byte hash, at most 4095 bytes back, so every
// reference reads ring bytes that the input itself wrote. Matches shorter
// than three bytes are sent as literals, which also keeps the two-byte
// reference to position 0 (the end marker's shape) out of the stream.

#include "lzss_encoder.h"

#include <algorithm>
#include <array>

namespace datlib::tools {
namespace {

// Turns bytes into a token stream and decodes such streams again. At each position the encoder
// first searches the positions already recorded, then emits one token, then records every position
// the token covers; recording before the search would let a position match itself. The finder
// works in input indexes, and only the encoder's loop turns them into ring positions. The decoder
// shares just the ring constants, so it can serve as a check on the encoder.
constexpr uint32_t kRingSize = 4096;
constexpr uint32_t kRingMask = kRingSize - 1;
constexpr std::size_t kWindow = kRingSize - 1;
constexpr std::size_t kMinMatch = 3;
// The length is stored less 2 in four bits, so 15 + 2 is the longest.
constexpr std::size_t kMaxMatch = 17;
constexpr uint32_t kHashBits = 14;
// Bounds the work per position on repetitive input, at the price of perhaps missing a longer,
// older match.
constexpr int kChainDepth = 64;
constexpr int32_t kNone = -1;

// A length of 0 means no usable match; from is an input index.
struct Match {
    std::size_t length = 0;
    std::size_t from = 0;
};

// head_ holds the newest position for each hash, and prev_ links a position to the next older one,
// in a slot reused every 4096 positions. The input is only viewed, so it must outlive the finder.
class MatchFinder {
  public:
    explicit MatchFinder(std::span<const uint8_t> input)
        : in_(input), head_(std::size_t(1) << kHashBits, kNone), prev_(kRingSize, kNone) {}

    /* Records position j (which needs three bytes) for later searches. */
    void insert(std::size_t j) {
        if (in_.size() - j < kMinMatch) return;
        const uint32_t h = hash(j);
        // The old head must be saved as the link before it is replaced.
        prev_[j & kRingMask] = head_[h];
        head_[h] = static_cast<int32_t>(j);
    }

    Match longestAt(std::size_t k) const {
        Match best;
        if (in_.size() - k < kMinMatch) return best;
        const std::size_t limit = std::min(kMaxMatch, in_.size() - k);
        int32_t candidate = head_[hash(k)];
        for (int depth = 0; depth < kChainDepth && candidate != kNone; ++depth) {
            const auto j = static_cast<std::size_t>(candidate);
            // Links lead only further back, so nothing later in the chain can be in reach either.
            if (k - j > kWindow) break;
            std::size_t length = 0;
            // The match may run past k into the bytes being encoded. For six equal bytes, position
            // 1 matches position 0 for 5 bytes.
            while (length < limit && in_[j + length] == in_[k + length])
                ++length;
            // Only a strictly longer match wins, so ties keep the nearest one.
            if (length > best.length) {
                best = {length, j};
                if (length == limit) break;
            }
            const int32_t older = prev_[j & kRingMask];
            if (older == kNone || static_cast<std::size_t>(older) >= j) break;
            candidate = older;
        }
        // Different bytes can share a hash, so a candidate may match for fewer than three bytes,
        // or none.
        if (best.length < kMinMatch) best.length = 0;
        return best;
    }

  private:
    uint32_t hash(std::size_t j) const {
        const uint32_t v =
            uint32_t(in_[j]) | uint32_t(in_[j + 1]) << 8 | uint32_t(in_[j + 2]) << 16;
        return (v * 2654435761u) >> (32 - kHashBits);
    }

    std::span<const uint8_t> in_;
    std::vector<int32_t> head_;
    std::vector<int32_t> prev_;
};

} // namespace

void LzssStreamWriter::literal(uint8_t byte) {
    flagBit(true);
    out_.push_back(byte);
}

void LzssStreamWriter::reference(uint32_t ringPos, std::size_t length) {
    flagBit(false);
    // Position 0x123 with length 5 gives the bytes 0x13 and 0x23.
    out_.push_back(static_cast<uint8_t>(((ringPos >> 8) << 4) | (length - 2)));
    out_.push_back(static_cast<uint8_t>(ringPos & 0xFF));
}

// The marker has the form of a reference to position 0 of length 2, so that pair must not be
// passed to reference().
std::vector<uint8_t> LzssStreamWriter::finish() {
    flagBit(false);
    out_.push_back(0);
    out_.push_back(0);
    return std::move(out_);
}

void LzssStreamWriter::flagBit(bool isLiteral) {
    // A new flag byte goes in ahead of its eight tokens and is filled in as they come. Starting
    // bitsUsed_ at 8 makes the first token open one. It is kept as an index because push_back may
    // move the buffer.
    if (bitsUsed_ == 8) {
        flagAt_ = out_.size();
        out_.push_back(0);
        bitsUsed_ = 0;
    }
    if (isLiteral) out_[flagAt_] = static_cast<uint8_t>(out_[flagAt_] | (1u << bitsUsed_));
    ++bitsUsed_;
}

std::vector<uint8_t> lzssEncode(std::span<const uint8_t> input) {
    LzssStreamWriter writer;
    MatchFinder finder(input);
    std::size_t k = 0;
    while (k < input.size()) {
        const Match match = finder.longestAt(k);
        if (match.length == 0) {
            writer.literal(input[k]);
            finder.insert(k++);
            continue;
        }
        // Input index 0 maps to ring position 1, and index 4095 wraps to 0.
        writer.reference(static_cast<uint32_t>(match.from + 1) & kRingMask, match.length);
        // Covered positions are recorded too, so later matches can start inside this one.
        for (std::size_t end = k + match.length; k < end; ++k)
            finder.insert(k);
    }
    return writer.finish();
}

std::size_t lzssDecodeReference(std::span<const uint8_t> stored, std::span<uint8_t> out) {
    std::array<uint8_t, kRingSize> ring{};
    uint32_t ringPos = 1;
    std::size_t s = 0;
    std::size_t d = 0;
    uint32_t flags = 0;
    int bitsLeft = 0;
    // The shift also runs on continue, so each token uses up one flag bit.
    for (;; flags >>= 1) {
        if (bitsLeft == 0) {
            if (s == stored.size()) return d;
            flags = stored[s++];
            bitsLeft = 8;
        }
        --bitsLeft;
        if (flags & 1) {
            if (s == stored.size() || d == out.size()) return d;
            const uint8_t byte = stored[s++];
            ring[ringPos] = byte;
            out[d++] = byte;
            ringPos = (ringPos + 1) & kRingMask;
            continue;
        }
        if (stored.size() - s < 2) return d;
        const uint32_t a = stored[s];
        const uint32_t b = stored[s + 1];
        s += 2;
        uint32_t from = ((a >> 4) << 8) | b;
        const uint32_t length = (a & 0x0F) + 2;
        if (from == 0 && (a & 0x0F) == 0) return d;
        for (uint32_t i = 0; i < length; ++i) {
            if (d == out.size()) return d;
            // Reading and writing one byte at a time lets a reference read bytes it has just
            // written; one that starts right behind the write position repeats the last byte.
            const uint8_t byte = ring[from];
            out[d++] = byte;
            ring[ringPos] = byte;
            from = (from + 1) & kRingMask;
            ringPos = (ringPos + 1) & kRingMask;
        }
    }
}

} // namespace datlib::tools
