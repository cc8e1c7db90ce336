#pragma once
// A snapshot of the system's processes with their image paths, and the check
// that finds another running instance of the target for `defer`. Used by the
// debugger thread alone.

#include <windows.h>

#include <cstdint>
#include <string>

inline constexpr int MaxSnapshotProcesses = 1024;
inline constexpr int kRecordStringUnits = 32767;

struct ProcessRecord {
    DWORD processId;
    DWORD parentProcessId;
    DWORD sessionId;
    std::uintptr_t pebAddress;
    ULONG_PTR affinityMask;
    LONG basePriority;
    LONG exitStatus;
    BYTE beingDebugged;
    wchar_t imagePath[kRecordStringUnits];
    wchar_t commandLine[kRecordStringUnits];
};

// Overwritten by every snapshot from entry 0 on. Only the pages of the
// entries written are ever touched.
extern ProcessRecord ProcessSnapshot[MaxSnapshotProcesses];

// Whether two image paths name the same program: equal but for letter case.
// An empty path (a process that could not be read, or id 0) names none, so it
// never matches, not even another empty path.
bool IsSameImage(const wchar_t* targetPath, const wchar_t* otherPath);

bool FindOtherInstance(std::wstring& otherImagePath, DWORD processIdFilter);
int TakeProcessSnapshot(ProcessRecord* table);
bool GetNtProcessInfo(DWORD processId, ProcessRecord& record);
bool EnablePrivilege(const wchar_t* privilegeName);
HMODULE LoadNtQueryInformationProcess();
