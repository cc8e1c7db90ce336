#pragma once
// The title monitor thread: scans all top-level windows at once, then on
// every tick of a timer and whenever the tree's windows change in between,
// until a scan matches or WM_QUIT arrives.

#include "options/program_options.h"
#include "platform/work_gate.h"
#include "titles/window_check.h"

#include <windows.h>

// The thread's parameter; the starter keeps it until the thread has ended.
struct TitleMonitorStart {
    // The run's settings; they outlive the thread.
    const ProgramOptions* settings;
    // The supervisor's command line: the hidden timer window's title.
    const wchar_t* commandLine;
    // A manual-reset event that the thread sets once its message queue
    // exists, for RequestTitleMonitorStop; null when nothing will ask.
    HANDLE queueReady;
    // Every scan, and the teardown after a match, pass this gate; null for
    // none. The run's end closes it and ends the process without stopping
    // the thread.
    WorkGate* gate;
    // An auto-reset event set for every new process of the tree, which the
    // thread answers with follow-up scans; null for none.
    HANDLE treeGrew;
    // The tree's process ids for the scans and the hooks; null for none.
    TreeIdsCopier copyTreeIds;
};

// Thread procedure; the parameter is a TitleMonitorStart. The thread owns the
// run's title pattern, compiled from the settings at its start. Start it with
// kRegexThreadStackBytes and STACK_SIZE_PARAM_IS_A_RESERVATION.
DWORD WINAPI TitleMonitorThread(void* start);

// The hidden window's timer: one scan per tick.
VOID CALLBACK TitleTimerProc(HWND window, UINT message, UINT_PTR timerId, DWORD time);

// The hooks' procedure: a window of the tree was made, shown or renamed.
VOID CALLBACK TitleWinEventProc(HWINEVENTHOOK hook, DWORD event, HWND window, LONG objectId, LONG childId,
                                DWORD eventThread, DWORD eventTime);

// Starts the thread as the supervisor does and returns at once, without
// waiting for the thread's queue; a null handle is fatal.
HANDLE StartTitleMonitorThread(const TitleMonitorStart& start, DWORD& threadId);

// Posts WM_QUIT to the thread, once its queue exists, unless it has ended:
// the thread then tears down and ends. Needs the start's queueReady.
void RequestTitleMonitorStop(HANDLE thread, DWORD threadId, HANDLE queueReady);
