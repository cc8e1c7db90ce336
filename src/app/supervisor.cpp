#include "app/return_code.h"
#include "app/run_main.h"
#include "app/run_outcome.h"
#include "capture/desktop_snapshot.h"
#include "debugger/debug_loop.h"
#include "debugger/process_registry.h"
#include "diagnostics/diagnostics.h"
#include "options/nested_command_line.h"
#include "options/program_options.h"
#include "titles/title_monitor.h"

#include <string>

namespace {

// How long a window asked to close, and its tree, may take to end.
constexpr DWORD kCloseGraceMs = 10000;
// How long the end sequence waits for the ended tree's monitor threads.
constexpr DWORD kTreeEndWaitMs = 5000;
// How long the end sequence waits for the title monitor thread to stop. A
// search that never finishes (a pattern with catastrophic backtracking over a
// long title) must not keep the caller from its result.
constexpr DWORD kTitleMonitorStopMs = 5000;

// The handle value as eight (or, for a larger value, more) upper-case
// hexadecimal digits, the form the nested executive's parser reads back.
std::wstring HandleValueText(HANDLE handle)
{
    std::uintptr_t value = reinterpret_cast<std::uintptr_t>(handle);
    std::wstring digits;
    do {
        digits.insert(digits.begin(), L"0123456789ABCDEF"[value & 0xF]);
        value >>= 4;
    } while (value != 0);
    if (digits.size() < 8) digits.insert(0, 8 - digits.size(), L'0');
    return digits;
}

void ShowDeferDialog(const DebugLoopParams& params)
{
    CheckWin32(L"ResetEvent", ResetEvent(params.deferEvent), __LINE__);
    std::wstring text = L"Spawning process ";
    text += params.otherImagePath;
    text += L" with at least one running instance already. ";
    text += L"Since you are using --defer, this message will ";
    text += L"stay the other instance closes.  Press Retry when ";
    text += L"the other processes are closed or cancel to quit.";
    int answer = MessageBoxW(nullptr, text.c_str(), L"Quorvane - Defer Handling", MB_RETRYCANCEL | MB_ICONWARNING);
    CheckWin32(L"MessageBox", answer != 0, __LINE__);
    if (answer == IDCANCEL) ExitProcess(DeferCanceled);
    CheckWin32(L"SetEvent", SetEvent(params.retryEvent), __LINE__);
}

// Waits for the debugger thread, answering the defer dialog and enforcing the
// grace period of a close request on the way.
void WaitForDebuggerThread(HANDLE debugger, const DebugLoopParams& params, const ProgramOptions& options)
{
    HANDLE handles[3] = {debugger};
    DWORD count = 1;
    // A run without defer never answers another run's hold.
    if (options.defer) handles[count++] = params.deferEvent;
    const DWORD closeIndex = count;
    if (options.closeonmatch) handles[count++] = CloseRequestedEvent();
    DWORD graceDeadline = 0;
    bool gracePending = false;
    for (;;) {
        DWORD waitMs = INFINITE;
        if (gracePending) {
            LONG left = static_cast<LONG>(graceDeadline - GetTickCount());
            waitMs = left > 0 ? static_cast<DWORD>(left) : 0;
        }
        DWORD result = WaitForMultipleObjects(count, handles, FALSE, waitMs);
        if (result == WAIT_OBJECT_0) return;
        if (result == WAIT_TIMEOUT && gracePending) {
            gracePending = false;
            // The window did not close in time: end the tree; its exit wakes
            // the debugger thread, which returns the outcome.
            if (DecideRunOutcome(ForcedClose)) EndRegisteredProcesses(ForcedClose, 0);
            continue;
        }
        DWORD index = result - WAIT_OBJECT_0;
        if (result < WAIT_OBJECT_0 || index >= count) CheckWin32(L"WaitForMultipleObjects", FALSE, __LINE__);
        if (options.closeonmatch && index == closeIndex) {
            graceDeadline = GetTickCount() + kCloseGraceMs;
            gracePending = true;
            --count;  // the close-request event stays set; stop waiting on it
            continue;
        }
        ShowDeferDialog(params);
    }
}

// False when the thread is still busy in a scan after the bound; it then
// ends with the process.
bool StopTitleMonitor(HANDLE thread, DWORD threadId)
{
    if (WaitForSingleObject(thread, 0) != WAIT_OBJECT_0 && !PostThreadMessageW(threadId, WM_QUIT, 0, 0)) {
        // A thread that ends after a match loses its queue before its handle
        // is signalled: the wait below sees it end.
        CheckWin32(L"PostThreadMessage", GetLastError() == ERROR_INVALID_THREAD_ID, __LINE__);
    }
    const DWORD waited = WaitForSingleObject(thread, kTitleMonitorStopMs);
    if (waited == WAIT_TIMEOUT) {
        VerboseLog(L"Title monitor thread still busy in a scan, left to end with the process");
    } else {
        CheckWin32(L"WaitForSingleObject", waited == WAIT_OBJECT_0, __LINE__);
    }
    CheckWin32(L"CloseHandle", CloseHandle(thread), __LINE__);
    return waited == WAIT_OBJECT_0;
}

}  // namespace

