#pragma once
// The whole desktop written to a snapshot file in the display's own pixel
// format: an uncompressed .BMP, or a PNG when the path ends in ".png". The
// pixels are read and written in bands of rows, so memory stays flat with
// the desktop's size, and the file replaces the target only once complete.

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

enum class SnapshotFormat { Bmp, Png };
// Png for a path ending in ".png" in any case, else Bmp.
SnapshotFormat SnapshotFormatFor(const std::wstring& path);

// Rows per band: as many as fit in 256 KiB, at least one, at most the height.
LONG DefaultBandRows(std::uint32_t rowBytes, LONG height);

// Writes the snapshot at the path in the format its extension names, in bands
// of the given number of rows (0: DefaultBandRows; the file is the same for
// any band height). Returns once the file is in place: every failure ends the
// process with its report.
void WriteDesktopSnapshot(const std::wstring& path, LONG bandRows = 0);

// A copy of that rectangle of the window in a new bitmap.
UniqueBitmap CaptureWindowBitmap(HWND window, int left, int top, int width, int height);
// The block for a bitmap of this description; its memory is null when
// it cannot be allocated.
BitmapInfoBlock BuildBitmapInfoFor(const BITMAP& description);
