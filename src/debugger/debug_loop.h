#pragma once
// The debugger thread: starts the nested executive with the whole process tree
// debugged, registers every process of the tree, enforces the timeout, treats
// an access violation anywhere as a crash, and holds a new target for `defer`.

#include "options/program_options.h"

#include <windows.h>

#include <string>

struct DebugLoopParams {
    // The run's settings; they outlive the thread.
    const ProgramOptions* settings;
    std::wstring commandLine;
    // The run's own unnamed events: set by this thread to ask for the defer
    // dialog, and by the dialog on Retry.
    HANDLE deferEvent;
    HANDLE retryEvent;
    // Set by this thread when the hold lets go by itself, the other instance
    // having ended: the supervisor then closes the dialog nobody answered.
    HANDLE holdReleasedEvent;
    // Set by the supervisor once it has ended the tree: the loop then
    // continues the exits of the tree's debuggees and stops.
    HANDLE stopEvent;
    // Set by this thread when the loop has stopped with every debuggee's exit
    // continued, or with nothing of the tree alive to wait for the exits still
    // to come; the thread then stays idle until the process ends. Without
    // it (null), or when the loop stops otherwise, the thread returns.
    HANDLE drainedEvent;
    // Written once, before deferEvent is first set.
    std::wstring otherImagePath;
    // Set by this thread for every process of the tree it registers, so that
    // the title monitor looks for the new process's windows soon; null for
    // none.
    HANDLE treeGrewEvent;
};

// Thread procedure: reports the timeout and the crash to the run's outcome
// and stops once the supervisor asks it to; when it returns, its exit code is
// the decided outcome.
DWORD WINAPI DebugLoopMain(void* parameter);
