// Windows whose answers could crash or stall the watch, in whole supervised
// runs: an absurd title length, a window hung from its start, and a hung
// window beside the one that matches while a placement is asked for.

#include "supervision.h"

#include <doctest.h>

namespace {

std::wstring Path(const std::wstring& directory, const std::wstring& name)
{
    return directory + L"\\" + name;
}

void CheckNothingLeft(const SupervisedRun& run)
{
    CHECK_FALSE(run.result.timedOut);
    CHECK_FALSE(run.result.pipeHeldOpen);
    CHECK(run.treeProcessIds.size() >= 4);
    CHECK(TreeStillAlive(run).empty());
}

bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

}  // namespace

TEST_CASE("a window that answers an absurd title length is read whole, matched and closed")
{
    const std::wstring directory = MakeTestDirectory(L"absurd-length");
    struct Case {
        const char* name;
        std::vector<std::wstring> window;  // fixture arguments after window=
        std::wstring pattern;
    };
    const std::wstring stem = UniqueTitle(L"Absurd");
    const Case cases[] = {
        // A title that fits the first read: its length is never asked.
        {"a short title", {L"window=" + stem + L" short", L"textlength=0x7FFFFFF0"}, L"^" + stem + L" short$"},
        // A title longer than the first read: the length is asked. An answer
        // past what a message may carry is read from the caption, so the
        // window is never sent a buffer of that size (on Wine 10, one near
        // 2 MiB makes the window's own GetMessage fail, and the fixture end).
        {"a title of 70,000 characters",
         {L"window=T", L"longtitle=70000:" + stem + L" long", L"textlength=0x7FFFFFF0"}, L"x" + stem + L" long$"},
        {"every bit set", {L"window=T", L"longtitle=2000:" + stem + L" ones", L"textlength=0xFFFFFFFF"},
         L"x" + stem + L" ones$"},
        // Longer than a 16-bit length holds, with an honest length.
        {"65,535 characters, honest length", {L"window=T", L"longtitle=65535:" + stem + L" 65535"},
         L"x" + stem + L" 65535$"},
        // Honest, and longer than a message may carry.
        {"900,000 characters, honest length", {L"window=T", L"longtitle=900000:" + stem + L" 900000"},
         L"x" + stem + L" 900000$"},
    };
    for (const Case& c : cases) {
        INFO(c.name);
        const std::wstring report = Path(directory, L"report.txt");
        const std::wstring shot = Path(directory, L"match.bmp");
        DeleteFileW(report.c_str());
        DeleteFileW(shot.c_str());
        SupervisedRun run = Supervise(Join(FixtureProgram(Join(c.window, {L"report=" + report})),
                                           {L"--regex=" + c.pattern, L"--closeonmatch=on",
                                            L"--regexsnapshot=" + shot, L"--timeout=60", L"--frequency=1"}));
        CHECK(run.result.exitCode == 0);
        CHECK(ReportLines(report, "close ").size() == 1);
        if (run.result.exitCode != 0) MESSAGE(run.standardError());
        std::string why;
        CHECK_MESSAGE(IsValidDesktopSnapshot(shot, &why), why);
        CHECK(EndsWithReturnCode(run, 0));
        CheckNothingLeft(run);
    }
}

TEST_CASE("a window hung from its start still matches by its caption: the snapshot is written")
{
    // The window's thread never answers a message, so its title comes from
    // the caption; the close request is never acted on, and the run ends as a
    // failed close.
    const std::wstring directory = MakeTestDirectory(L"hung-match");
    const std::wstring title = UniqueTitle(L"Hung from the start");
    const std::wstring shot = Path(directory, L"match.bmp");
    SupervisedRun run = Supervise(Join(FixtureProgram({L"hangwindow=" + title}),
                                       {L"--regex=^" + title + L"$", L"--closeonmatch=on", L"--regexsnapshot=" + shot,
                                        L"--timeout=120", L"--frequency=1"}));
    CHECK(run.result.exitCode == 5);
    std::string why;
    CHECK_MESSAGE(IsValidDesktopSnapshot(shot, &why), why);
    CHECK(Contains(run.standardError(), " with title: " + WideToUtf8(title) + "\r\n"));
    CHECK(EndsWithReturnCode(run, 5));
    CheckNothingLeft(run);
}

TEST_CASE("with a placement asked for, a hung window beside the matching one does not stall the watch")
{
    const std::wstring directory = MakeTestDirectory(L"hung-placement");
    const std::wstring report = Path(directory, L"report.txt");
    const std::wstring match = UniqueTitle(L"Placed beside a hung one");
    // The hung window is the only ordinary one, so it is the one placed: the
    // other is a popup, which is never placed, and its title matches only
    // once the hung window has been there a good while, so that no scan can
    // match before the placement, however soon the scans follow the windows'
    // creation.
    SupervisedRun run = Supervise(Join(FixtureProgram({L"window=Not yet placed beside a hung one", L"style=popup",
                                                       L"exitonclose", L"title-after=2500:" + match,
                                                       L"report=" + report,
                                                       L"hangwindow=" + UniqueTitle(L"Hung neighbour")}),
                                       {L"--regex=^" + match + L"$", L"--closeonmatch=on", L"--x=40", L"--y=50",
                                        L"--width=300", L"--height=200", L"--timeout=60", L"--frequency=1"}));
    CHECK(run.result.exitCode == 0);
    CHECK(ReportLines(report, "close ").size() == 1);
    const std::string& log = run.standardError();
    CHECK(Contains(log, "SetWindowPlacement => handle 0x"));
    CAPTURE(log);
    CHECK(Contains(log, " with class QvFixtureHang"));
    // The matching window was not the one placed: it never moved.
    CHECK(ReportLines(report, "rect Not yet placed beside a hung one ").size() == 1);
    CHECK(ReportLines(report, "rect " + WideToUtf8(match) + " ").empty());
    CHECK(EndsWithReturnCode(run, 0));
    CheckNothingLeft(run);
}

TEST_CASE("windows that answer slowly cannot hold a scan: the match behind them is found at frequency 0")
{
    // A child of the target shows 40 windows whose thread answers each title
    // message only after 1.5 s; it keeps pumping, so the system never counts
    // it as hung. Made after the target's own window, they are above it, and
    // a scan meets them first: waiting the full time on each would keep the
    // scan from the matching window for 40 s, past the timeout. The child
    // stays, so after the close request the run ends as a failed close.
    const std::wstring directory = MakeTestDirectory(L"slow-windows");
    const std::wstring report = Path(directory, L"report.txt");
    const std::wstring match = UniqueTitle(L"Behind slow windows");
    SupervisedRun run = Supervise(
        Join(FixtureProgram({L"window=waiting", L"title-after=4000:" + match, L"report=" + report, L"spawn",
                             L"windows=40:" + UniqueTitle(L"slow") + L" ", L"slowtitles=1500", L"stay", L"end"}),
             {L"--regex=^" + match + L"$", L"--closeonmatch=on", L"--frequency=0", L"--timeout=25"}));
    CHECK(run.result.exitCode == 5);
    if (run.result.exitCode != 5) MESSAGE(run.standardError());
    CHECK(ReportLines(report, "close ") == std::vector<std::string>{"close " + WideToUtf8(match)});
    CHECK(EndsWithReturnCode(run, 5));
    CheckNothingLeft(run);
}
