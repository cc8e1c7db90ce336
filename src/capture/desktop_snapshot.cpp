#include "capture/desktop_snapshot.h"

#include "capture/png_stream.h"
#include "capture/snapshot_file.h"

#include <cstring>
#include <vector>

namespace {

constexpr std::uint32_t kFileHeaderBytes = 14;
constexpr std::uint32_t kBandBytes = 256 * 1024;
// GetDIBits writes at most this many colour entries (none above 8 bits).
constexpr std::uint32_t kMaxPaletteEntries = 256;

void PutLittleEndian(BYTE* at, std::uint32_t value, int bytes)
{
    for (int index = 0; index < bytes; ++index) at[index] = static_cast<BYTE>(value >> (8 * index));
}

bool EndsWithIgnoringCase(const std::wstring& text, const wchar_t* suffix)
{
    const std::size_t length = wcslen(suffix);
    return text.size() >= length && lstrcmpiW(text.c_str() + text.size() - length, suffix) == 0;
}

struct FileSink : ByteSink {
    explicit FileSink(SnapshotFile& file) : file(file) {}
    void Put(const void* data, std::uint32_t bytes) override { file.Write(data, bytes); }
    SnapshotFile& file;
};

// A DIB section of one band in the file's own layout, selected into a memory
// DC of its own for the whole snapshot; bits() is null until made, and when
// it could not be. (The DC goes first, the section after it.)
class BandSection {
public:
    void Make(HDC screenDc, const BITMAPINFO* layout)
    {
        void* bits = nullptr;
        bitmap_.reset(CreateDIBSection(screenDc, layout, DIB_RGB_COLORS, &bits, nullptr, 0));
        dc_.reset(CreateCompatibleDC(screenDc));
        const HGDIOBJ selected = bitmap_ && dc_ ? SelectObject(dc_.get(), bitmap_.get()) : nullptr;
        if (selected != nullptr && selected != HGDI_ERROR) bits_ = static_cast<BYTE*>(bits);
    }
    BYTE* bits() const { return bits_; }
    HDC dc() const { return dc_.get(); }

private:
    UniqueBitmap bitmap_;
    UniqueMemoryDc dc_;
    BYTE* bits_ = nullptr;
};

// What one snapshot reads from: the desktop's rectangle, the screen DC, the
// file's information block and a band buffer, or the band's DIB section.
struct DesktopReader {
    HWND desktop;
    RECT rectangle;
    HDC screenDc;
    BitmapInfoBlock& block;      // the file's header and colour table
    BitmapInfoBlock& bandBlock;  // what each band's read may rewrite
    BYTE* pixels;                  // one band, bottom row first
    std::uint32_t rowBytes;
    SnapshotFile& file;
    const BandSection* section;  // null, or one whose bits() are `pixels`
    LONG bandRows;

    LONG width() const { return rectangle.right - rectangle.left; }

    // Rows [top, top + rows) counted from the desktop's top.
    void ReadBand(LONG top, LONG rows)
    {
        const std::uint32_t bytes = rowBytes * static_cast<std::uint32_t>(rows);
        if (section != nullptr) {
            // The band's rows are the section's lowest, which come first. A
            // copy that fails is not the snapshot's failure, as through a
            // device bitmap: the band is then black, as a new bitmap is, not
            // the band before it.
            if (!BitBlt(section->dc(), 0, bandRows - rows, width(), rows, screenDc, rectangle.left,
                        rectangle.top + top, SRCCOPY)) {
                std::memset(pixels, 0, bytes);
            }
            GdiFlush();
        } else {
            UniqueBitmap bitmap = CaptureWindowBitmap(desktop, rectangle.left, rectangle.top + top, width(), rows);
            BITMAPINFOHEADER& header = bandBlock.header();
            header = block.header();
            header.biHeight = rows;
            header.biSizeImage = bytes;
            if (GetDIBits(screenDc, bitmap.get(), 0, static_cast<UINT>(rows), pixels, bandBlock.info(),
                          DIB_RGB_COLORS) != rows) {
                file.Fail(L"the screen's pixels could not be read", L"GetDIBits");
            }
        }
        if (block.header().biBitCount == 32) {
            // BI_RGB leaves the fourth byte unused: zero, or readers take it as alpha.
            for (std::uint32_t at = 3; at < bytes; at += 4) pixels[at] = 0;
        }
    }

