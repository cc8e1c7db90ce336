// --defer: a new instance of a program that already runs is held at its
// first breakpoint, and the user decides in a dialog.

#include "supervision.h"

#include <doctest.h>

namespace {

const wchar_t kDialogCaption[] = L"Quorvane - Defer Handling";

struct DialogSearch {
    DWORD processId;
    HWND found;
};

BOOL CALLBACK FindDialogOfProcess(HWND window, LPARAM parameter)
{
    DialogSearch& search = *reinterpret_cast<DialogSearch*>(parameter);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    wchar_t caption[64] = {};
    GetWindowTextW(window, caption, 64);
    if (owner == search.processId && IsWindowVisible(window) && lstrcmpW(caption, kDialogCaption) == 0) {
        search.found = window;
        return FALSE;
    }
    return TRUE;
}

HWND WaitForDialog(DWORD supervisorId, HWND notThisOne, DWORD timeoutMs)
{
    HWND dialog = nullptr;
    WaitUntil(
        [&] {
            DialogSearch search{supervisorId, nullptr};
            EnumWindows(FindDialogOfProcess, reinterpret_cast<LPARAM>(&search));
            dialog = search.found != notThisOne ? search.found : nullptr;
            return dialog != nullptr;
        },
        timeoutMs, 50);
    return dialog;
}

BOOL CALLBACK CollectStaticText(HWND child, LPARAM parameter)
{
    wchar_t className[32] = {};
    GetClassNameW(child, className, 32);
    if (lstrcmpiW(className, L"Static") != 0) return TRUE;
    wchar_t text[1024] = {};
    GetWindowTextW(child, text, 1024);
    if (text[0] != L'\0') *reinterpret_cast<std::wstring*>(parameter) = text;
    return TRUE;
}

std::wstring DialogText(HWND dialog)
{
    std::wstring text;
    EnumChildWindows(dialog, CollectStaticText, reinterpret_cast<LPARAM>(&text));
    return text;
}

std::wstring ExpectedDialogText(const std::wstring& imagePath)
{
    return L"Spawning process " + imagePath +
           L" with at least one running instance already. Since you are using --defer, this message will "
           L"stay the other instance closes.  Press Retry when the other processes are closed or cancel to quit.";
}

void Answer(HWND dialog, int button)
{
    PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED), 0);
}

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
    StartedProcess other = StartProgram(FixturePath(), {L"window=" + UniqueTitle(L"Already running"), L"stay"});
    REQUIRE(other.process != nullptr);

    SUBCASE("Cancel ends the run with 8 at once")
    {
        const std::wstring report = directory + L"\\cancel.txt";
        CapturedRun run(JoinCommandLine(ToolPath(), DeferRunOptions(report)));
        REQUIRE(run.started());
        HWND dialog = WaitForDialog(run.processId(), nullptr, kEventWaitMs);
        REQUIRE(dialog != nullptr);
        CHECK(lstrcmpiW(DialogText(dialog).c_str(), ExpectedDialogText(FixturePath()).c_str()) == 0);
        // The held target has not run any code of its own yet.
        CHECK(ReportLines(report, "started ").empty());
        Answer(dialog, IDCANCEL);
        ProcessResult result = run.Finish(kEventWaitMs);
        CHECK(result.exitCode == 8);
        CHECK_FALSE(result.timedOut);
        CHECK(result.standardError.find("Return Code was") == std::string::npos);
        SupervisedRun ended = Supervised(result);
        CHECK(ended.treeProcessIds.size() >= 4);
        CHECK(TreeStillAlive(ended).empty());
        CHECK(IsProcessAlive(other.processId));
    }

    SUBCASE("Retry asks again while the other instance runs, and lets the target go once it has ended")
    {
        const std::wstring report = directory + L"\\retry.txt";
        CapturedRun run(JoinCommandLine(ToolPath(), DeferRunOptions(report)));
        REQUIRE(run.started());
        HWND first = WaitForDialog(run.processId(), nullptr, kEventWaitMs);
        REQUIRE(first != nullptr);
        Answer(first, IDRETRY);
        HWND second = WaitForDialog(run.processId(), first, kEventWaitMs);
        REQUIRE(second != nullptr);
        CHECK(lstrcmpiW(DialogText(second).c_str(), ExpectedDialogText(FixturePath()).c_str()) == 0);
        CHECK(ReportLines(report, "started ").empty());

        const DWORD otherId = other.processId;
        other.Kill();
        // Retry finds no other instance only once the platform lists none.
        REQUIRE(WaitUntilProcessGone(otherId));
        Answer(second, IDRETRY);
        ProcessResult result = run.Finish(2 * kEventWaitMs);
        // Released, the target runs to its own end: it exits before any match.
        CHECK(result.exitCode == 7);
        CHECK(ReportLines(report, "started ").size() == 1);
        CHECK(result.standardError.find("verbose: Retry failed, show message box again.") != std::string::npos);
        CHECK(result.standardError.find("verbose: Resuming thread handle 0x") != std::string::npos);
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