int RunSupervisor()
{
    const ProgramOptions& options = *Settings;
    DWORD timeoutBudget = options.timeout == 0 ? INFINITE : options.timeout * 1000u;
    ProcessListMutex = CreateMutexW(nullptr, FALSE, nullptr);
    ShutdownEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    BeginRunOutcome();

    DWORD titleThreadId = 0;
    HANDLE titleThread = StartTitleMonitorThread(titleThreadId);

    STARTUPINFOW startupInfo = {};
    startupInfo.cb = sizeof startupInfo;
    DebugLoopParams params{
        BuildNestedCommandLine(options) + L" --shutdownevent=" + HandleValueText(ShutdownEvent),
        &startupInfo,
        &timeoutBudget,
        CreateEventW(nullptr, TRUE, FALSE, L"deferEvent"),
        CreateEventW(nullptr, TRUE, FALSE, L"retryEvent"),
        std::wstring(),
    };
    HANDLE debugger = CreateThread(nullptr, 0, DebugLoopMain, &params, 0, nullptr);
    CheckWin32(L"CreateThread", debugger != nullptr, __LINE__);

    WaitForDebuggerThread(debugger, params, options);

    DWORD exitCode = 0;
    CheckWin32(L"GetExitCodeThread", GetExitCodeThread(debugger, &exitCode), __LINE__);
    int result = static_cast<int>(exitCode);
    CheckWin32(L"CloseHandle", CloseHandle(debugger), __LINE__);
    CheckWin32(L"CloseHandle", CloseHandle(params.deferEvent), __LINE__);
    CheckWin32(L"CloseHandle", CloseHandle(params.retryEvent), __LINE__);
    // Nothing of the tree outlives the run, and no monitor thread touches the
    // registry once it is over.
    EndRegisteredProcesses(static_cast<UINT>(result), kTreeEndWaitMs);

    if (result == ClosedEarly && options.searchall) {
        DWORD waited = WaitForSingleObject(titleThread, timeoutBudget);
        if (waited == WAIT_OBJECT_0) {
            result = Success;
        } else if (waited == WAIT_TIMEOUT) {
            if (!options.timeoutsnapshot.empty()) {
                VerifyOrDie(L"Screen Capture Failed", CaptureDesktopToBmp(options.timeoutsnapshot), __LINE__);
            }
            result = TimedOut;
        } else {
            CheckWin32(L"WaitForSingleObject", FALSE, __LINE__);
        }
    }
    const bool titleMonitorStopped = StopTitleMonitor(titleThread, titleThreadId);
    VerboseLog(L"Return Code was %d\n", result);
    // A title monitor still in its scan may yet take the lock: it stays open
    // until the process ends.
    if (titleMonitorStopped) {
        CheckWin32(L"CloseHandle", CloseHandle(ProcessListMutex), __LINE__);
        ProcessListMutex = nullptr;
    }
    CheckWin32(L"CloseHandle", CloseHandle(ShutdownEvent), __LINE__);
    ShutdownEvent = nullptr;
    return result;
}
