// A tree far wider than the chain: 1,024 children of the target alive at once,
// each watched to its end, in the 32-bit tool too, and the run's end decided by
// the last of them.

#include "supervision.h"

#include <doctest.h>

#include <string>

namespace {

constexpr unsigned kLiveChildren = 1024;
// Starting a thousand processes under a debugger takes Wine about a minute on
// two busy cores; the bounds leave room for a slower machine.
constexpr DWORD kWideRunLimitMs = 600000;

}  // namespace

TEST_CASE("1,024 children alive at once are all watched: once the last has ended the run ends with 7, and nothing is left")
{
    const std::wstring report = MakeTestDirectory(L"wide-tree") + L"\\report.txt";
    std::vector<std::wstring> options = FixtureProgram(
        {L"live-children-then-end=" + std::to_wstring(kLiveChildren) + L":" + report});
    options.push_back(L"--regex=no window has this title");
    options.push_back(L"--timeout=" + std::to_wstring(kWideRunLimitMs / 1000));
    SupervisedRun run = Supervise(options, kWideRunLimitMs + 60000);
    const std::string& log = run.result.standardError;
    CAPTURE(run.result.exitCode);
    CAPTURE(log.substr(log.size() > 2000 ? log.size() - 2000 : 0));

    // Every child reported in before any was let go, and the target saw them
    // all end before it ended itself.
    CHECK(ReportLines(report, "live ") == std::vector<std::string>{"live " + std::to_string(kLiveChildren)});
    CHECK(ReportLines(report, "ended ") == std::vector<std::string>{"ended " + std::to_string(kLiveChildren)});
    // The chain of four and every child.
    CHECK(run.treeProcessIds.size() == kLiveChildren + 4);
    CHECK(run.result.exitCode == 7);
    const std::string line = Crlf("quorvane: the program ended by itself with exit code 0 before a window matched\n");
    CHECK(log.size() >= line.size());
    CHECK(log.compare(log.size() - line.size(), line.size(), line) == 0);
    CHECK(log.find("Quorvane can watch") == std::string::npos);
    CHECK(TreeStillAlive(run).empty());
}
