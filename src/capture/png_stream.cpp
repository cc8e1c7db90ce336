/*
 * Turns rows of RGB pixels into the bytes of a PNG. The constructor puts the signature and the
 * IHDR chunk at once, then each row goes through the compressor into compressed_, from which Drain
 * cuts IDAT chunks. Nothing counts the rows, so the caller must write exactly the height it gave
 * before calling Finish once.
 */
#include "capture/png_stream.h"

#include <array>

namespace {

// Compressed data goes out in data chunks of this size.
constexpr std::size_t kChunkBytes = 64 * 1024;

// The shifts fix the order on any host: 258 becomes 0, 0, 1, 2.
void PutBigEndian(std::uint8_t* at, std::uint32_t value)
{
    for (int index = 0; index < 4; ++index) at[index] = static_cast<std::uint8_t>(value >> (24 - 8 * index));
}

}  // namespace

std::uint32_t PngStream::Crc32(std::uint32_t crc, const std::uint8_t* data, std::size_t bytes)
{
    static constexpr std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> entries = {};
        for (std::uint32_t entry = 0; entry < 256; ++entry) {
            std::uint32_t value = entry;
            for (int bit = 0; bit < 8; ++bit) value = (value & 1) ? 0xEDB88320u ^ (value >> 1) : value >> 1;
            entries[entry] = value;
        }
        return entries;
    }();
    // Undoes the complement of the previous return, so a checksum can continue over separate
    // pieces, starting from 0.
    crc = ~crc;
    for (std::size_t index = 0; index < bytes; ++index) crc = table[(crc ^ data[index]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

PngStream::PngStream(ByteSink& sink, std::uint32_t width, std::uint32_t height)
    : sink_(sink), width_(width), deflate_(compressed_)
{
    static const std::uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    sink_.Put(signature, sizeof signature);
    std::uint8_t header[13] = {};
    PutBigEndian(header, width);
    PutBigEndian(header + 4, height);
    header[8] = 8;  // bits per channel
    header[9] = 2;  // RGB
    PutChunk("IHDR", header, sizeof header);
}

void PngStream::WriteRow(const std::uint8_t* rgb)
{
    // Filter type 0: the compressor's matches already find the row above.
    const std::uint8_t filter = 0;
    // The filter byte precedes every row, so a row two pixels wide compresses 1 + 6 bytes.
    deflate_.Write(&filter, 1);
    deflate_.Write(rgb, static_cast<std::size_t>(width_) * 3);
    Drain(false);
}

void PngStream::Finish()
{
    deflate_.Finish();
    Drain(true);
    PutChunk("IEND", nullptr, 0);
}

void PngStream::Drain(bool all)
{
    std::size_t done = 0;
    // With 150000 bytes waiting, two chunks of 65536 go out; the other 18928 wait for later rows,
    // or leave as a short last chunk when all is set.
    while (compressed_.size() - done >= kChunkBytes || (all && done < compressed_.size())) {
        const std::size_t bytes = compressed_.size() - done < kChunkBytes ? compressed_.size() - done : kChunkBytes;
        PutChunk("IDAT", compressed_.data() + done, static_cast<std::uint32_t>(bytes));
        done += bytes;
    }
    compressed_.erase(compressed_.begin(), compressed_.begin() + static_cast<std::ptrdiff_t>(done));
}

void PngStream::PutChunk(const char type[4], const std::uint8_t* data, std::uint32_t bytes)
{
    std::uint8_t head[8] = {};
    PutBigEndian(head, bytes);
    for (int index = 0; index < 4; ++index) head[4 + index] = static_cast<std::uint8_t>(type[index]);
    // The checksum covers type and data but not the length, hence the start at head + 4.
    std::uint32_t crc = Crc32(0, head + 4, 4);
    if (bytes > 0) crc = Crc32(crc, data, bytes);
    std::uint8_t tail[4] = {};
    PutBigEndian(tail, crc);
    sink_.Put(head, sizeof head);
    if (bytes > 0) sink_.Put(data, bytes);
    sink_.Put(tail, sizeof tail);
}
