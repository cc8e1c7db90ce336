#include "titles/title_monitor.h"

#include "diagnostics/callback_boundary.h"
#include "diagnostics/diagnostics.h"
#include "titles/title_pattern.h"
#include "titles/window_check.h"

#include <imm.h>

namespace {

// Every style bit but WS_VISIBLE: the window exists only to carry the timer.
constexpr DWORD kHiddenWindowStyle = 0xEFFFFFFF;
constexpr UINT_PTR kTimerId = 0;

// What the thread's scans need; the hidden window carries it to the timer.
struct TitleMonitorState {
    TitleWatch watch;
    WorkGate* gate = nullptr;
};

void ScanAndStopOnMatch(const TitleMonitorState& state)
{
    WorkPass pass(state.gate);
    if (!pass.entered()) return;
    if (!ScanWindows(state.watch)) {
        PostQuitMessage(0);
        VerboseLog(L"PostQuitMessage() to timer thread");
    }
}

}  // namespace

VOID CALLBACK TitleTimerProc(HWND window, UINT, UINT_PTR, DWORD)
{
    WithinCallbackBoundary(L"TitleTimerProc", [window] {
        // The hidden window carries the state of the thread that made it.
        const auto* state = reinterpret_cast<const TitleMonitorState*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        if (state != nullptr) ScanAndStopOnMatch(*state);
    });
}

namespace {

DWORD WatchTitles(void* parameter)
{
    const TitleMonitorStart& start = *static_cast<const TitleMonitorStart*>(parameter);
    // The first message call makes the queue, before any window; a stop
    // request can be posted from then on.
    MSG message;
    PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE);
    if (start.queueReady != nullptr) CheckWin32(L"SetEvent", SetEvent(start.queueReady), __LINE__);
    // Compiled here, on this thread's large stack; the parser has already
    // checked that the pattern compiles.
    TitleMonitorState state;
    state.gate = start.gate;
    state.watch.settings = start.settings;
    VerifyOrDie(L"The regex could not be compiled",
                CompileTitlePattern(start.settings->regex, state.watch.pattern), __LINE__);
    // The hidden window takes no input: without an input method for this
    // thread, the system makes no default IME window beside it, and the end
    // has one window less to destroy (on Wine about a millisecond).
    ImmDisableIME(GetCurrentThreadId());
    HWND hidden = CreateWindowExW(0, L"#32770", start.commandLine, kHiddenWindowStyle, 0, 0, 100, 100, nullptr,
                                  nullptr, nullptr, nullptr);
    SetWindowLongPtrW(hidden, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&state));
    ScanAndStopOnMatch(state);
    SetTimer(hidden, kTimerId, start.settings->frequency * 1000u, TitleTimerProc);
    while (GetMessageW(&message, nullptr, 0, 0) != 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    // Past a closed gate the process is ending, and takes the window with it.
    WorkPass pass(state.gate);
    if (!pass.entered()) return 0;
    CheckWin32(L"KillTimer", KillTimer(hidden, kTimerId), __LINE__);
    CheckWin32(L"DestroyWindow", DestroyWindow(hidden), __LINE__);
    VerboseLog(L"Terminating title monitor thread");
    return 0;
}

}  // namespace

DWORD WINAPI TitleMonitorThread(void* start)
{
    return WithinCallbackBoundary(L"TitleMonitorThread", [start] { return WatchTitles(start); });
}

HANDLE StartTitleMonitorThread(const TitleMonitorStart& start, DWORD& threadId)
{
    HANDLE thread = CreateThread(nullptr, kRegexThreadStackBytes, TitleMonitorThread,
                                 const_cast<TitleMonitorStart*>(&start), STACK_SIZE_PARAM_IS_A_RESERVATION, &threadId);
    CheckWin32(L"CreateThread", thread != nullptr, __LINE__);
    return thread;
}

void RequestTitleMonitorStop(HANDLE thread, DWORD threadId, HANDLE queueReady)
{
    // The thread makes its queue with its first message call: a run that ends
    // before that waits for it, or the quit would be lost.
    HANDLE readyOrEnded[] = {queueReady, thread};
    const DWORD ready = WaitForMultipleObjects(2, readyOrEnded, FALSE, INFINITE);
    CheckWin32(L"WaitForMultipleObjects", ready == WAIT_OBJECT_0 || ready == WAIT_OBJECT_0 + 1, __LINE__);
    if (ready == WAIT_OBJECT_0 + 1 || WaitForSingleObject(thread, 0) == WAIT_OBJECT_0) return;
    if (!PostThreadMessageW(threadId, WM_QUIT, 0, 0)) {
        // A thread that ends after a match loses its queue before its handle
        // is signalled: the join sees it end.
        CheckWin32(L"PostThreadMessage", GetLastError() == ERROR_INVALID_THREAD_ID, __LINE__);
    }
}
