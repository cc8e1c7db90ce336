// --defer: a new instance of a program that already runs is held at its
// first breakpoint, and the user decides in a dialog.

#include "children_job.h"
#include "defer_dialog_driver.h"
#include "supervision.h"
#include "verbose_log.h"

#include <doctest.h>

namespace {

std::vector<std::wstring> DeferRunOptions(const std::wstring& report)
{
    std::vector<std::wstring> options = FixtureProgram({L"window=" + UniqueTitle(L"Deferred"), L"exit-after=1500:0",
                                                        L"report=" + report});
    for (const wchar_t* option : {L"--defer=on", L"--regex=never matches this", L"--timeout=120", L"--verbose=1"}) {
        options.push_back(option);
    }
    return options;
}

}  // namespace

TEST_CASE("defer holds a second instance until the user answers")
{
    const std::wstring directory = MakeTestDirectory(L"defer");
    const std::wstring otherTitle = UniqueTitle(L"Already running");
    StartedProcess other = StartFixtureProcess({L"window=" + otherTitle, L"stay"});
    REQUIRE(other.process != nullptr);
    // Only a process whose image is loaded is listed as the other instance.
    REQUIRE(WaitUntil([&] { return FindTopLevelWindow(otherTitle) != nullptr; }, kEventWaitMs));

    SUBCASE("Cancel ends the run with 8 at once")
    {
        const std::wstring report = directory + L"\\cancel.txt";
        CapturedRun run(JoinCommandLine(ToolPath(), DeferRunOptions(report)));
        REQUIRE(run.started());
        HWND dialog = WaitForDeferDialog(run.processId(), nullptr, kEventWaitMs);
        REQUIRE(dialog != nullptr);
        CHECK(lstrcmpiW(DeferDialogText(dialog).c_str(), ExpectedDeferDialogText(FixturePath()).c_str()) == 0);
        // The held target has not run any code of its own yet.
        CHECK(ReportLines(report, "started ").empty());
        AnswerDeferDialog(dialog, IDCANCEL);
        ProcessResult result = run.Finish(kEventWaitMs);
        CHECK(result.exitCode == 8);
        CHECK_FALSE(result.timedOut);
        // Cancel ends the run through its outcome, like every other ending.
        CHECK(LogEndsWithReturnCode(result.standardError, 8));
        CHECK(EndingLine(result.standardError) == "quorvane: cancelled in the defer dialog");
        SupervisedRun ended = Supervised(result);
        CHECK(ended.treeProcessIds.size() >= 4);
        CHECK(TreeStillAlive(ended).empty());
        CHECK(IsProcessAlive(other.processId));
    }

    SUBCASE("Retry asks again while the other instance runs; once it has ended the hold lets go by itself")
    {
        const std::wstring report = directory + L"\\retry.txt";
        CapturedRun run(JoinCommandLine(ToolPath(), DeferRunOptions(report)));
        REQUIRE(run.started());
        HWND first = WaitForDeferDialog(run.processId(), nullptr, kEventWaitMs);
        REQUIRE(first != nullptr);
        AnswerDeferDialog(first, IDRETRY);
        HWND second = WaitForDeferDialog(run.processId(), first, kEventWaitMs);
        REQUIRE(second != nullptr);
        CHECK(lstrcmpiW(DeferDialogText(second).c_str(), ExpectedDeferDialogText(FixturePath()).c_str()) == 0);
        CHECK(ReportLines(report, "started ").empty());

        // Nobody answers again: an unattended run has nobody to press Retry.
        const DWORD otherId = other.processId;
        other.Kill();
        REQUIRE(WaitUntilProcessGone(otherId));
        // The dialog goes, and the target runs to its own end before any match.
        CHECK(WaitUntil([&] { return !IsWindow(second); }, kEventWaitMs));
        ProcessResult result = run.Finish(2 * kEventWaitMs);
        CHECK(result.exitCode == 7);
        CHECK(ReportLines(report, "started ").size() == 1);
        CHECK(result.standardError.find("verbose: Retry failed, show message box again.") != std::string::npos);
        CHECK(result.standardError.find("verbose: The other instance has ended: the hold lets go\r\n"
                                        "verbose: Resuming thread handle 0x") != std::string::npos);
        CHECK(FindDeferDialog(run.processId()) == nullptr);
        CHECK(TreeStillAlive(Supervised(result)).empty());
    }
}

TEST_CASE("defer without another instance runs the target at once")
{
    const std::wstring report = MakeTestDirectory(L"defer-alone") + L"\\report.txt";
    std::vector<std::wstring> options = DeferRunOptions(report);
    options.pop_back();  // Supervise adds --verbose itself
    SupervisedRun run = Supervise(options);
    CHECK(run.result.exitCode == 7);
    CHECK(ReportLines(report, "started ").size() == 1);
    CHECK(TreeStillAlive(run).empty());
}
