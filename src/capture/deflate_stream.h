#pragma once
// A zlib stream (RFC 1950) of one deflate block with the fixed Huffman codes
// (RFC 1951), matched against the last 32 KiB: enough for a desktop, whose
// plain areas and repeated rows make long matches, in a fixed few hundred
// KiB whatever the picture's size. Only the standard library.

#include <cstddef>
#include <cstdint>
#include <vector>

class DeflateStream {
public:
    // Compressed bytes are appended to `output`; the owner drains it.
    explicit DeflateStream(std::vector<std::uint8_t>& output);
    void Write(const std::uint8_t* data, std::size_t bytes);
    // Ends the block and appends the checksum; nothing may be written after.
    void Finish();

private:
    void Compress(bool final);
    void Slide();
    std::uint32_t HashAt(std::size_t position) const;
    void Insert(std::size_t position);
    void PutBits(std::uint32_t value, int count);
    void PutSymbol(int symbol);
    void PutMatch(std::size_t length, std::size_t distance);

    std::vector<std::uint8_t>& output_;
    std::vector<std::uint8_t> window_;
    std::vector<std::int32_t> head_;
    std::vector<std::int32_t> previous_;
    std::size_t position_ = 0;  // next byte to encode
    std::size_t end_ = 0;       // bytes held in the window
    std::uint32_t bitBuffer_ = 0;
    int bitCount_ = 0;
    std::uint32_t adlerLow_ = 1;
    std::uint32_t adlerHigh_ = 0;
};
