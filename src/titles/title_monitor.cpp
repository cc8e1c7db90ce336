#include "titles/title_monitor.h"

#include "diagnostics/callback_boundary.h"
#include "diagnostics/diagnostics.h"
#include "options/program_options.h"
#include "titles/window_check.h"

namespace {

// Every style bit but WS_VISIBLE: the window exists only to carry the timer.
constexpr DWORD kHiddenWindowStyle = 0xEFFFFFFF;
constexpr UINT_PTR kTimerId = 0;

// Set once the thread has a message queue, so that a stop request posted at
// any moment afterwards reaches it.
HANDLE queueReady = nullptr;

void ScanAndStopOnMatch()
{
    if (!ScanWindows()) {
        PostQuitMessage(0);
        VerboseLog(L"PostQuitMessage() to timer thread");
    }
}

}  // namespace

VOID CALLBACK TitleTimerProc(HWND, UINT, UINT_PTR, DWORD)
{
    WithinCallbackBoundary(L"TitleTimerProc", [] { ScanAndStopOnMatch(); });
}

namespace {

DWORD WatchTitles(void* commandLine)
{
    // The first message call makes the queue, before any window: the tree
    // starts without waiting for the display driver's set-up in the window's
    // creation, and a stop request can be posted from then on.
    MSG message;
    PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE);
    if (queueReady != nullptr) SetEvent(queueReady);
    HWND hidden = CreateWindowExW(0, L"#32770", static_cast<const wchar_t*>(commandLine),
                                  kHiddenWindowStyle, 0, 0, 100, 100, nullptr, nullptr, nullptr, nullptr);
    ScanAndStopOnMatch();
    SetTimer(hidden, kTimerId, Settings->frequency * 1000u, TitleTimerProc);
    while (GetMessageW(&message, nullptr, 0, 0) != 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    CheckWin32(L"KillTimer", KillTimer(hidden, kTimerId), __LINE__);
    CheckWin32(L"DestroyWindow", DestroyWindow(hidden), __LINE__);
    VerboseLog(L"Terminating title monitor thread");
    return 0;
}

}  // namespace

DWORD WINAPI TitleMonitorThread(void* commandLine)
{
    return WithinCallbackBoundary(L"TitleMonitorThread", [commandLine] { return WatchTitles(commandLine); });
}

HANDLE StartTitleMonitorThread(DWORD& threadId)
{
    if (queueReady == nullptr) queueReady = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    HANDLE thread = CreateThread(nullptr, kRegexThreadStackBytes, TitleMonitorThread,
                                 const_cast<wchar_t*>(GetCommandLineW()),
                                 STACK_SIZE_PARAM_IS_A_RESERVATION, &threadId);
    CheckWin32(L"CreateThread", thread != nullptr, __LINE__);
    HANDLE startedOrEnded[] = {queueReady, thread};
    WaitForMultipleObjects(2, startedOrEnded, FALSE, INFINITE);
    return thread;
}
