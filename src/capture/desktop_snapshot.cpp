#include "capture/desktop_snapshot.h"

#include "diagnostics/diagnostics.h"
#include "platform/unique_handle.h"

namespace {

constexpr std::uint32_t kFileHeaderBytes = 14;

void PutLittleEndian(BYTE* at, std::uint32_t value, int bytes)
{
    for (int index = 0; index < bytes; ++index) at[index] = static_cast<BYTE>(value >> (8 * index));
}

}  // namespace

std::uint16_t RoundedBitCount(std::uint16_t planesTimesBits)
{
    if (planesTimesBits == 1) return 1;
    if (planesTimesBits <= 4) return 4;
    if (planesTimesBits <= 8) return 8;
    if (planesTimesBits <= 16) return 16;
    if (planesTimesBits <= 24) return 24;
    return 32;
}

std::uint32_t ColorTableEntries(std::uint16_t roundedBits)
{
    return roundedBits < 24 ? (1u << roundedBits) : 0u;
}

std::uint32_t RowBytes(std::uint16_t roundedBits, LONG width)
{
    return ((static_cast<std::uint32_t>(roundedBits) * static_cast<std::uint32_t>(width) + 31) & ~31u) / 8;
}

UniqueBitmap CaptureWindowBitmap(HWND window, int left, int top, int width, int height)
{
    WindowDc windowDc(window);
    MemoryDc memoryDc(windowDc.get());
    UniqueBitmap bitmap(CreateCompatibleBitmap(windowDc.get(), width, height));
    {
        // The pixel read needs the bitmap out of every device context.
        ScopedSelectObject selected(memoryDc.get(), bitmap.get());
        BitBlt(memoryDc.get(), 0, 0, width, height, windowDc.get(), left, top, SRCCOPY);
    }
    return bitmap;
}

BitmapInfoBlock BuildBitmapInfoFor(const BITMAP& description)
{
    const std::uint16_t rounded = RoundedBitCount(
        static_cast<std::uint16_t>(description.bmPlanes * description.bmBitsPixel));
    const std::uint32_t entries = ColorTableEntries(rounded);
    const std::uint32_t bytes = sizeof(BITMAPINFOHEADER) + entries * sizeof(RGBQUAD);
    BitmapInfoBlock block(LocalAlloc(LPTR, bytes), bytes);
    VerifyOrDie(L"LocalAlloc", block.memory.get() != nullptr, __LINE__);
    BITMAPINFOHEADER& header = block.header();
    header.biSize = sizeof(BITMAPINFOHEADER);
    header.biWidth = description.bmWidth;
    header.biHeight = description.bmHeight;
    header.biPlanes = description.bmPlanes;
    header.biBitCount = description.bmBitsPixel;
    header.biCompression = BI_RGB;
    header.biSizeImage = RowBytes(rounded, description.bmWidth) * static_cast<std::uint32_t>(description.bmHeight);
    header.biXPelsPerMeter = 0;
    header.biYPelsPerMeter = 0;
    header.biClrUsed = entries;
    header.biClrImportant = 0;
    return block;
}

BitmapInfoBlock BuildBitmapInfo(HBITMAP bitmap)
{
    BITMAP description = {};
    VerifyOrDie(L"GetObject", GetObjectW(bitmap, sizeof description, &description) != 0, __LINE__);
    return BuildBitmapInfoFor(description);
}

void WriteBmpFile(const std::wstring& path, const BitmapInfoBlock& block, HBITMAP bitmap, HDC dc)
{
    BITMAPINFOHEADER& header = block.header();
    const std::uint32_t pixelBufferBytes = header.biSizeImage;
    UniqueGlobalMemory pixels(GlobalAlloc(GMEM_FIXED, pixelBufferBytes));
    VerifyOrDie(L"GlobalAlloc", pixels.get() != nullptr, __LINE__);
    VerifyOrDie(L"GetDIBits",
                GetDIBits(dc, bitmap, 0, static_cast<UINT>(header.biHeight), pixels.get(), block.info(),
                          DIB_RGB_COLORS) != 0,
                __LINE__);

    UniqueFileHandle file(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                      CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    VerifyOrDie(L"CreateFile", file.valid(), __LINE__);

    // The pixel read may rewrite the header: the file follows what it left,
    // but never reads past the buffer.
    const std::uint32_t tableBytes = header.biClrUsed * sizeof(RGBQUAD);
    const std::uint32_t pixelBytes = header.biSizeImage < pixelBufferBytes ? header.biSizeImage : pixelBufferBytes;
    const std::uint32_t pixelOffset = kFileHeaderBytes + header.biSize + tableBytes;
    BYTE fileHeader[kFileHeaderBytes] = {'B', 'M'};
    PutLittleEndian(fileHeader + 2, pixelOffset + pixelBytes, 4);
    PutLittleEndian(fileHeader + 10, pixelOffset, 4);

    const struct {
        const void* data;
        DWORD bytes;
    } pieces[] = {
        {fileHeader, kFileHeaderBytes},
        {block.info(), header.biSize + tableBytes},
        {pixels.get(), pixelBytes},
    };
    for (const auto& piece : pieces) {
        DWORD written = 0;
        VerifyOrDie(L"WriteFile", WriteFile(file.get(), piece.data, piece.bytes, &written, nullptr),
                    __LINE__);
    }
    VerifyOrDie(L"CloseHandle", CloseHandle(file.release()), __LINE__);
}

bool CaptureDesktopToBmp(const std::wstring& path)
{
    HWND desktop = GetDesktopWindow();
    RECT rectangle = {};
    GetWindowRect(desktop, &rectangle);
    WindowDc screenDc(desktop);
    UniqueBitmap bitmap = CaptureWindowBitmap(desktop, rectangle.left, rectangle.top,
                                              rectangle.right - rectangle.left,
                                              rectangle.bottom - rectangle.top);
    BitmapInfoBlock block = BuildBitmapInfo(bitmap.get());
    WriteBmpFile(path, block, bitmap.get(), screenDc.get());
    return true;
}
