#pragma once
// A PNG file of 8-bit RGB rows (colour type 2, no interlace), written row by
// row through a sink in chunks of bounded size, so a picture of any size
// needs only one row and the compressor's window in memory.

#include "capture/deflate_stream.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// Receives the file's bytes in order.
struct ByteSink {
    virtual void Put(const void* data, std::uint32_t bytes) = 0;

protected:
    ~ByteSink() = default;
};

class PngStream {
public:
    // Writes the signature and the header.
    PngStream(ByteSink& sink, std::uint32_t width, std::uint32_t height);
    // One row, top row first: width x 3 bytes, red, green, blue.
    void WriteRow(const std::uint8_t* rgb);
    // After the last row: the rest of the data and the end chunk.
    void Finish();

    static std::uint32_t Crc32(std::uint32_t crc, const std::uint8_t* data, std::size_t bytes);

private:
    void PutChunk(const char type[4], const std::uint8_t* data, std::uint32_t bytes);
    void Drain(bool all);

    ByteSink& sink_;
    std::uint32_t width_;
    std::vector<std::uint8_t> compressed_;
    DeflateStream deflate_;
};
