// A run with no pattern to search for asks no window for its title: with no
// placement to do either it runs no scan at all, and with one it scans only
// to place the window.

#include "supervision.h"

#include <doctest.h>

#include <string>

namespace {

// How long a window stays up while nothing may ask for its title: at a scan
// a second, the watch of a run with a pattern reads it twice meanwhile.
constexpr DWORD kQuietWhileMs = 2500;

struct UnneededScanCase {
    const char* label;
    std::vector<std::wstring> options;
    // The window is moved there (its report's left edge), or not at all.
    bool placed;
    int expectedCode;
};

}  // namespace

TEST_CASE("without a pattern no title is read: no scan without a placement, and only the placement with one")
{
    const UnneededScanCase cases[] = {
        {"neither a pattern nor a placement", {}, false, 7},
        {"a placement without a pattern", {L"--x=37"}, true, 7},
        // With searchall the run waits on for a match after the tree has
        // ended, up to its timeout.
        {"searchall without a pattern", {L"--searchall=on", L"--timeout=20"}, false, 4},
    };
    for (const UnneededScanCase& c : cases) {
        CAPTURE(c.label);
        // The placement takes the ordinary window; the popup beside it is
        // never moved, and tells of every read of its title.
        const std::wstring placedTitle = UniqueTitle(L"Placed");
        const std::wstring title = UniqueTitle(L"Watched");
        const std::wstring report = MakeTestDirectory(L"unneeded-scans") + L"\\report.txt";
        std::vector<std::wstring> options =
            FixtureProgram({L"window=" + placedTitle, L"window=" + title, L"style=popup", L"reporttitlereads=Watched",
                            L"report=" + report});
        options.push_back(L"--frequency=1");
        options.insert(options.end(), c.options.begin(), c.options.end());
        options.push_back(L"--verbose=1");
        CapturedRun tool(JoinCommandLine(ToolPath(), options));
        REQUIRE(tool.started());
        HWND window = nullptr;
        // Found by its caption, which asks the window nothing.
        REQUIRE(WaitUntil([&] {
            window = FindWindowW(nullptr, title.c_str());
            return window != nullptr && IsWindowVisible(window);
        }, 2 * kEventWaitMs, 20));
        if (c.placed) {
            // The scan that placed it would have read its title next.
            const std::string placedAt = "rect " + WideToUtf8(placedTitle) + " 37 ";
            CHECK(WaitUntil([&] { return !ReportLines(report, placedAt).empty(); }, 2 * kEventWaitMs, 20));
        }
        Sleep(kQuietWhileMs);
        const HWND placed = FindWindowW(nullptr, placedTitle.c_str());
        REQUIRE(placed != nullptr);
        REQUIRE(PostMessageW(placed, WM_CLOSE, 0, 0));
        REQUIRE(PostMessageW(window, WM_CLOSE, 0, 0));
        const SupervisedRun run = Supervised(tool.Finish(2 * kEventWaitMs));
        CHECK(run.result.exitCode == c.expectedCode);
        CAPTURE(ReadFileBytes(report));
        CAPTURE(run.result.standardError);
        CHECK(ReportLines(report, "title-read ").empty());
        CHECK(TreeStillAlive(run).empty());
    }
}

TEST_CASE("with a pattern the same window's title is read, and matches")
{
    const std::wstring title = UniqueTitle(L"Read");
    const std::wstring report = MakeTestDirectory(L"needed-scans") + L"\\report.txt";
    const std::vector<std::wstring> fixture = {L"window=" + title, L"style=popup", L"reporttitlereads=Read",
                                               L"report=" + report};
    std::vector<std::wstring> options = FixtureProgram(fixture);
    options.insert(options.end(), {L"--frequency=1", L"--regex=^" + title + L"$", L"--closeonmatch=on", L"--timeout=120"});
    const SupervisedRun run = Supervise(options);
    CHECK(run.result.exitCode == 0);
    CHECK_FALSE(ReportLines(report, "title-read " + WideToUtf8(title)).empty());
    CHECK(TreeStillAlive(run).empty());
}
