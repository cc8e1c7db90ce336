// The title monitor thread: its first scan, the timer's ticks at the set
// frequency, long titles on its own big stack, and scans that meet windows
// which do not answer or vanish.

#include "runtime_harness.h"

#include <doctest.h>

namespace {

// The title monitor of these tests closes what it matches, so the fixture's
// report shows which title matched.
ProgramOptions& ClosingMonitorSettings(const std::wstring& pattern, std::uint32_t frequency)
{
    ProgramOptions& options = FreshSettings();
    SetPattern(options, pattern);
    options.closeonmatch = true;
    options.frequency = frequency;
    return options;
}

// One period of the timer (more than a day) lies far beyond every wait here.
constexpr std::uint32_t kNoTickFrequency = 100000;

// Starts the monitor on a window that does not match, then gives the window
// a matching title and returns how long after the change the monitor ended
// by itself. The test renames the window itself (a message that has been
// handled when the call returns), so it knows the moment of the change.
DWORD MatchDelayAfterTitleChange(std::uint32_t frequency, Caller caller = Caller::current())
{
    const std::wstring before = UniqueTitle(L"title before");
    const std::wstring after = UniqueTitle(L"title after");
    FixtureRun fixture({L"window=" + before}, Registration::Registered, caller);
    const HWND window = fixture.WaitForWindow(before);
    REQUIRE_AT(caller, window != nullptr);
    ProgramOptions& options = FreshSettings();
    SetPattern(options, ExactTitlePattern(after));
    options.frequency = frequency;
    TitleMonitorRun monitor(caller);
    // A few periods without a match (at frequency 0 that is many scans).
    CHECK_AT(caller, !monitor.EndedWithin(1500));

    REQUIRE_AT(caller, SetWindowTextW(window, after.c_str()));
    const DWORD changed = GetTickCount();
    REQUIRE_AT(caller, TitleOf(window) == after);
    DWORD exitCode = 1;
    REQUIRE_AT(caller, monitor.EndedWithin(kEventWaitMs, &exitCode));
    const DWORD delay = GetTickCount() - changed;
    CHECK_EQ_AT(caller, exitCode, 0u);
    return delay;
}

// The shortest delay of up to three tries, stopping at the first within
// `bound`: a loaded machine may hold up one wake-up, hardly three in a row,
// while a wrong period misses the bound every time.
DWORD ShortestMatchDelay(std::uint32_t frequency, DWORD bound, Caller caller = Caller::current())
{
    DWORD shortest = 0xFFFFFFFF;
    for (int attempt = 0; attempt < 3 && shortest > bound; ++attempt) {
        const DWORD delay = MatchDelayAfterTitleChange(frequency, caller);
        if (delay < shortest) shortest = delay;
    }
    return shortest;
}

}  // namespace

TEST_CASE("a window that matches when the thread starts ends the thread without a tick")
{
    const std::wstring title = UniqueTitle(L"matches at once");
    FixtureRun fixture({L"window=" + title}, Registration::Registered);
    REQUIRE(fixture.WaitForWindow(title) != nullptr);
    ClosingMonitorSettings(ExactTitlePattern(title), kNoTickFrequency);
    TitleMonitorRun monitor;
    DWORD exitCode = 1;
    CHECK(monitor.EndedWithin(kEventWaitMs, &exitCode));
    CHECK(exitCode == 0);
    CHECK(WaitUntil([&] { return !fixture.ReportLines("close " + WideToUtf8(title)).empty(); }, kEventWaitMs));
}

TEST_CASE("without a match the thread scans on until it is told to stop")
{
    const std::wstring title = UniqueTitle(L"never matched");
    FixtureRun fixture({L"window=" + title}, Registration::Registered);
    REQUIRE(fixture.WaitForWindow(title) != nullptr);
    ClosingMonitorSettings(L"^a title nobody has$", 0);
    TitleMonitorRun monitor;
    CHECK_FALSE(monitor.EndedWithin(1500));
    CHECK(monitor.Stop());
    DWORD exitCode = 1;
    CHECK(monitor.EndedWithin(0, &exitCode));
    CHECK(exitCode == 0);
    CHECK(fixture.ReportLines("close ").empty());
}

