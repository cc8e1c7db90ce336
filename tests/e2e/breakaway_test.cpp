// A program that starts its child out of its job (CREATE_BREAKAWAY_FROM_JOB),
// as launchers, updaters and installers do: the child starts under the tool,
// is watched like every process of the tree, and ends with the run.

#include "supervision.h"

#include "platform/unique_handle.h"

#include <doctest.h>

#include <string>

namespace {

std::wstring Path(const std::wstring& directory, const std::wstring& name)
{
    return directory + L"\\" + name;
}

// The fixture as a launcher: it starts a copy of itself with breakaway (the
// child showing a window titled `title` and reporting to `childReport`) and
// ends once that start has worked, or gives up with 97 when it is refused.
std::vector<std::wstring> BreakawayLauncher(const std::wstring& launcherReport, const std::wstring& title,
                                            const std::wstring& childReport)
{
    return FixtureProgram({L"report=" + launcherReport, L"spawn-breakaway", L"window=" + title,
                           L"report=" + childReport, L"end"});
}

DWORD ReportedProcessId(const std::wstring& report)
{
    const std::vector<std::string> started = ReportLines(report, "started ");
    return started.empty() ? 0 : static_cast<DWORD>(std::stoul(started[0].substr(8)));
}

bool InTree(const SupervisedRun& run, DWORD processId)
{
    for (DWORD id : run.treeProcessIds) {
        if (id == processId) return true;
    }
    return false;
}

}  // namespace

TEST_CASE("a child started out of the job is matched in its own window: 0, and nothing left")
{
    const std::wstring directory = MakeTestDirectory(L"breakaway-match");
    const std::wstring launcherReport = Path(directory, L"launcher.txt");
    const std::wstring childReport = Path(directory, L"child.txt");
    const std::wstring title = UniqueTitle(L"Broke away");
    SupervisedRun run = Supervise(Join(BreakawayLauncher(launcherReport, title, childReport),
                                       {L"--regex=^" + title + L"$", L"--closeonmatch=on", L"--timeout=60"}));
    CAPTURE(run.standardError());
    // A refused breakaway shows here: the launcher's own error, 97, and a run
    // that ends with 7 as it ends.
    CHECK(ReportLines(launcherReport, "breakaway refused ").empty());
    CHECK(ReportLines(launcherReport, "exit ") == std::vector<std::string>{"exit 0"});
    CHECK(run.result.exitCode == 0);
    CHECK(EndsWithReturnCode(run, 0));
    const DWORD child = ReportedProcessId(childReport);
    REQUIRE(child != 0);
    // A debuggee of the run like every other process of the tree.
    CHECK(InTree(run, child));
    CHECK(ReportLines(childReport, "close ") == std::vector<std::string>{"close " + WideToUtf8(title)});
    CHECK(ReportLines(childReport, "exit ") == std::vector<std::string>{"exit 0"});
    CHECK_FALSE(run.result.pipeHeldOpen);
    CHECK(TreeStillAlive(run).empty());
}

TEST_CASE("a child out of the job that outlives its parent is ended with the run at its timeout")
{
    const std::wstring directory = MakeTestDirectory(L"breakaway-timeout");
    const std::wstring launcherReport = Path(directory, L"launcher.txt");
    const std::wstring childReport = Path(directory, L"child.txt");
    const std::wstring title = UniqueTitle(L"Left behind");
    // The timeout leaves the child's start, on a busy machine too, the time
    // to be watched by this test before the run ends it.
    std::vector<std::wstring> options = Join(BreakawayLauncher(launcherReport, title, childReport),
                                             {L"--regex=never matches this", L"--timeout=15", L"--verbose=1"});
    CapturedRun captured(JoinCommandLine(ToolPath(), options));
    REQUIRE(captured.started());
    REQUIRE(WaitUntil([&] { return ReportedProcessId(childReport) != 0; }, kEventWaitMs));
    const DWORD child = ReportedProcessId(childReport);
    UniqueHandle childProcess(OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE, child));
    REQUIRE_MESSAGE(childProcess, "the child had ended before its run's end");
    // The launcher is gone long before the timeout: the child has outlived it.
    CHECK(WaitUntil([&] { return !ReportLines(launcherReport, "exit ").empty(); }, kEventWaitMs));
    CHECK(ReportLines(launcherReport, "exit ") == std::vector<std::string>{"exit 0"});

    const SupervisedRun run = Supervised(captured.Finish(120000));
    CAPTURE(run.standardError());
    CHECK_FALSE(run.result.timedOut);
    CHECK(run.result.exitCode == 4);
    CHECK(EndsWithReturnCode(run, 4));
    CHECK(InTree(run, child));
    // Ended by the run's end, which gives every process of the tree the run's
    // code, before the tool exited; not left to the platform's ending of a
    // debugger's debuggees (STATUS_DEBUGGER_INACTIVE on Windows) or to nobody.
    REQUIRE(WaitForSingleObject(childProcess.get(), 0) == WAIT_OBJECT_0);
    DWORD childExit = 0;
    CHECK(GetExitCodeProcess(childProcess.get(), &childExit));
    CHECK(childExit == 4);
    CHECK(ReportLines(childReport, "exit ").empty());
    CHECK_FALSE(run.result.pipeHeldOpen);
    CHECK(TreeStillAlive(run).empty());
}
