// --defer in more than one run at once, and the defer dialog meeting the
// run's end: each run's hold and dialog are its own.

#include "children_job.h"
#include "defer_dialog_driver.h"
#include "supervision.h"

#include <doctest.h>

#include <psapi.h>

namespace {

// Whether a process of the fixture's own image (the path the other-instance
// check compares) is listed.
bool FixtureInstanceRuns()
{
    const std::wstring fixture = FixturePath();
    const std::wstring name = fixture.substr(fixture.find_last_of(L"\\/") + 1);
    for (DWORD id : ProcessIdsByImageName(name)) {
        HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, id);
        if (process == nullptr) continue;
        wchar_t path[MAX_PATH] = {};
        const DWORD length = GetModuleFileNameExW(process, nullptr, path, MAX_PATH);
        CloseHandle(process);
        if (length != 0 && lstrcmpiW(path, fixture.c_str()) == 0) return true;
    }
    return false;
}

std::vector<std::wstring> DeferRun(const std::wstring& title, const std::wstring& timeoutSeconds,
                                   const std::vector<std::wstring>& more = {},
                                   const std::wstring& pattern = L"never matches this")
{
    std::vector<std::wstring> options = FixtureProgram({L"window=" + title});
    for (const std::wstring& option :
         {std::wstring(L"--defer=on"), L"--regex=" + pattern, L"--timeout=" + timeoutSeconds,
          std::wstring(L"--verbose=1")}) {
        options.push_back(option);
    }
    options.insert(options.end(), more.begin(), more.end());
    return options;
}

}  // namespace

TEST_CASE("two defer runs at once: the second's dialog and Cancel leave the first untouched")
{
    // Run A starts alone: nothing to hold, so it never shows a dialog. An
    // instance that an earlier test ended may still be listed for a moment.
    // It ends when the test renames its window, and only by that.
    REQUIRE(WaitUntil([] { return !FixtureInstanceRuns(); }, kEventWaitMs));
    const std::wstring titleA = UniqueTitle(L"Run A");
    const std::wstring finishedTitleA = titleA + L" finished";
    CapturedRun runA(JoinCommandLine(ToolPath(), DeferRun(titleA, L"120", {L"--closeonmatch=on"},
                                                          L"^" + finishedTitleA + L"$")));
    REQUIRE(runA.started());
    REQUIRE(WaitUntil([&] { return FindTopLevelWindow(titleA) != nullptr; }, kEventWaitMs));
    HWND windowA = FindTopLevelWindow(titleA);

    // Run B finds A's target running and holds its own.
    const std::wstring titleB = UniqueTitle(L"Run B");
    CapturedRun runB(JoinCommandLine(ToolPath(), DeferRun(titleB, L"120")));
    REQUIRE(runB.started());
    HWND dialogB = WaitForDeferDialog(runB.processId(), nullptr, kEventWaitMs);
    REQUIRE(dialogB != nullptr);
    CHECK(lstrcmpiW(DeferDialogText(dialogB).c_str(), ExpectedDeferDialogText(FixturePath()).c_str()) == 0);
    CHECK(FindDeferDialog(runA.processId()) == nullptr);
    CHECK(FindTopLevelWindow(titleB) == nullptr);  // held before it ran

    AnswerDeferDialog(dialogB, IDCANCEL);
    ProcessResult resultB = runB.Finish(kEventWaitMs);
    CHECK_FALSE(resultB.timedOut);
    CHECK(resultB.exitCode == 8);
    CHECK(LogEndsWithReturnCode(resultB.standardError, 8));
    CHECK(TreeStillAlive(Supervised(resultB)).empty());

    // A is untouched: its target runs on, it never shows a dialog, and its
    // watch still works: renamed, its window is matched and closed, and the
    // run ends with 0.
    CHECK(IsWindow(windowA));
    CHECK_FALSE(runA.HasExited());
    REQUIRE(SetWindowTextW(windowA, finishedTitleA.c_str()));
    bool dialogSeenInA = false;
    WaitUntil(
        [&] {
            dialogSeenInA = dialogSeenInA || FindDeferDialog(runA.processId()) != nullptr;
            return runA.HasExited();
        },
        2 * kEventWaitMs, 50);
    ProcessResult resultA = runA.Finish(kEventWaitMs);
    CHECK_FALSE(dialogSeenInA);
    CHECK(resultA.exitCode == 0);
    CHECK_FALSE(IsWindow(windowA));
    CHECK(LogEndsWithReturnCode(resultA.standardError, 0));
    CHECK(resultA.standardError.find("About to suspend thread") == std::string::npos);
    CHECK(TreeStillAlive(Supervised(resultA)).empty());
}

TEST_CASE("a timeout while the defer dialog is open ends the run on time with its snapshot")
{
    const std::wstring otherTitle = UniqueTitle(L"Already running");
    StartedProcess other = StartFixtureProcess({L"window=" + otherTitle, L"stay"});
    REQUIRE(other.process != nullptr);
    // Only a process whose image is loaded is listed as the other instance.
    REQUIRE(WaitUntil([&] { return FindTopLevelWindow(otherTitle) != nullptr; }, kEventWaitMs));
    const std::wstring shot = MakeTestDirectory(L"defer-timeout") + L"\\timeout.bmp";
    // The timeout counts from the run's start, and the dialog comes only once
    // the chain has started the target: the budget leaves a busy two-core
    // machine room for that start.
    constexpr DWORD kTimeoutMs = 10000;
    CapturedRun run(JoinCommandLine(ToolPath(), DeferRun(UniqueTitle(L"Held"), std::to_wstring(kTimeoutMs / 1000),
                                                         {L"--timeoutsnapshot=" + shot})));
    REQUIRE(run.started());
    HWND dialog = WaitForDeferDialog(run.processId(), nullptr, kEventWaitMs);
    REQUIRE(dialog != nullptr);
    // Nobody answers: the run's timeout ends it, and the dialog with it.
    ProcessResult result = run.Finish(kTimeoutMs + kEventWaitMs);
    CHECK_FALSE(result.timedOut);
    CHECK(result.exitCode == 4);
    CHECK(result.elapsedMs >= kTimeoutMs);
    CHECK(result.elapsedMs < kTimeoutMs + 15000);
    std::string why;
    CHECK_MESSAGE(IsValidDesktopSnapshot(shot, &why), why);
    CHECK(LogEndsWithReturnCode(result.standardError, 4));
    CHECK_FALSE(IsWindow(dialog));
    CHECK(TreeStillAlive(Supervised(result)).empty());
    CHECK(IsProcessAlive(other.processId));
}
