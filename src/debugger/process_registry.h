#pragma once
// The table of live processes of the debugged tree, filled by the debugger
// thread and emptied by one monitor thread per process. Every access holds
// ProcessListMutex; no other lock of the program is taken while it is held.

#include <windows.h>

#include <vector>

inline constexpr int MaxSpawnedProcesses = 260;

struct ProcessRegistryTable {
    DWORD processIds[MaxSpawnedProcesses];
    HANDLE monitorThreads[MaxSpawnedProcesses];
    LONG processCount;
};

extern ProcessRegistryTable ProcessRegistry;
extern HANDLE ProcessListMutex;
extern HANDLE ShutdownEvent;

// Registers a new debuggee before it runs any code of its own: starts its
// monitor thread suspended with a duplicate of the handle, adds the entry,
// then resumes the thread. The caller keeps its own handle.
void RegisterProcess(HANDLE processHandle, DWORD processId);

// Thread procedure: waits for its process to end and removes its entry.
// The parameter is a process handle that the thread owns and closes.
DWORD WINAPI ProcessMonitorMain(void* parameter);

bool IsRegisteredProcess(DWORD processId);

// The ids of the live entries, copied under the lock in one go: a scan of the
// windows takes the lock once, and a process registered during that scan is
// seen by the next one. `ids` keeps its capacity from call to call.
void CopyRegisteredIds(std::vector<DWORD>& ids);

// The first four registered ids, 0 where the registry holds fewer.
void CopyFirstRegisteredIds(DWORD (&ids)[4]);

// Ends every process still registered and waits, up to `waitMs`, for their
// monitor threads, so that no monitor thread touches the registry later.
void EndRegisteredProcesses(UINT exitCode, DWORD waitMs);
