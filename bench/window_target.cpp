/*
 * Brings up a process with a given number of windows, lists those windows for a scan to work on,
 * and ends the process again. StartWindowTarget waits on the hold point until the target is ready
 * before it enumerates, since earlier the list could be short; EndWindowTarget releases the same
 * hold point. The options parser stands apart and needs no target.
 */
#include "window_target.h"

#include "options/parse_command_line.h"
#include "titles/title_pattern.h"

namespace {

struct WindowSearch {
    DWORD processId;
    std::vector<HWND>* windows;
    int* all;
};

BOOL CALLBACK CollectVisibleWindow(HWND window, LPARAM parameter)
{
    auto& search = *reinterpret_cast<WindowSearch*>(parameter);
    DWORD owner = 0;
    // Counted before the owner and visibility tests, so the total also takes in hidden windows and
    // those of other processes.
    ++*search.all;
    GetWindowThreadProcessId(window, &owner);
    if (owner == search.processId && IsWindowVisible(window)) search.windows->push_back(window);
    return TRUE;
}

}  // namespace

bool StartWindowTarget(const std::string& figure, int count, WindowTarget& target)
{
    std::wstring error;
    target.process = BenchProcess::Start(
        JoinCommandLine(paths.target, {L"windows=" + std::to_wstring(count), L"ready=" + target.hold.readyName(),
                                       L"hold=" + target.hold.holdName()}),
        error);
    if (!target.process.started() || !target.hold.WaitReady(1, kReadyLimitMs)) {
        Fail(figure + ": the target with " + std::to_string(count) + " windows did not come up " + Narrow(error));
        return false;
    }
    RegisterForBench({target.process.processId()});
    target.windows.clear();
    target.desktopWindows = 0;
    WindowSearch search{target.process.processId(), &target.windows, &target.desktopWindows};
    EnumWindows(CollectVisibleWindow, reinterpret_cast<LPARAM>(&search));
    if (target.windows.size() != static_cast<std::size_t>(count)) {
        Fail(figure + ": the target shows " + std::to_string(target.windows.size()) + " windows, not " +
             std::to_string(count));
    }
    return true;
}

void EndWindowTarget(const std::string& figure, WindowTarget& target)
{
    target.hold.Release();
    std::uint64_t end = 0;
    DWORD exitCode = 0;
    if (!target.process.WaitForEnd(kRunLimitMs, end, exitCode)) Fail(figure + ": the target did not end when released");
    // Done even when the wait failed, so the registry does not keep the id of a past target.
    RegisterForBench({});
}

bool ParseNeverMatchingOptions(ProgramOptions& options)
{
    std::vector<std::wstring> arguments = {L"quorvane", L"--program=qvbench", L"--regex=qvbench never matches"};
    std::vector<wchar_t*> argv;
    // The pointers lead into the strings of `arguments`, which must stay unchanged until the
    // parser returns. The closing null is not counted: argc is 3 while argv holds 4 pointers.
    for (std::wstring& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    return ParseCommandLine(options, static_cast<int>(arguments.size()), argv.data(), TitlePatternFault);
}
