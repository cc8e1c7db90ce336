#pragma once
// The whole desktop written to an uncompressed .BMP file, in the display's own
// pixel format.

#include "platform/gdi_owners.h"

#include <windows.h>

#include <cstdint>
#include <string>

// The information block: a BITMAPINFOHEADER followed by the colour table.
struct BitmapInfoBlock {
    BitmapInfoBlock(void* memory, std::uint32_t bytes) : memory(memory), size(bytes) {}
    UniqueLocalMemory memory;
    std::uint32_t size;
    BITMAPINFO* info() const { return static_cast<BITMAPINFO*>(memory.get()); }
    BITMAPINFOHEADER& header() const { return info()->bmiHeader; }
};

// The supported depth that planes x bits per pixel rounds up to.
std::uint16_t RoundedBitCount(std::uint16_t planesTimesBits);
// Header fields and block size for a bitmap of the given description.
std::uint32_t ColorTableEntries(std::uint16_t roundedBits);
std::uint32_t RowBytes(std::uint16_t roundedBits, LONG width);

bool CaptureDesktopToBmp(const std::wstring& path);
UniqueBitmap CaptureWindowBitmap(HWND window, int left, int top, int width, int height);
BitmapInfoBlock BuildBitmapInfo(HBITMAP bitmap);
BitmapInfoBlock BuildBitmapInfoFor(const BITMAP& description);
void WriteBmpFile(const std::wstring& path, const BitmapInfoBlock& block, HBITMAP bitmap, HDC dc);
