#include "titles/title_monitor.h"

#include "diagnostics/callback_boundary.h"
#include "diagnostics/diagnostics.h"
#include "platform/win_event_hook.h"
#include "titles/scan_schedule.h"
#include "titles/title_pattern.h"
#include "titles/window_check.h"

#include <imm.h>

#include <algorithm>
#include <cstddef>
#include <vector>

namespace {

// Every style bit but WS_VISIBLE: the window exists only to carry the timer.
constexpr DWORD kHiddenWindowStyle = 0xEFFFFFFF;
constexpr UINT_PTR kTimerId = 0;
// The window changes that may bring a matching title: a new window, a window
// shown, a title set.
constexpr DWORD kWatchedEvents[] = {EVENT_OBJECT_CREATE, EVENT_OBJECT_SHOW, EVENT_OBJECT_NAMECHANGE};

// What the thread's scans need; the hidden window carries it to the timer.
struct TitleMonitorState {
    TitleWatch watch;
    WorkGate* gate = nullptr;
    ScanSchedule schedule;
    // The tree's process ids as the last scan copied them, or as copied
    // since when the tree grew: the hook's events are judged by them without
    // the registry's lock.
    std::vector<DWORD> treeIds;
    // The start's treeGrew while the hooks are set, else null.
    HANDLE treeGrew = nullptr;
    // A scan matched, the gate is closed for good, or no scan has anything
    // to do: no other scan runs, and the loop only waits for its quit.
    bool stopped = false;
    // The window whose title tells whether this platform's hooks report a
    // title set, while that is not known yet.
    HWND titleProbe = nullptr;
};

// The state of the one title monitor thread whose hooks are set: a WinEvent
// procedure takes no context. Title monitor thread only.
TitleMonitorState* HookedMonitor = nullptr;

void ScanAndStopOnMatch(TitleMonitorState& state)
{
    if (state.stopped) return;
    // Nothing to search for and nothing to place: no scan, now or later.
    if (!ScanHasWork(state.watch)) {
        state.stopped = true;
        return;
    }
    WorkPass pass(state.gate);
    if (!pass.entered()) {
        state.stopped = true;
        return;
    }
    NoteScanStart(state.schedule, GetTickCount());
    if (!ScanWindows(state.watch, state.treeIds)) {
        state.stopped = true;
        PostQuitMessage(0);
        VerboseLog(L"PostQuitMessage() to timer thread");
    }
}

bool Contains(const std::vector<DWORD>& ids, DWORD id)
{
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// The tree has grown: its ids are copied again, and the follow-up scans start
// from now.
void NoteTreeGrew(TitleMonitorState& state)
{
    CopyTreeIds(state.watch, state.treeIds);
    StartFollowUps(state.schedule, GetTickCount());
}

// Only a window of the tree (of any process, with searchall) that is top
// level, as the scans list them, asks for a scan.
bool WatchedWindow(TitleMonitorState& state, DWORD event, HWND window)
{
    if (GetAncestor(window, GA_PARENT) != GetDesktopWindow()) return false;
    if (state.watch.settings->searchall) return true;
    DWORD processId = 0;
    if (GetWindowThreadProcessId(window, &processId) == 0) return false;
    if (Contains(state.treeIds, processId)) return true;
    // A process is registered, and the tree-grew event set, before it runs:
    // a creation that comes before the loop has taken that event in is of a
    // process that the ids miss until they are copied again. Its later
    // events find it there, so only a creation asks (and only one of a
    // process outside the ids costs the call).
    if (event != EVENT_OBJECT_CREATE || state.treeGrew == nullptr ||
        WaitForSingleObject(state.treeGrew, 0) != WAIT_OBJECT_0) {
        return false;
    }
    NoteTreeGrew(state);
    return Contains(state.treeIds, processId);
}

}  // namespace

VOID CALLBACK TitleTimerProc(HWND window, UINT, UINT_PTR, DWORD)
{
    WithinCallbackBoundary(L"TitleTimerProc", [window] {
        // The hidden window carries the state of the thread that made it.
        auto* state = reinterpret_cast<TitleMonitorState*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        if (state != nullptr) ScanAndStopOnMatch(*state);
    });
}

VOID CALLBACK TitleWinEventProc(HWINEVENTHOOK, DWORD event, HWND window, LONG objectId, LONG childId, DWORD, DWORD)
{
    if (window == nullptr || objectId != OBJID_WINDOW || childId != CHILDID_SELF) return;
    WithinCallbackBoundary(L"TitleWinEventProc", [&] {
        // Only noted here: the hook may be called while a scan waits on a
        // window's answer, and the loop runs the scan.
        TitleMonitorState* state = HookedMonitor;
        if (state == nullptr || state->stopped || !WatchedWindow(*state, event, window)) return;
        NoteWindowChange(state->schedule);
        if (event == EVENT_OBJECT_CREATE) StartFollowUps(state->schedule, GetTickCount());
    });
}

namespace {

VOID CALLBACK TitleProbeEventProc(HWINEVENTHOOK, DWORD, HWND window, LONG objectId, LONG childId, DWORD, DWORD)
{
    if (window == nullptr || objectId != OBJID_WINDOW || childId != CHILDID_SELF) return;
    WithinCallbackBoundary(L"TitleProbeEventProc", [window] {
        TitleMonitorState* state = HookedMonitor;
        if (state == nullptr || window != state->titleProbe) return;
        state->titleProbe = nullptr;
        NoteTitleReports(state->schedule, true);
        VerboseLog(L"The window hooks report a title set: no standing poll of the titles");
    });
}

// The hooks of one thread, out of context: their events come to this
// thread's message calls. One that cannot be set leaves the scans to the
// timer and the follow-ups. The probe is a hook of this thread's own, for a
// title given to a window of its own.
struct WindowChangeHooks {
    UniqueWinEventHook hooks[sizeof kWatchedEvents / sizeof kWatchedEvents[0]];
    UniqueWinEventHook titleProbe;
};

// Whether the hooks report a title set shows in an event for the hidden
// window's title, given again as it is, which comes with the thread's message
// calls, if at all (Wine reports none). Until it comes the scans poll.
void ProbeTitleReports(WindowChangeHooks& owned, TitleMonitorState& state, HWND probe, const wchar_t* title)
{
    NoteTitleReports(state.schedule, false);
    owned.titleProbe.reset(SetWinEventHook(EVENT_OBJECT_NAMECHANGE, EVENT_OBJECT_NAMECHANGE, nullptr,
                                           TitleProbeEventProc, GetCurrentProcessId(), GetCurrentThreadId(),
                                           WINEVENT_OUTOFCONTEXT));
    if (!owned.titleProbe) return;
    state.titleProbe = probe;
    SetWindowTextW(probe, title);
}

void SetWindowChangeHooks(WindowChangeHooks& owned)
{
    for (std::size_t i = 0; i < sizeof kWatchedEvents / sizeof kWatchedEvents[0]; ++i) {
        owned.hooks[i].reset(SetWinEventHook(kWatchedEvents[i], kWatchedEvents[i], nullptr, TitleWinEventProc, 0, 0,
                                             WINEVENT_OUTOFCONTEXT | WINEVENT_SKIPOWNPROCESS));
        if (!owned.hooks[i]) VerboseLog(L"SetWinEventHook(0x%x) failed: %u", kWatchedEvents[i], GetLastError());
    }
}

// The message loop: the timer's ticks, the hooks' events and the added scans,
// until WM_QUIT. `treeGrew` is an auto-reset event set for every new process
// of the tree, or null.
void PumpAndScan(TitleMonitorState& state, HANDLE treeGrew)
{
    const DWORD handleCount = treeGrew != nullptr ? 1 : 0;
    MSG message;
    while (!state.stopped) {
        const DWORD delayMs = AddedScanDelay(state.schedule, GetTickCount());
        if (delayMs != 0) {
            const DWORD woke = MsgWaitForMultipleObjects(handleCount, &treeGrew, FALSE, delayMs, QS_ALLINPUT);
            CheckWin32(L"MsgWaitForMultipleObjects", woke != WAIT_FAILED);
            if (handleCount != 0 && woke == WAIT_OBJECT_0) NoteTreeGrew(state);
        }
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            if (message.message == WM_QUIT) return;
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        if (!state.stopped && AddedScanDelay(state.schedule, GetTickCount()) == 0) ScanAndStopOnMatch(state);
    }
    // After a match, or once the gate has closed, only the quit is awaited.
    while (GetMessageW(&message, nullptr, 0, 0) != 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

DWORD WatchTitles(void* parameter)
{
    const TitleMonitorStart& start = *static_cast<const TitleMonitorStart*>(parameter);
    // The first message call makes the queue, before any window; a stop
    // request can be posted from then on.
    MSG message;
    PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE);
    if (start.queueReady != nullptr) CheckWin32(L"SetEvent", SetEvent(start.queueReady));
    // Compiled here, on this thread's large stack; the parser has already
    // checked that the pattern compiles.
    TitleMonitorState state;
    state.gate = start.gate;
    state.watch.settings = start.settings;
    state.watch.gate = start.gate;
    state.watch.copyTreeIds = start.copyTreeIds;
    state.schedule.periodMs = start.settings->frequency * 1000u;
    VerifyOrDie(L"The regex could not be compiled",
                CompileTitlePattern(start.settings->regex, state.watch.pattern));
    // The hidden window takes no input: without an input method for this
    // thread, the system makes no default IME window beside it, and the end
    // has one window less to destroy (on Wine about a millisecond).
    ImmDisableIME(GetCurrentThreadId());
    HWND hidden = CreateWindowExW(0, L"#32770", start.commandLine, kHiddenWindowStyle, 0, 0, 100, 100, nullptr,
                                  nullptr, nullptr, nullptr);
    SetWindowLongPtrW(hidden, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&state));
    // At a zero period the timer already ticks faster than added scans may
    // come: it alone paces the scans, as it always has. A run with nothing to
    // search for or place makes no scan, and needs neither hooks nor probe.
    WindowChangeHooks hooks;
    HANDLE treeGrew = nullptr;
    if (state.schedule.periodMs != 0 && ScanHasWork(state.watch)) {
        HookedMonitor = &state;
        treeGrew = start.treeGrew;
        state.treeGrew = treeGrew;
        SetWindowChangeHooks(hooks);
        ProbeTitleReports(hooks, state, hidden, start.commandLine);
    }
    ScanAndStopOnMatch(state);
    SetTimer(hidden, kTimerId, state.schedule.periodMs, TitleTimerProc);
    PumpAndScan(state, treeGrew);
    // Past a closed gate the process is ending, and takes the window and the
    // hooks with it.
    WorkPass pass(state.gate);
    if (!pass.entered()) {
        for (UniqueWinEventHook& hook : hooks.hooks) hook.release();
        hooks.titleProbe.release();
        return 0;
    }
    for (UniqueWinEventHook& hook : hooks.hooks) hook.reset();
    hooks.titleProbe.reset();
    HookedMonitor = nullptr;
    CheckWin32(L"KillTimer", KillTimer(hidden, kTimerId));
    CheckWin32(L"DestroyWindow", DestroyWindow(hidden));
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
    CheckWin32(L"CreateThread", thread != nullptr);
    return thread;
}

void RequestTitleMonitorStop(HANDLE thread, DWORD threadId, HANDLE queueReady)
{
    // The thread makes its queue with its first message call: a run that ends
    // before that waits for it, or the quit would be lost.
    HANDLE readyOrEnded[] = {queueReady, thread};
    const DWORD ready = WaitForMultipleObjects(2, readyOrEnded, FALSE, INFINITE);
    CheckWin32(L"WaitForMultipleObjects", ready == WAIT_OBJECT_0 || ready == WAIT_OBJECT_0 + 1);
    if (ready == WAIT_OBJECT_0 + 1 || WaitForSingleObject(thread, 0) == WAIT_OBJECT_0) return;
    if (!PostThreadMessageW(threadId, WM_QUIT, 0, 0)) {
        // A thread that ends after a match loses its queue before its handle
        // is signalled: the join sees it end.
        CheckWin32(L"PostThreadMessage", GetLastError() == ERROR_INVALID_THREAD_ID);
    }
}
