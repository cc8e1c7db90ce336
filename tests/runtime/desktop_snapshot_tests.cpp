// The desktop snapshot: the information block for every depth, and a real
// snapshot of the Xvfb desktop read back byte by byte and by ImageMagick.

#include "runtime_harness.h"

#include "host_shell.h"

#include "platform/project_info.h"
#include "capture/desktop_snapshot.h"

#include <doctest.h>

#include <cstdint>

namespace {

std::string IdentifyAnswer(const std::wstring& imagePath)
{
    return IdentifyFormat(imagePath, "%m %w %h %z");
}

}  // namespace

TEST_CASE("the information block for every depth")
{
    struct Case {
        WORD planes, bitsPerPixel;
        LONG width, height;
        std::uint32_t blockBytes, tableEntries, imageBytes;
    };
    const Case cases[] = {
        {1, 1, 33, 2, 48, 2, 8 * 2},               // 33 bits per row pad to 8 bytes
        {1, 4, 9, 3, 104, 16, 8 * 3},
        {1, 8, 5, 2, 1064, 256, 8 * 2},
        {1, 16, 3, 3, 262184, 65536, 8 * 3},       // a full table, though it holds no palette
        {1, 24, 1366, 2, 40, 0, 4100 * 2},         // 4098 bytes a row, padded to 4100
        {1, 32, 1920, 1080, 40, 0, 8294400},
        // Planes times bits rounds up to the next supported depth; the
        // header keeps the bitmap's own values.
        {1, 2, 10, 1, 104, 16, 8},
        {1, 15, 7, 1, 262184, 65536, 16},
        {2, 4, 3, 1, 1064, 256, 4},
        {1, 20, 2, 1, 40, 0, 8},
    };
    for (const Case& c : cases) {
        CAPTURE(c.planes);
        CAPTURE(c.bitsPerPixel);
        CAPTURE(c.width);
        BITMAP description = {};
        description.bmWidth = c.width;
        description.bmHeight = c.height;
        description.bmPlanes = c.planes;
        description.bmBitsPixel = c.bitsPerPixel;
        description.bmWidthBytes = (c.width * c.bitsPerPixel + 15) / 16 * 2;
        const BitmapInfoBlock block = BuildBitmapInfoFor(description);
        REQUIRE(block.info() != nullptr);
        CHECK(block.size == c.blockBytes);
        CHECK(LocalSize(block.memory.get()) >= c.blockBytes);
        const BITMAPINFOHEADER& header = block.header();
        CHECK(header.biSize == 40);
        CHECK(header.biWidth == c.width);
        CHECK(header.biHeight == c.height);
        CHECK(header.biPlanes == c.planes);
        CHECK(header.biBitCount == c.bitsPerPixel);
        CHECK(header.biCompression == BI_RGB);
        CHECK(header.biSizeImage == c.imageBytes);
        CHECK(header.biXPelsPerMeter == 0);
        CHECK(header.biYPelsPerMeter == 0);
        CHECK(header.biClrUsed == c.tableEntries);
        CHECK(header.biClrImportant == 0);
        // The colour table starts zero-filled: the snapshot writes none itself.
        const auto* table = reinterpret_cast<const unsigned char*>(block.info()) + sizeof(BITMAPINFOHEADER);
        std::uint32_t nonZero = 0;
        for (std::uint32_t at = 0; at < 4 * c.tableEntries; ++at) nonZero += table[at] != 0;
        CHECK(nonZero == 0);
    }
}

TEST_CASE("a desktop snapshot holds the whole screen, bottom row first, in the display's format")
{
    const std::wstring directory = MakeTestDirectory(L"runtime-snapshot");
    const std::wstring green = UniqueTitle(L"snapshot green");
    const std::wstring blue = UniqueTitle(L"snapshot blue");
    FixtureRun fixture({L"window=" + green, L"rect=200,120,320,200", L"color=00FF00", L"window=" + blue,
                        L"rect=760,640,300,180", L"color=0000FF"},
                       Registration::NotRegistered);
    const HWND greenWindow = fixture.WaitForWindow(green);
    const HWND blueWindow = fixture.WaitForWindow(blue);
    REQUIRE(greenWindow != nullptr);
    REQUIRE(blueWindow != nullptr);
    const POINT greenAt = ClientCentre(greenWindow);
    const POINT blueAt = ClientCentre(blueWindow);
    REQUIRE(WaitUntil([&] { return ScreenShows(greenAt, kGreen) && ScreenShows(blueAt, kBlue); }, kEventWaitMs));

    const std::wstring path = directory + L"\\desktop.bmp";
    WriteDesktopSnapshot(path);
    const BmpBytes file{ReadFileBytes(path)};
    CheckSnapshotLayout(file);
    // Xvfb at depth 24 reports 32 bits per pixel; the pixel reads below
    // cover the direct-colour formats.
    REQUIRE(file.U16(28) >= 24);

    // The two windows sit in different rows: a top-down file would swap them.
    CHECK(PixelAt(file, greenAt.x, greenAt.y) == kGreen);
    CHECK(PixelAt(file, blueAt.x, blueAt.y) == kBlue);
    CHECK_FALSE(PixelAt(file, greenAt.x, DesktopRect().bottom - 1 - greenAt.y) == kGreen);

    // A reader nobody here wrote takes it as a Windows 3 bitmap (the
    // 40-byte header) with the screen's size and 8 bits a channel.
    const RECT desktop = DesktopRect();
    CHECK(IdentifyAnswer(path) == "BMP3 " + std::to_string(desktop.right - desktop.left) + " " +
                                                 std::to_string(desktop.bottom - desktop.top) + " 8");
    CHECK(IdentifyFormat(path, "%[opaque]") == "true");
}

TEST_CASE("a snapshot replaces an existing file")
{
    const std::wstring directory = MakeTestDirectory(L"runtime-snapshot-replace");
    const std::wstring path = directory + L"\\existing.bmp";
    // Longer than any snapshot of the screen: appending would grow it, writing
    // over it without truncating would keep its length.
    const RECT desktop = DesktopRect();
    const std::size_t longer = static_cast<std::size_t>(desktop.right - desktop.left) *
                               static_cast<std::size_t>(desktop.bottom - desktop.top) * 4 * 2;
    REQUIRE(WriteFileBytes(path, std::string(longer, 'Z')));
    WriteDesktopSnapshot(path);
    const BmpBytes file{ReadFileBytes(path)};
    CheckSnapshotLayout(file);
    CHECK(file.bytes.size() < longer);
}
