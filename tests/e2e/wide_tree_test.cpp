// A tree far wider than the chain: up to 1,024 children of the target alive at
// once, each watched to its end, in the 32-bit tool too, and the run's end
// decided by the last of them; and the end of a wide tree without a verbose
// log, which lets go of exits still queued once nothing of the tree lives.

#include "supervision.h"

#include <doctest.h>

#include <algorithm>
#include <cwchar>
#include <string>

namespace {

constexpr unsigned kMostLiveChildren = 1024;
// More than two watchers' groups of 63.
constexpr unsigned kFewestLiveChildren = 128;
// Starting a thousand processes under a debugger takes Wine about a minute on
// two busy cores; the bounds leave room for a slower machine.
constexpr DWORD kWideRunLimitMs = 600000;

// Wine's server keeps about five open files for each process of the prefix
// (three pipes, a socket, the working folder) and refuses to start one more
// once it has no room: at an open-file limit of 4,096 it bears about 750
// processes at once. The scripts say the limit the server got; the tree is as
// wide as that leaves room for, eight files a child after a thousand for the
// rest of the run. The tool is not what the limit tests: a narrower tree
// still spreads over many groups, and still has every child watched.
unsigned LiveChildrenTheServerBears()
{
    wchar_t value[32] = {};
    const DWORD length = GetEnvironmentVariableW(L"QV_OPEN_FILE_LIMIT", value, 32);
    if (length == 0 || length >= 32) return kMostLiveChildren;
    wchar_t* end = nullptr;
    const unsigned long limit = wcstoul(value, &end, 10);
    if (end == value || *end != L'\0') return kMostLiveChildren;
    const unsigned long room = limit > 1024 ? (limit - 1024) / 8 : 0;
    return static_cast<unsigned>(std::clamp<unsigned long>(room, kFewestLiveChildren, kMostLiveChildren));
}

}  // namespace

TEST_CASE("up to 1,024 children alive at once are all watched: once the last has ended the run ends with 7, and nothing is left")
{
    const unsigned asked = LiveChildrenTheServerBears();
    if (asked < kMostLiveChildren) {
        MESSAGE("the open-file limit of Wine's server leaves room for " << asked << " children, not "
                                                                        << kMostLiveChildren);
    }
    const std::wstring report = MakeTestDirectory(L"wide-tree") + L"\\report.txt";
    std::vector<std::wstring> options =
        FixtureProgram({L"live-children-then-end=" + std::to_wstring(asked) + L":" + report});
    options.push_back(L"--regex=no window has this title");
    options.push_back(L"--timeout=" + std::to_wstring(kWideRunLimitMs / 1000));
    SupervisedRun run = Supervise(options, kWideRunLimitMs + 60000);
    const std::string& log = run.result.standardError;
    CAPTURE(run.result.exitCode);
    CAPTURE(log.substr(log.size() > 2000 ? log.size() - 2000 : 0));

    // The platform may refuse a start before the count asked for, or start a
    // child that cannot load: the fixture then says so, and the tree is as
    // wide as the platform let it be. That is the platform's limit, not the
    // tool's, which watches whatever the tree holds; the tree must still span
    // more than two watchers' groups.
    const std::vector<std::string> startedLines = ReportLines(report, "started ");
    REQUIRE(startedLines.size() == 1);
    const unsigned started = static_cast<unsigned>(std::stoul(startedLines[0].substr(8)));
    const std::vector<std::string> liveLines = ReportLines(report, "live ");
    REQUIRE(liveLines.size() == 1);
    const unsigned live = static_cast<unsigned>(std::stoul(liveLines[0].substr(5)));
    for (const std::string& why : ReportLines(report, "refused after ")) MESSAGE("the platform " << why);
    for (const std::string& why : ReportLines(report, "died early ")) MESSAGE("children that " << why);
    const bool refusedSaid = ReportLines(report, "refused after ").size() == 1;
    const bool diedSaid = ReportLines(report, "died early ").size() == 1;
    CHECK((started == asked || refusedSaid));
    CHECK((live == started || diedSaid));
    CHECK(live >= kFewestLiveChildren);
    // Every live child reported in before any was let go, and the target saw
    // them all end before it ended itself.
    CHECK(ReportLines(report, "ended ") == std::vector<std::string>{"ended " + std::to_string(live)});
    // The chain of four and every child that started.
    CHECK(run.treeProcessIds.size() == started + 4);
    CHECK(run.result.exitCode == 7);
    const std::string line = Crlf("quorvane: the program ended by itself with exit code 0 before a window matched\n");
    CHECK(log.size() >= line.size());
    CHECK(log.compare(log.size() - line.size(), line.size(), line) == 0);
    CHECK(log.find("Quorvane can watch") == std::string::npos);
    // As the tool has ended, with no wait after it, nothing of the tree lives.
    std::vector<DWORD> aliveAtEnd;
    for (DWORD id : run.treeProcessIds) {
        if (IsProcessAlive(id)) aliveAtEnd.push_back(id);
    }
    CHECK(aliveAtEnd.empty());
    CHECK(TreeStillAlive(run).empty());
}

TEST_CASE("a wide tree's run without a verbose log ends with 7 and its one line, and nothing of the tree lives as it ends")
{
    // More than three watchers' groups, so that the exits queue up behind the
    // debugger as the tree ends.
    const unsigned children = 200;
    const std::wstring report = MakeTestDirectory(L"wide-tree-quiet") + L"\\report.txt";
    std::vector<std::wstring> options =
        FixtureProgram({L"live-children-then-end=" + std::to_wstring(children) + L":" + report});
    options.push_back(L"--regex=no window has this title");
    options.push_back(L"--timeout=" + std::to_wstring(kWideRunLimitMs / 1000));
    const ProcessResult result = RunProgram(ToolPath(), options, kWideRunLimitMs + 60000);
    // As the tool has ended, with no wait after it.
    const std::wstring& fixture = FixturePath();
    const std::vector<DWORD> aliveAtEnd = ProcessIdsByImageName(fixture.substr(fixture.find_last_of(L"\\/") + 1));
    CAPTURE(result.standardError);
    const std::vector<std::string> liveLines = ReportLines(report, "live ");
    REQUIRE(liveLines.size() == 1);
    // The platform may refuse starts (see above); the tree must still span the groups.
    CHECK(std::stoul(liveLines[0].substr(5)) >= kFewestLiveChildren);
    CHECK(result.exitCode == 7);
    CHECK(result.standardError == "quorvane: the program ended by itself with exit code 0 before a window matched\r\n");
    CHECK(aliveAtEnd.empty());
}
