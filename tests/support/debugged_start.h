#pragma once
// Starts a program the way a supervisor starts its nested executive: under
// this process's debugger and with an inheritable event, whose handle value
// replaces the value of a "--shutdownevent=" argument. A thread of its own
// runs the debug loop (this process only) until the program ends.

#include <windows.h>

#include <string>
#include <vector>

struct DebuggedStart {
    HANDLE process = nullptr;  // the caller's to close
    DWORD processId = 0;
    std::wstring commandLine;  // as started, the event's value in it
};

// `startup` as for CreateProcessW; handles are inherited. Null process on failure.
DebuggedStart StartDebuggedWithEvent(const std::wstring& program, std::vector<std::wstring> arguments,
                                     STARTUPINFOW& startup);
