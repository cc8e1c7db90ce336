// Snapshots against the screen itself: at the display's depth (the depth
// table runs this file's "[depth]" case under Xvfb at 8, 16 and 24 bits),
// as .bmp and as .png, read by ImageMagick and compared with its own
// `import -window root`; bands of any height give the same bytes; and the
// PNG encoder on pictures that are hard to compress.

#include "runtime_harness.h"

#include "host_shell.h"

#include "capture/desktop_snapshot.h"
#include "capture/png_stream.h"

#include <doctest.h>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

// A caret that blinks between the snapshot and the reference: one thin
// column of a text line.
constexpr long kCaretAllowancePixels = 2 * 32;

void WaitUntilPainted(FixtureRun& fixture, const std::vector<std::pair<std::wstring, Colour>>& windows,
                      Caller caller = Caller::current())
{
    std::vector<POINT> centres;
    for (const auto& [title, colour] : windows) {
        const HWND window = fixture.WaitForWindow(title);
        REQUIRE_AT(caller, window != nullptr);
        centres.push_back(ClientCentre(window));
    }
    const bool painted = WaitUntil(
        [&] {
            for (std::size_t index = 0; index < windows.size(); ++index) {
                if (!ScreenShows(centres[index], windows[index].second)) return false;
            }
            return true;
        },
        kEventWaitMs);
    INFO("the fixture's windows were not painted");
    REQUIRE_AT(caller, painted);
}

// Fixture windows in colours every depth shows exactly (among the 20
// reserved colours of an 8-bit palette), painted before the test goes on.
struct PaintedDesktop {
    std::wstring green = UniqueTitle(L"depth green");
    std::wstring blue = UniqueTitle(L"depth blue");
    std::wstring magenta = UniqueTitle(L"depth magenta");
    FixtureRun fixture{{L"window=" + green, L"rect=200,120,320,200", L"color=00FF00", L"window=" + blue,
                        L"rect=700,500,300,180", L"color=0000FF", L"window=" + magenta, L"rect=40,600,260,220",
                        L"color=FF00FF"},
                       Registration::NotRegistered};
    PaintedDesktop()
    {
        WaitUntilPainted(fixture, {{green, kGreen}, {blue, kBlue}, {magenta, Colour{0xFF, 0x00, 0xFF}}});
    }
};

std::string Unix(const std::wstring& path)
{
    return ShellQuoted(UnixPathOf(path));
}

// ImageMagick's count of pixels that differ between two pictures by more
// than the fuzz (a percentage of the channels' range), or -1.
long DifferingPixels(const std::wstring& first, const std::wstring& second, const char* fuzz = "0%")
{
    const std::string answer = HostShellOutput("compare -metric AE -fuzz " + std::string(fuzz) + " " + Unix(first) +
                                               " " + Unix(second) + " null:");
    INFO("compare: ", answer);
    char* end = nullptr;
    const long count = std::strtol(answer.c_str(), &end, 10);
    return answer.empty() || *end != '\0' ? -1 : count;
}

std::string DesktopSize()
{
    const RECT desktop = DesktopRect();
    return std::to_string(desktop.right - desktop.left) + " " + std::to_string(desktop.bottom - desktop.top);
}

struct StringSink : ByteSink {
    void Put(const void* data, std::uint32_t bytes) override
    {
        text.append(static_cast<const char*>(data), bytes);
    }
    std::string text;
};

}  // namespace

TEST_CASE("[depth] snapshots equal the screen at this display depth, as .bmp and as .png")
{
    INFO("display depth: ", DisplayBitsPerPixel());
    const std::wstring directory = MakeTestDirectory(L"snapshot-depth");
    PaintedDesktop desktop;
    struct Case {
        const wchar_t* name;
        const char* format;
    };
    for (const Case& c : {Case{L"shot.bmp", "BMP3"}, Case{L"shot.png", "PNG"}, Case{L"SHOT.PnG", "PNG"}}) {
        CAPTURE(WideToUtf8(c.name));
        const std::wstring path = directory + L"\\" + c.name;
        const std::wstring screen = directory + L"\\screen.png";
        DeleteFileW(screen.c_str());
        WriteDesktopSnapshot(path);
        // The reference, taken by ImageMagick from the X server right after;
        // -descend reads each window through its own colormap (at 8 bits
        // Wine's windows have one of their own, and the root's colormap
        // shows Wine's reserved colours as black).
        CHECK(HostShellOutput("import -window root -descend " + Unix(screen) + " && echo taken") == "taken");
        CHECK(IdentifyFormat(path, "%m %w %h") == std::string(c.format) + " " + DesktopSize());
        CHECK(IdentifyFormat(path, "%[opaque]") == "true");
        // At 16 bits the file holds 5 bits of green (BI_RGB), the screen 6:
        // one step of the screen's green, 2.4 % of the range, is allowed there.
        const long differing = DifferingPixels(path, screen, DisplayBitsPerPixel() == 16 ? "3%" : "0%");
        CHECK(differing >= 0);
        CHECK(differing <= kCaretAllowancePixels);
    }
    // The PNG's pixels are the .BMP's, not only the screen's. At 16 bits the
    // .BMP holds 5 bits a channel, which the PNG widens to 8 by repeating the
    // top bits, as ImageMagick 6 reads the .BMP; ImageMagick 7 (Debian 13)
    // reads each 5-bit value as its exact share of the range instead, at most
    // 0.3 % away from that. A fuzz of 1 % takes that reading and still counts
    // every pixel whose 5-bit value differs (one step is 3.2 %).
    CHECK(DifferingPixels(directory + L"\\shot.bmp", directory + L"\\shot.png",
                          DisplayBitsPerPixel() == 16 ? "1%" : "0%") == 0);
}