TEST_CASE("a title that appears later is found at the next tick")
{
    // One tick a second: the match comes at the first tick after the change.
    const DWORD bound = 1000 + 1000;  // the period, and a generous second for the scan and the wake-up
    CHECK(ShortestMatchDelay(1, bound) <= bound);
}

TEST_CASE("frequency 0 scans again almost at once")
{
    // The platform raises a zero period to its minimum of about 10 ms.
    const DWORD bound = 999;  // well short of the shortest period that can be set, a second
    CHECK(ShortestMatchDelay(0, bound) <= bound);
}

TEST_CASE("a 65,535-character title is searched whole")
{
    const std::wstring title = std::wstring(65532, L'x') + L"foo";
    FixtureRun fixture({L"window=placeholder", L"longtitle=65532:foo"}, Registration::Registered);
    const HWND window = fixture.WaitForWindow(title);
    REQUIRE(window != nullptr);
    REQUIRE(TitleOf(window).size() == 65535);

    // The standard library's search recurses about once per character: this
    // needs the monitor thread's own big stack.
    ClosingMonitorSettings(L".*foo", kNoTickFrequency);
    TitleMonitorRun monitor;
    DWORD exitCode = 1;
    CHECK(monitor.EndedWithin(2 * kEventWaitMs, &exitCode));
    CHECK(exitCode == 0);
    CHECK(WaitUntil([&] { return !fixture.ReportLines("close " + WideToUtf8(title)).empty(); }, kEventWaitMs));
}

TEST_CASE("a window that does not answer does not keep the scan from a matching window")
{
    const std::wstring hungTitle = UniqueTitle(L"hung");
    const std::wstring title = UniqueTitle(L"answers");
    FixtureRun fixture({L"window=" + title, L"hangwindow=" + hungTitle}, Registration::Registered);
    const HWND hung = fixture.WaitForWindow(hungTitle);
    const HWND answering = fixture.WaitForWindow(title);
    REQUIRE(hung != nullptr);
    REQUIRE(answering != nullptr);
    // The scan must meet the hung window first: send the answering one to
    // the bottom (a call that its own, pumping thread carries out).
    REQUIRE(SetWindowPos(answering, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE));
    REQUIRE(EnumerationIndex(hung) < EnumerationIndex(answering));

    ClosingMonitorSettings(ExactTitlePattern(title), kNoTickFrequency);
    TitleMonitorRun monitor;
    DWORD exitCode = 1;
    const bool ended = monitor.EndedWithin(kEventWaitMs, &exitCode);
    CHECK(ended);
    if (!ended) TerminateProcess(fixture.handle(), 0);  // releases a scan stuck on the hung window
    CHECK(exitCode == 0);
    CHECK(WaitUntil([&] { return !fixture.ReportLines("close " + WideToUtf8(title)).empty(); }, kEventWaitMs));
}

TEST_CASE("windows destroyed during scans never end the process")
{
    // The probe scans at frequency 0 while the fixture creates, renames and
    // destroys windows for 3 s; a scan that took a vanished window for a
    // failure would end the probe with exit code 1. Under Wine a churned
    // window is hardly ever seen gone between two calls of one check (none in
    // thousands of back-to-back scans here; Windows promises nothing either
    // way), so the next case destroys a window at a chosen moment of its check.
    const ProcessResult result = RunRuntimeProbe({L"churn-scan"}, 3 * kEventWaitMs);
    CAPTURE(result.standardOutput);
    CAPTURE(result.standardError);
    CHECK(result.exitCode == 0);
    CHECK(result.standardError.empty());
    auto values = ProbeValues(result);
    CHECK(values["fixture-exit"] == "0");
    CHECK(values["monitor-running"] == "1");
    CHECK(values["monitor-exit"] == "0");
}

TEST_CASE("a matched window that is gone before its close request is passed by and the scan goes on")
{
    // The probe's first window destroys itself while the scan reads its
    // title: the title matches, but the close request cannot be posted.
    const ProcessResult result = RunRuntimeProbe({L"vanish-on-title-read"});
    CAPTURE(result.standardOutput);
    CHECK(result.exitCode == 0);
    CHECK(result.standardError.empty());
    auto values = ProbeValues(result);
    CHECK(values["vanished"] == "1");  // so the scan met it first and read its title
    CHECK(values["scan-matched"] == "1");
    // The scan went on to the next matching window and asked it to close.
    CHECK(values["lasting-close-requests"] == "1");
}
