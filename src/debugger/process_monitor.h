#pragma once
// Registration of a new debuggee, and the watcher threads that wait for the
// tree's processes in groups and take each one's entry out of the registry
// once it has ended.

#include <windows.h>

// Watchers do little: a wait, a lock and a few log lines.
inline constexpr SIZE_T kMonitorStackBytes = 64 * 1024;

// Registers a new debuggee before it runs any code of its own: the entry gets
// a duplicate of the handle, which joins the group of a watcher with room, or
// of a new watcher once every group is full. The caller keeps its own handle.
// Past the registry's capacity the run ends (TooManyProcesses) and the
// process is not registered. Debugger thread only.
void RegisterProcess(HANDLE processHandle, DWORD processId);

// A watcher's thread procedure; the parameter is its ProcessWatcher.
DWORD WINAPI ProcessMonitorMain(void* parameter);