TEST_CASE("bands of any height give the same file")
{
    const std::wstring directory = MakeTestDirectory(L"snapshot-bands");
    PaintedDesktop desktop;
    const RECT area = DesktopRect();
    const LONG height = area.bottom - area.top;
    for (const wchar_t* extension : {L".bmp", L".png"}) {
        CAPTURE(WideToUtf8(extension));
        const std::wstring whole = directory + L"\\whole" + extension;
        WriteDesktopSnapshot(whole, height);
        const std::string expected = ReadFileBytes(whole);
        REQUIRE(!expected.empty());
        for (LONG rows : {LONG{1}, LONG{7}, height - 1, LONG{0}}) {
            CAPTURE(rows);
            const std::wstring banded = directory + L"\\banded" + extension;
            WriteDesktopSnapshot(banded, rows);
            CHECK(ReadFileBytes(banded) == expected);
        }
    }
}

TEST_CASE("the PNG stream holds exactly the rows given, for pictures hard and easy to compress")
{
    const std::wstring directory = MakeTestDirectory(L"png-stream");
    struct Case {
        const char* name;
        std::uint32_t width, height;
        int pattern;
    };
    // Wide enough that a row is longer than the compressor's window, tall
    // enough that the input passes the window many times.
    const Case cases[] = {
        {"noise", 301, 257, 0}, {"flat", 1280, 40, 1}, {"gradient", 700, 300, 2},
        {"repeated rows", 999, 200, 3}, {"one pixel", 1, 1, 0}, {"longer than the window", 12000, 5, 2},
    };
    for (const Case& c : cases) {
        CAPTURE(c.name);
        std::string expected;
        StringSink sink;
        {
            PngStream png(sink, c.width, c.height);
            std::uint32_t random = 12345;
            std::vector<std::uint8_t> row(c.width * 3);
            for (std::uint32_t y = 0; y < c.height; ++y) {
                for (std::uint32_t x = 0; x < c.width * 3; ++x) {
                    random = random * 1103515245u + 12345u;
                    switch (c.pattern) {
                    case 0: row[x] = static_cast<std::uint8_t>(random >> 16); break;
                    case 1: row[x] = static_cast<std::uint8_t>(x % 3 == 0 ? 0x3A : 0x6E); break;
                    case 2: row[x] = static_cast<std::uint8_t>(x / 3 + y * (x % 3 + 1)); break;
                    default:
                        if (y == 0) row[x] = static_cast<std::uint8_t>(random >> 16);
                        break;
                    }
                }
                png.WriteRow(row.data());
                expected.append(reinterpret_cast<const char*>(row.data()), row.size());
            }
            png.Finish();
        }
        const std::wstring path = directory + L"\\stream.png";
        const std::wstring raw = directory + L"\\stream.rgb";
        DeleteFileW(raw.c_str());
        REQUIRE(WriteFileBytes(path, sink.text));
        CHECK(IdentifyFormat(path, "%m %w %h %z") ==
              "PNG " + std::to_string(c.width) + " " + std::to_string(c.height) + " 8");
        CHECK(HostShellOutput("convert " + Unix(path) + " -depth 8 rgb:" + Unix(raw) + " && echo done") == "done");
        const std::string decoded = ReadFileBytes(raw);
        CHECK(decoded.size() == expected.size());
        CHECK(decoded == expected);
        if (c.pattern == 1) CHECK(sink.text.size() < expected.size() / 50);
    }
}
