#pragma once
// The debugger thread: starts the nested executive with the whole process tree
// debugged, registers every process of the tree, enforces the timeout, treats
// an access violation anywhere as a crash, and holds a new target for `defer`.

#include <windows.h>

#include <string>

struct DebugLoopParams {
    std::wstring commandLine;
    STARTUPINFOW* startupInfo;
    // Counted down by the debugger thread; read by the supervisor only after
    // the thread has ended. 0xFFFFFFFF means no limit.
    DWORD* remainingTimeoutMs;
    HANDLE deferEvent;
    HANDLE retryEvent;
    // Written once, before deferEvent is first set.
    std::wstring otherImagePath;
};

// Thread procedure; its exit code is the run's decided outcome.
DWORD WINAPI DebugLoopMain(void* parameter);