    // The colour table of the first band's read, for the file; the read
    // rewrites biClrUsed, so the file's own count decides.
    void KeepColourTable()
    {
        const std::uint32_t entries = block.header().biClrUsed;
        if (entries == 0 || entries > kMaxPaletteEntries) return;
        std::memcpy(block.info()->bmiColors, bandBlock.info()->bmiColors, entries * sizeof(RGBQUAD));
    }
};

void WriteBmp(DesktopReader& reader, LONG bandRows)
{
    const BitmapInfoBlock& fileBlock = reader.block;
    const BITMAPINFOHEADER& header = fileBlock.header();
    const LONG height = header.biHeight;
    // The file's layout follows the block as built, not as a read rewrote it.
    const std::uint32_t tableBytes = header.biClrUsed * sizeof(RGBQUAD);
    const std::uint32_t pixelOffset = kFileHeaderBytes + header.biSize + tableBytes;
    BYTE fileHeader[kFileHeaderBytes] = {'B', 'M'};
    PutLittleEndian(fileHeader + 2, pixelOffset + header.biSizeImage, 4);
    PutLittleEndian(fileHeader + 10, pixelOffset, 4);
    // Bottom row first: bands from the bottom up.
    for (LONG done = 0; done < height; done += bandRows) {
        const LONG rows = height - done < bandRows ? height - done : bandRows;
        reader.ReadBand(height - done - rows, rows);
        if (done == 0) {
            reader.KeepColourTable();
            reader.file.Write(fileHeader, kFileHeaderBytes);
            reader.file.Write(fileBlock.info(), header.biSize + tableBytes);
        }
        reader.file.Write(reader.pixels, reader.rowBytes * static_cast<std::uint32_t>(rows));
    }
}

// One row of the DIB as 8-bit red, green, blue, the way a reader of the .BMP
// expands it.
void ToRgb(const BYTE* row, WORD bits, LONG width, const RGBQUAD* table, std::uint8_t* rgb)
{
    const auto expand5 = [](std::uint32_t value) { return static_cast<std::uint8_t>(value << 3 | value >> 2); };
    for (LONG x = 0; x < width; ++x, rgb += 3) {
        switch (bits) {
        case 1:
        case 4:
        case 8: {
            const std::uint32_t bitOffset = static_cast<std::uint32_t>(x) * bits;
            const std::uint32_t shift = 8 - bits - bitOffset % 8;
            const RGBQUAD& entry = table[(row[bitOffset / 8] >> shift) & ((1u << bits) - 1)];
            rgb[0] = entry.rgbRed;
            rgb[1] = entry.rgbGreen;
            rgb[2] = entry.rgbBlue;
            break;
        }
        case 16: {
            // BI_RGB at 16 bits: five bits each, blue lowest.
            const std::uint32_t value = row[2 * x] | static_cast<std::uint32_t>(row[2 * x + 1]) << 8;
            rgb[0] = expand5((value >> 10) & 31);
            rgb[1] = expand5((value >> 5) & 31);
            rgb[2] = expand5(value & 31);
            break;
        }
        default: {
            const std::uint32_t step = bits / 8;
            rgb[0] = row[step * x + 2];
            rgb[1] = row[step * x + 1];
            rgb[2] = row[step * x];
            break;
        }
        }
    }
}

void WritePng(DesktopReader& reader, LONG bandRows)
{
    const BitmapInfoBlock& fileBlock = reader.block;
    const BITMAPINFOHEADER& header = fileBlock.header();
    const LONG height = header.biHeight;
    const LONG width = header.biWidth;
    FileSink sink(reader.file);
    PngStream png(sink, static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height));
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width) * 3);
    // Top row first: bands from the top down, each read bottom row first.
    for (LONG done = 0; done < height; done += bandRows) {
        const LONG rows = height - done < bandRows ? height - done : bandRows;
        reader.ReadBand(done, rows);
        if (done == 0) reader.KeepColourTable();
        for (LONG row = rows - 1; row >= 0; --row) {
            ToRgb(reader.pixels + reader.rowBytes * static_cast<std::uint32_t>(row), header.biBitCount, width,
                  fileBlock.info()->bmiColors, rgb.data());
            png.WriteRow(rgb.data());
        }
    }
    png.Finish();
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

SnapshotFormat SnapshotFormatFor(const std::wstring& path)
{
    return EndsWithIgnoringCase(path, L".png") ? SnapshotFormat::Png : SnapshotFormat::Bmp;
}

LONG DefaultBandRows(std::uint32_t rowBytes, LONG height)
{
    LONG rows = rowBytes == 0 ? height : static_cast<LONG>(kBandBytes / rowBytes);
    if (rows > height) rows = height;
    return rows < 1 ? 1 : rows;
}

