/*
 * Checks a bitmap file against itself, the desktop and an outside reader, and reports the first
 * disagreement as text. The length check comes first because the later reads take fixed offsets
 * inside the 54 header bytes without checking bounds. ImageMagick is asked last, once the header
 * fields agree.
 */
#include "snapshot_check.h"

#include "host_shell.h"
#include "test_files.h"

#include <windows.h>

#include <cstdint>
#include <cstring>

namespace {

// The caller makes sure that four bytes follow `at`; memcpy is used because the offset need not be
// aligned.
std::uint32_t Read32(const std::string& bytes, std::size_t at)
{
    std::uint32_t value = 0;
    std::memcpy(&value, bytes.data() + at, 4);
    return value;
}

std::uint16_t Read16(const std::string& bytes, std::size_t at)
{
    std::uint16_t value = 0;
    std::memcpy(&value, bytes.data() + at, 2);
    return value;
}

}  // namespace

std::string SnapshotProblem(const std::wstring& path)
{
    const std::string bytes = ReadFileBytes(path);
    if (bytes.size() < 54) return "missing or shorter than the headers";
    if (bytes[0] != 'B' || bytes[1] != 'M') return "no BM signature";
    if (Read32(bytes, 2) != bytes.size()) return "bfSize is not the file size";
    const std::uint32_t colours = Read32(bytes, 14 + 32);
    if (Read32(bytes, 10) != 54 + 4 * colours) return "bfOffBits does not follow the colour table";
    if (Read32(bytes, 14) != 40) return "biSize is not 40";
    const LONG width = static_cast<LONG>(Read32(bytes, 18));
    const LONG height = static_cast<LONG>(Read32(bytes, 22));
    if (width != GetSystemMetrics(SM_CXSCREEN) || height != GetSystemMetrics(SM_CYSCREEN)) {
        return "not the desktop's size";
    }
    const std::uint32_t bits = Read16(bytes, 28);
    // Rows are padded to whole 32-bit units: 1366 pixels at 24 bits are 32784 bits, rounded up to
    // 32800, so 4100 bytes.
    const std::uint32_t rowBytes = ((bits * static_cast<std::uint32_t>(width) + 31) & ~31u) / 8;
    if (Read32(bytes, 34) != rowBytes * static_cast<std::uint32_t>(height)) return "biSizeImage is wrong";
    // A real reader: a stray fourth byte at 32 bits reads as transparency.
    const std::string opaque = IdentifyFormat(path, "%[opaque]");
    if (opaque != "true") return "ImageMagick does not read it as opaque: " + opaque;
    return {};
}
