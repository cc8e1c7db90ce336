#pragma once
// Registration of a new debuggee and its monitor thread, which waits for the
// process to end and takes its entry out of the registry.

#include <windows.h>

// Monitor threads do little: a wait, a lock and a few log lines.
inline constexpr SIZE_T kMonitorStackBytes = 64 * 1024;

// Registers a new debuggee before it runs any code of its own: the entry gets
// a duplicate of the handle and a monitor thread, started suspended and
// resumed once the entry is in. The caller keeps its own handle. Past the
// registry's capacity the run ends (TooManyProcesses) and the process is not
// registered. Also closes the entries of monitors that have finished.
void RegisterProcess(HANDLE processHandle, DWORD processId);

// Thread procedure; the parameter is the entry's own process handle, which
// the registry keeps open until this thread has been joined, or has stayed
// idle after its process ended.
DWORD WINAPI ProcessMonitorMain(void* parameter);
