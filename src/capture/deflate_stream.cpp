/*
 * Compresses bytes as they arrive into one zlib block, appended to the caller's vector. Write
 * updates the checksum, copies input into a buffer of two windows and lets Compress encode all but
 * a short tail; Slide makes room when the buffer is full. Compress looks for repeats through hash
 * chains and sends literals and matches through one shared bit buffer. Finish encodes the tail,
 * then closes the block and adds the checksum.
 */
#include "capture/deflate_stream.h"

#include <cstring>

namespace {

constexpr std::size_t kWindow = 32768;
constexpr std::size_t kMinMatch = 3;
constexpr std::size_t kMaxMatch = 258;
// With 262 bytes ahead, a match can reach its full 258 and each position it covers still has the
// three bytes that Insert hashes.
constexpr std::size_t kLookahead = kMaxMatch + kMinMatch + 1;
constexpr int kHashBits = 15;
// Bounds the search on repetitive data, at the price of missing a longer match further back.
constexpr int kMaxChain = 32;
constexpr std::uint32_t kAdlerModulus = 65521;
// Adler sums stay below 2^32 for this many bytes between reductions.
constexpr std::size_t kAdlerBlock = 5552;

constexpr std::uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                           31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                           2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::uint16_t kDistanceBase[30] = {1,    2,    3,    4,    5,    7,     9,     13,    17,  25,
                                             33,   49,   65,   97,   129,  193,   257,   385,   513, 769,
                                             1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::uint8_t kDistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                             6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

std::uint32_t Reversed(std::uint32_t code, int length)
{
    // Mirrors the lowest `length` bits, because PutBits sends the lowest bit first: 110 becomes
    // 011.
    std::uint32_t result = 0;
    for (int bit = 0; bit < length; ++bit) result |= ((code >> bit) & 1u) << (length - 1 - bit);
    return result;
}

}  // namespace

DeflateStream::DeflateStream(std::vector<std::uint8_t>& output)
    : output_(output), window_(2 * kWindow), head_(std::size_t{1} << kHashBits, -1), previous_(kWindow, -1)
{
    // CMF: deflate with a 32 KiB window; FLG: no dictionary, check bits.
    output_.push_back(0x78);
    // Read as one big-endian number the two bytes are 30721, a multiple of 31 as zlib requires.
    output_.push_back(0x01);
    PutBits(1, 1);  // the last block
    PutBits(1, 2);  // fixed Huffman codes
}

void DeflateStream::Write(const std::uint8_t* data, std::size_t bytes)
{
    // The checksum of the uncompressed data.
    for (std::size_t done = 0; done < bytes;) {
        const std::size_t block = bytes - done < kAdlerBlock ? bytes - done : kAdlerBlock;
        for (std::size_t index = 0; index < block; ++index) {
            // The low sum starts at 1 and the high sum adds up the low ones: the single byte 97
            // gives 98 and 98.
            adlerLow_ += data[done + index];
            adlerHigh_ += adlerLow_;
        }
        adlerLow_ %= kAdlerModulus;
        adlerHigh_ %= kAdlerModulus;
        done += block;
    }
    while (bytes > 0) {
        if (end_ == window_.size()) Slide();
        const std::size_t room = window_.size() - end_;
        const std::size_t taken = bytes < room ? bytes : room;
        std::memcpy(window_.data() + end_, data, taken);
        end_ += taken;
        data += taken;
        bytes -= taken;
        // Leaves up to 261 bytes unencoded, so that a match can run on into the next Write.
        Compress(false);
    }
}

void DeflateStream::Finish()
{
    Compress(true);
    PutSymbol(256);
    // Fills the last byte with zero bits, since the checksum starts on a byte boundary: 3 pending
    // bits get 5 more.
    if (bitCount_ > 0) PutBits(0, 8 - bitCount_);
    const std::uint32_t adler = (adlerHigh_ << 16) | adlerLow_;
    for (int shift = 24; shift >= 0; shift -= 8) output_.push_back(static_cast<std::uint8_t>(adler >> shift));
}

void DeflateStream::Slide()
{
    // Compress(false) stops a lookahead short of the end, past the window's middle.
    std::memmove(window_.data(), window_.data() + kWindow, kWindow);
    // Moving by exactly one window keeps each position's low 15 bits, so entries in previous_ stay
    // in their slots and only their values change: 40000 becomes 7232, slot 7232 both times.
    position_ -= kWindow;
    end_ -= kWindow;
    // Positions in the dropped half become -1, the mark that ends a chain.
    const auto shift = [](std::int32_t& at) { at = at >= static_cast<std::int32_t>(kWindow) ? at - static_cast<std::int32_t>(kWindow) : -1; };
    for (std::int32_t& at : head_) shift(at);
    for (std::int32_t& at : previous_) shift(at);
}

std::uint32_t DeflateStream::HashAt(std::size_t position) const
{
    const std::uint32_t bytes = static_cast<std::uint32_t>(window_[position]) << 16 |
                                static_cast<std::uint32_t>(window_[position + 1]) << 8 | window_[position + 2];
    // The product wraps at 32 bits; its top 15 bits index the 32768 heads.
    return (bytes * 2654435761u) >> (32 - kHashBits);
}

void DeflateStream::Insert(std::size_t position)
{
    // The last two bytes held have no full three-byte sequence to hash.
    if (position + kMinMatch > end_) return;
    const std::uint32_t hash = HashAt(position);
    // Links to the previous position with the same hash, so a chain runs from newest to oldest.
    // The slot is reused 32768 positions later.
    previous_[position & (kWindow - 1)] = head_[hash];
    head_[hash] = static_cast<std::int32_t>(position);
}

void DeflateStream::Compress(bool final)
{
    while (position_ < end_ && (final || end_ - position_ >= kLookahead)) {
        std::size_t bestLength = 0;
        std::size_t bestDistance = 0;
        const std::size_t available = end_ - position_;
        if (available >= kMinMatch) {
            // Also keeps the comparison below from reading past end_.
            const std::size_t limit = available < kMaxMatch ? available : kMaxMatch;
            std::int32_t candidate = head_[HashAt(position_)];
            for (int chain = 0; candidate >= 0 && chain < kMaxChain; ++chain) {
                const std::size_t from = static_cast<std::size_t>(candidate);
                // Deflate cannot express a longer distance, and the rest of the chain is older
                // still.
                if (position_ - from > kWindow) break;
                // The match may run past position_ into the bytes being encoded: in a row of equal
                // bytes, distance 1 covers the whole run after the first literal.
                std::size_t length = 0;
                while (length < limit && window_[from + length] == window_[position_ + length]) ++length;
                // Strictly longer only, so among equal lengths the nearest wins, with no more
                // extra distance bits than the others.
                if (length > bestLength) {
                    bestLength = length;
                    bestDistance = position_ - from;
                    if (length == limit) break;
                }
                const std::int32_t next = previous_[from & (kWindow - 1)];
                // An older entry only: a newer one means the slot was reused.
                if (next >= candidate) break;
                candidate = next;
            }
        }
        // Different bytes can share a hash, so a candidate may match fewer than three bytes; then
        // one literal goes out.
        if (bestLength >= kMinMatch) {
            PutMatch(bestLength, bestDistance);
            // The covered positions are indexed too, so that later data can match from inside this
            // run.
            for (std::size_t step = 0; step < bestLength; ++step) Insert(position_ + step);
            position_ += bestLength;
        } else {
            PutSymbol(window_[position_]);
            Insert(position_);
            ++position_;
        }
    }
}

void DeflateStream::PutBits(std::uint32_t value, int count)
{
    // At most 7 bits are pending here, so the longest field, 13 extra distance bits, fits easily.
    // The value must have no bits set above `count`.
    bitBuffer_ |= value << bitCount_;
    bitCount_ += count;
    while (bitCount_ >= 8) {
        output_.push_back(static_cast<std::uint8_t>(bitBuffer_));
        bitBuffer_ >>= 8;
        bitCount_ -= 8;
    }
}

void DeflateStream::PutSymbol(int symbol)
{
    // The fixed literal/length code; Huffman codes go most significant bit first.
    if (symbol <= 143) {
        // Symbol 65 has the code 0x71, which goes in mirrored as 0x8E.
        PutBits(Reversed(0x30 + symbol, 8), 8);
    } else if (symbol <= 255) {
        PutBits(Reversed(0x190 + (symbol - 144), 9), 9);
    } else if (symbol <= 279) {
        PutBits(Reversed(symbol - 256, 7), 7);
    } else {
        PutBits(Reversed(0xC0 + (symbol - 280), 8), 8);
    }
}

void DeflateStream::PutMatch(std::size_t length, std::size_t distance)
{
    // The search goes down from the longest base, so 258 takes its own code without extra bits.
    // Length 20 stops at base 19: symbol 269, then 1 in two extra bits.
    int code = 28;
    while (kLengthBase[code] > length) --code;
    PutSymbol(257 + code);
    PutBits(static_cast<std::uint32_t>(length - kLengthBase[code]), kLengthExtra[code]);
    int distanceCode = 29;
    while (kDistanceBase[distanceCode] > distance) --distanceCode;
    // The distance code is mirrored like other Huffman codes, but its extra bits are not. Distance
    // 100 gives code 13, base 97, then 3 in five bits.
    PutBits(Reversed(static_cast<std::uint32_t>(distanceCode), 5), 5);
    PutBits(static_cast<std::uint32_t>(distance - kDistanceBase[distanceCode]), kDistanceExtra[distanceCode]);
}
