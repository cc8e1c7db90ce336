#pragma once
// The system's processes, listed once per question, the image path of one,
// read on demand with the call that gives it, and the check that finds
// another running instance of the target for `defer`. Storage grows with the
// number of processes; nothing is kept between questions.

#include <windows.h>

#include <string>
#include <vector>

struct ListedProcess {
    DWORD processId = 0;
    DWORD parentProcessId = 0;
    // The image's file name, without its folder; the full path is read on
    // demand (ProcessImagePath).
    std::wstring exeName;
};

// Every process of the system; empty when the system cannot list them.
std::vector<ListedProcess> ListProcesses();

// The full path of a process's image, as Windows names files; empty when it
// cannot be read. The handle needs PROCESS_QUERY_LIMITED_INFORMATION (from
// Vista on) or PROCESS_QUERY_INFORMATION.
std::wstring ProcessImagePath(HANDLE process);
std::wstring ProcessImagePathOf(DWORD processId);

// The id of the process that started it; 0 when it cannot be read.
DWORD ParentProcessIdOf(HANDLE process);

// Whether two image paths name the same program: equal but for letter case.
// An empty path (a process that could not be read, or id 0) names none, so it
// never matches, not even another empty path.
bool IsSameImage(const wchar_t* targetPath, const wchar_t* otherPath);

// Whether another process than the run's own chain runs the target's image;
// its path then in `otherImagePath`. With a filter, only when the target is
// that process.
bool FindOtherInstance(std::wstring& otherImagePath, DWORD processIdFilter);

bool EnablePrivilege(const wchar_t* privilegeName);
HMODULE LoadNtQueryInformationProcess();
