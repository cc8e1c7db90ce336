// The window check of one scan, on the windows of registered fixture
// processes: the one-time placement, which windows are candidates, the title
// search and the match actions.

#include "runtime_harness.h"

#include "debugger/process_monitor.h"
#include "titles/window_check.h"

#include <doctest.h>

#include <cstdint>

namespace {

constexpr std::uint32_t kNotGiven = kPlacementNotGiven;
// Where and how big qvfixture makes a window without rect=.
const RECT kFixtureDefaultRect = {100, 100, 340, 260};

void SetPlacement(ProgramOptions& options, std::uint32_t x, std::uint32_t y, std::uint32_t width,
                  std::uint32_t height)
{
    options.x = x;
    options.y = y;
    options.width = width;
    options.height = height;
}

bool SameRect(const RECT& a, const RECT& b)
{
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// The fixture's own window when its title is empty. Wine 10 gives every GUI
// process a hidden top-level window of class "Wine IME" with an empty title,
// listed before the fixture's (Windows' hidden IME windows have titles).
HWND WaitForVisibleUntitledWindow(const FixtureRun& fixture)
{
    const auto visibleUntitled = [](HWND window) {
        wchar_t text[2] = {};  // read without a message, as for any other process's window
        return IsWindowVisible(window) && GetWindowTextW(window, text, 2) == 0;
    };
    HWND found = nullptr;
    WaitUntil([&] { return (found = FindTopLevelWindowOf(fixture.processId(), visibleUntitled)) != nullptr; },
              20000, 50);
    return found;
}

// The window's rectangle once it has settled on `expected`, as the platform
// and the fixture's own report see it. The placement is in work-area
// coordinates, which on Xvfb (no taskbar) are the screen's; on Windows a
// taskbar at the top or left would shift the screen rectangle by its size.
void CheckWindowAt(const FixtureRun& fixture, HWND window, const std::wstring& title, const RECT& expected,
                   Caller caller = Caller::current())
{
    CAPTURE(RectText(expected));
    CHECK_AT(caller, WaitUntil([&] { return SameRect(WindowRectOf(window), expected); }, kEventWaitMs));
    CHECK_EQ_AT(caller, RectText(WindowRectOf(window)), RectText(expected));
    const std::string prefix = "rect " + WideToUtf8(title) + " ";
    CHECK_AT(caller, WaitUntil([&] {
        const auto lines = fixture.ReportLines(prefix);
        return !lines.empty() && lines.back() == prefix + RectText(expected);
    }, kEventWaitMs));
}

std::uint32_t Signed(int value)
{
    return static_cast<std::uint32_t>(value);  // as the parser stores a negative coordinate
}

}  // namespace

TEST_CASE("the first ordinary window of a registered process is placed as the settings say")
{
    struct Case {
        const char* name;
        std::uint32_t x, y, width, height;
        RECT expected;
    };
    const Case cases[] = {
        {"all four", 50, 60, 300, 200, {50, 60, 350, 260}},
        {"negative x", Signed(-10), kNotGiven, kNotGiven, kNotGiven, {-10, 100, 340, 260}},
        {"only width", kNotGiven, kNotGiven, 500, kNotGiven, {100, 100, 600, 260}},
        {"only height", kNotGiven, kNotGiven, kNotGiven, 50, {100, 100, 340, 150}},
        {"only y", kNotGiven, 30, kNotGiven, kNotGiven, {100, 30, 340, 260}},
        {"x with width: the width counts from the new left", 20, kNotGiven, 100, kNotGiven, {20, 100, 120, 260}},
    };
    for (const Case& c : cases) {
        CAPTURE(c.name);
        ProgramOptions& options = FreshSettings();
        SetPlacement(options, c.x, c.y, c.width, c.height);
        const std::wstring title = UniqueTitle(L"placed");
        FixtureRun fixture({L"window=" + title}, Registration::Registered);
        const HWND window = fixture.WaitForWindow(title);
        REQUIRE(window != nullptr);
        REQUIRE(RectText(WindowRectOf(window)) == RectText(kFixtureDefaultRect));

        CHECK_FALSE(ScanMatched());  // no pattern: the scan only places
        CHECK(WindowPlaced);
        CheckWindowAt(fixture, window, title, c.expected);
    }
}

TEST_CASE("only the first ordinary window that a scan meets is placed, and only once")
{
    ProgramOptions& options = FreshSettings();
    SetPlacement(options, 30, 40, 200, 120);
    const RECT placed = {30, 40, 230, 160};
    const std::wstring firstTitle = UniqueTitle(L"ordinary one");
    const std::wstring secondTitle = UniqueTitle(L"ordinary two");
    FixtureRun fixture({L"window=" + firstTitle, L"window=" + secondTitle}, Registration::Registered);
    HWND one = fixture.WaitForWindow(firstTitle);
    HWND two = fixture.WaitForWindow(secondTitle);
    REQUIRE(one != nullptr);
    REQUIRE(two != nullptr);

    CHECK_FALSE(ScanMatched());
    CHECK(WindowPlaced);
    // The scan walks the windows in enumeration order.
    const bool oneFirst = EnumerationIndex(one) < EnumerationIndex(two);
    const HWND met = oneFirst ? one : two;
    const HWND other = oneFirst ? two : one;
    CheckWindowAt(fixture, met, oneFirst ? firstTitle : secondTitle, placed);
    CHECK(RectText(WindowRectOf(other)) == RectText(kFixtureDefaultRect));

    // Moved away by someone else, the placed window stays where it was put;
    // the other one is still not placed.
    REQUIRE(SetWindowPos(met, nullptr, 400, 300, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE));
    const RECT moved = {400, 300, 600, 420};
    CheckWindowAt(fixture, met, oneFirst ? firstTitle : secondTitle, moved);
    CHECK_FALSE(ScanMatched());
    CHECK_FALSE(ScanMatched());
    CHECK(RectText(WindowRectOf(met)) == RectText(moved));
    CHECK(RectText(WindowRectOf(other)) == RectText(kFixtureDefaultRect));
    CHECK(fixture.ReportLines("rect " + WideToUtf8(oneFirst ? secondTitle : firstTitle) + " ").size() == 1);
}

TEST_CASE("popup and child windows are never placed, but their titles are tested")
{
    ProgramOptions& options = FreshSettings();
    SetPlacement(options, 10, 10, 150, 90);
    const std::wstring popupTitle = UniqueTitle(L"popup");
    const std::wstring childTitle = UniqueTitle(L"child");
    FixtureRun fixture({L"window=" + popupTitle, L"style=popup", L"window=" + childTitle, L"style=child"},
                       Registration::Registered);
    const HWND popup = fixture.WaitForWindow(popupTitle);
    const HWND child = fixture.WaitForWindow(childTitle);
    REQUIRE(popup != nullptr);
    REQUIRE(child != nullptr);
    REQUIRE((GetWindowLongW(popup, GWL_STYLE) & (WS_POPUP | WS_VISIBLE)) == static_cast<LONG>(WS_POPUP | WS_VISIBLE));
    REQUIRE((GetWindowLongW(child, GWL_STYLE) & (WS_CHILD | WS_VISIBLE)) == (WS_CHILD | WS_VISIBLE));
    const RECT popupBefore = WindowRectOf(popup);
    const RECT childBefore = WindowRectOf(child);

    CHECK_FALSE(ScanMatched());
    SetPattern(options, L"^" + EscapeForPattern(popupTitle) + L"$");
    CHECK(ScanMatched());
    SetPattern(options, L"^" + EscapeForPattern(childTitle) + L"$");
    CHECK(ScanMatched());

    CHECK_FALSE(WindowPlaced);
    CHECK(RectText(WindowRectOf(popup)) == RectText(popupBefore));
    CHECK(RectText(WindowRectOf(child)) == RectText(childBefore));
}

TEST_CASE("an invisible window is neither placed nor tested")
{
    ProgramOptions& options = FreshSettings();
    SetPlacement(options, 60, 70, 200, 100);
    const std::wstring hiddenTitle = UniqueTitle(L"invisible");
    const std::wstring shownTitle = UniqueTitle(L"visible");
    FixtureRun fixture({L"window=" + shownTitle, L"window=" + hiddenTitle, L"style=invisible"},
                       Registration::Registered);
    const HWND hidden = fixture.WaitForWindow(hiddenTitle);
    const HWND shown = fixture.WaitForWindow(shownTitle);
    REQUIRE(hidden != nullptr);
    REQUIRE(shown != nullptr);
    const RECT hiddenBefore = WindowRectOf(hidden);

    SetPattern(options, L"^" + EscapeForPattern(hiddenTitle) + L"$");
    CHECK_FALSE(ScanMatched());
    SetPattern(options, L"^" + EscapeForPattern(shownTitle) + L"$");
    CHECK(ScanMatched());

    // The visible one was the run's first ordinary candidate.
    CHECK(WindowPlaced);
    CheckWindowAt(fixture, shown, shownTitle, {60, 70, 260, 170});
    CHECK(RectText(WindowRectOf(hidden)) == RectText(hiddenBefore));
    CHECK_FALSE(IsWindowVisible(hidden));
}

TEST_CASE("a window that earlier scans passed by is a candidate from the first scan after its process is registered")
{
    ProgramOptions& options = FreshSettings();
    const std::wstring title = UniqueTitle(L"registered later");
    SetPattern(options, ExactTitlePattern(title));
    DWORD processId = 0;
    {
        FixtureRun fixture({L"window=" + title}, Registration::NotRegistered);
        processId = fixture.processId();
        REQUIRE(fixture.WaitForWindow(title) != nullptr);
        // Met by two scans, as a window of another program.
        CHECK_FALSE(ScanMatched());
        CHECK_FALSE(ScanMatched());
        EnsureRegistry();
        RegisterProcess(fixture.handle(), processId);
        CHECK(ScanMatched());
        CHECK(ScanMatched());
    }
    // Its entry leaves with the process: a later fixture may reuse the id.
    CHECK(WaitUntilUnregistered(processId));
}

TEST_CASE("the pattern is searched anywhere in the title, case-sensitive")
{
    struct Case {
        const wchar_t* pattern;
        bool matches;
    };
    const std::wstring ascii = L"Report Ready: build 42 done";
    const Case asciiCases[] = {
        {L"Report", true},                        // at the start
        {L"build 42", true},                      // in the middle
        {L"done", true},                          // at the end
        {L"b.ild\\s\\d+ d", true},
        {L"^Report Ready: build 42 done$", true}, // anchored: the whole title
        {L"^build 42", false},
        {L"^Report Ready$", false},
        {L"Ready: build 42 done!$", false},
        {L"report ready", false},                 // letter case differs
        {L"DONE", false},
        {L".*", true},
        {L"^$", false},
    };
    const std::wstring accented = L"Grüße – 日本語 ✓ 𝄞 Ölfeld";
    const Case accentedCases[] = {
        {L"Grüße", true},
        {L"日本語 ✓", true},
        {L"𝄞", true},
        {L"^Grüße – 日本語 ✓ 𝄞 Ölfeld$", true},
        {L"grüße", false},
        {L"ölfeld", false},
        {L"^日本語", false},
    };
    const struct {
        const std::wstring& title;
        const Case* begin;
        const Case* end;
    } groups[] = {
        {ascii, std::begin(asciiCases), std::end(asciiCases)},
        {accented, std::begin(accentedCases), std::end(accentedCases)},
    };
    for (const auto& group : groups) {
        CAPTURE(WideToUtf8(group.title));
        FixtureRun fixture({L"window=" + group.title}, Registration::Registered);
        const HWND window = fixture.WaitForWindow(group.title);
        REQUIRE(window != nullptr);
        REQUIRE(TitleOf(window) == group.title);
        for (const Case* c = group.begin; c != group.end; ++c) {
            CAPTURE(WideToUtf8(c->pattern));
            ProgramOptions& options = FreshSettings();
            SetPattern(options, c->pattern);
            CHECK(ScanMatched() == c->matches);
        }
    }
}

TEST_CASE("an empty title and an empty pattern never match")
{
    SUBCASE("an empty title, not even with patterns that match the empty text")
    {
        ProgramOptions& options = FreshSettings();
        // A placement shows that the window was a candidate all the same.
        SetPlacement(options, 40, 40, kNotGiven, kNotGiven);
        FixtureRun fixture({L"window="}, Registration::Registered);
        const HWND window = WaitForVisibleUntitledWindow(fixture);
        REQUIRE(window != nullptr);
        for (const wchar_t* pattern : {L".*", L"^$", L"x*"}) {
            CAPTURE(WideToUtf8(pattern));
            SetPattern(options, pattern);
            CHECK_FALSE(ScanMatched());
        }
        CHECK(WindowPlaced);
        CHECK(WaitUntil([&] { return WindowRectOf(window).left == 40 && WindowRectOf(window).top == 40; }, kEventWaitMs));
    }
    SUBCASE("an empty pattern, although its compiled form matches every title")
    {
        const std::wstring title = UniqueTitle(L"any title");
        FixtureRun fixture({L"window=" + title}, Registration::Registered);
        REQUIRE(fixture.WaitForWindow(title) != nullptr);
        ProgramOptions& options = FreshSettings();
        SetPattern(options, L"");
        CHECK_FALSE(ScanMatched());
        SetPattern(options, L"any title");  // the same window, with a pattern
        CHECK(ScanMatched());
    }
}

TEST_CASE("with searchall the windows of unregistered programs are tested and none is placed")
{
    const std::wstring title = UniqueTitle(L"unrelated program");
    FixtureRun fixture({L"window=" + title}, Registration::NotRegistered);
    const HWND window = fixture.WaitForWindow(title);
    REQUIRE(window != nullptr);
    const RECT before = WindowRectOf(window);

    ProgramOptions& options = FreshSettings();
    SetPattern(options, L"^" + EscapeForPattern(title) + L"$");
    SetPlacement(options, 5, 5, 100, 100);
    options.closeonmatch = true;
    // Without searchall the window is not a candidate.
    CHECK_FALSE(ScanMatched());
    CHECK_FALSE(WindowPlaced);

    options.searchall = true;
    CHECK(ScanMatched());
    CHECK(WaitUntil([&] { return !fixture.ReportLines("close " + WideToUtf8(title)).empty(); }, kEventWaitMs));
    CHECK_FALSE(WindowPlaced);
    CHECK(fixture.ReportLines("rect " + WideToUtf8(title) + " ") ==
          std::vector<std::string>{"rect " + WideToUtf8(title) + " " + RectText(before)});
}

TEST_CASE("on a match the snapshot is written before the close request, which the window receives")
{
    const std::wstring directory = MakeTestDirectory(L"runtime-match-actions");
    const std::wstring snapshot = directory + L"\\match.bmp";
    const std::wstring title = UniqueTitle(L"matched and closed");
    FixtureRun fixture({L"window=" + title, L"rect=300,200,320,220", L"color=00FF00"}, Registration::Registered);
    const HWND window = fixture.WaitForWindow(title);
    REQUIRE(window != nullptr);
    const POINT centre = ClientCentre(window);
    REQUIRE(WaitUntil([&] { return ScreenShows(centre, kGreen); }, kEventWaitMs));

    ProgramOptions& options = FreshSettings();
    SetPattern(options, L"^" + EscapeForPattern(title) + L"$");
    options.regexsnapshot = snapshot;
    options.closeonmatch = true;
    options.frequency = 100000;  // no tick within the test: the first scan does it all
    const std::string closeLine = "close " + WideToUtf8(title);
    bool snapshotCompleteAtClose = false;
    {
        TitleMonitorRun monitor;
        // Watch for the close request to arrive and look at the snapshot file
        // at once: it must be whole by then.
        const bool closed = WaitUntil([&] { return !fixture.ReportLines(closeLine).empty(); }, kEventWaitMs, 2);
        WIN32_FILE_ATTRIBUTE_DATA attributes = {};
        snapshotCompleteAtClose = GetFileAttributesExW(snapshot.c_str(), GetFileExInfoStandard, &attributes) &&
                                  attributes.nFileSizeHigh == 0 &&
                                  attributes.nFileSizeLow == ExpectedSnapshotBytes();
        REQUIRE(closed);
        DWORD exitCode = 1;
        CHECK(monitor.EndedWithin(kEventWaitMs, &exitCode));
        CHECK(exitCode == 0);
    }
    CHECK(snapshotCompleteAtClose);
    CHECK(fixture.ReportLines(closeLine) == std::vector<std::string>{closeLine});

    const BmpBytes file{ReadFileBytes(snapshot)};
    CheckSnapshotLayout(file);
    // The window was still on the screen when the snapshot was taken.
    CHECK(PixelAt(file, centre.x, centre.y) == kGreen);
    // SC_CLOSE closed the fixture's only window, and with it the fixture.
    DWORD fixtureExit = 1;
    CHECK(fixture.WaitExit(kEventWaitMs, &fixtureExit));
    CHECK(fixtureExit == 0);
}