UniqueBitmap CaptureWindowBitmap(HWND window, int left, int top, int width, int height)
{
    const UniqueWindowDc windowDc = WindowDcOf(window);
    const UniqueMemoryDc memoryDc(CreateCompatibleDC(windowDc.get().dc));
    UniqueBitmap bitmap(CreateCompatibleBitmap(windowDc.get().dc, width, height));
    {
        // The pixel read needs the bitmap out of every device context.
        ScopedSelectObject selected(memoryDc.get(), bitmap.get());
        BitBlt(memoryDc.get(), 0, 0, width, height, windowDc.get().dc, left, top, SRCCOPY);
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
    if (block.memory.get() == nullptr) return block;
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

void WriteDesktopSnapshot(const std::wstring& path, LONG bandRows)
{
    // The path is checked and the temporary file made before the screen is touched.
    SnapshotFile file(path);
    HWND desktop = GetDesktopWindow();
    RECT rectangle = {};
    GetWindowRect(desktop, &rectangle);
    const LONG width = rectangle.right - rectangle.left;
    const LONG height = rectangle.bottom - rectangle.top;
    const UniqueWindowDc screenDc = WindowDcOf(desktop);

    // The display's format, from a bitmap like those the bands are read through.
    BITMAP description = {};
    {
        UniqueBitmap probe(CreateCompatibleBitmap(screenDc.get().dc, 1, 1));
        if (GetObjectW(probe.get(), sizeof description, &description) == 0) {
            file.Fail(L"the screen's pixel format could not be read", L"GetObject");
        }
    }
    description.bmWidth = width;
    description.bmHeight = height;
    BitmapInfoBlock fileBlock = BuildBitmapInfoFor(description);
    if (fileBlock.memory.get() == nullptr) file.FailWithSystemError(ERROR_NOT_ENOUGH_MEMORY, L"LocalAlloc");
    const std::uint16_t rounded = RoundedBitCount(static_cast<std::uint16_t>(description.bmPlanes * description.bmBitsPixel));
    const std::uint32_t rowBytes = RowBytes(rounded, width);
    if (bandRows < 1 || bandRows > height) bandRows = DefaultBandRows(rowBytes, height);

    const std::uint32_t bandEntries = fileBlock.header().biClrUsed < kMaxPaletteEntries ? fileBlock.header().biClrUsed
                                                                                        : kMaxPaletteEntries;
    const std::uint32_t bandBlockBytes = sizeof(BITMAPINFOHEADER) + bandEntries * sizeof(RGBQUAD);
    BitmapInfoBlock bandBlock(LocalAlloc(LPTR, bandBlockBytes), bandBlockBytes);
    if (bandBlock.memory.get() == nullptr) file.FailWithSystemError(ERROR_NOT_ENOUGH_MEMORY, L"LocalAlloc");
    // At 24 and 32 bits a pixel (no colour table, one layout) each band is
    // read straight into one DIB section: one transfer a band, and no device
    // bitmap, memory DC and window DC made for each band and copied out of.
    // Those made most of a run's one (cold) snapshot on Wine: about half of a
    // 1920x1080 capture. Fewer bits keep the device bitmap and GetDIBits.
    BandSection bandSection;
    if (rounded >= 24) {
        BITMAPINFOHEADER& layout = bandBlock.header();
        layout = fileBlock.header();
        layout.biHeight = bandRows;
        layout.biSizeImage = rowBytes * static_cast<std::uint32_t>(bandRows);
        bandSection.Make(screenDc.get().dc, bandBlock.info());
    }
    const BandSection* section = bandSection.bits() != nullptr ? &bandSection : nullptr;
    UniqueGlobalMemory pixels;
    if (section == nullptr) {
        pixels.reset(GlobalAlloc(GMEM_FIXED, rowBytes * static_cast<std::uint32_t>(bandRows)));
        if (pixels.get() == nullptr) file.FailWithSystemError(ERROR_NOT_ENOUGH_MEMORY, L"GlobalAlloc");
    }

    BYTE* bandPixels = section != nullptr ? section->bits() : static_cast<BYTE*>(pixels.get());
    DesktopReader reader{desktop, rectangle, screenDc.get().dc, fileBlock, bandBlock, bandPixels, rowBytes, file,
                         section, bandRows};
    if (SnapshotFormatFor(path) == SnapshotFormat::Png) {
        WritePng(reader, bandRows);
    } else {
        WriteBmp(reader, bandRows);
    }
    file.Commit();
}
