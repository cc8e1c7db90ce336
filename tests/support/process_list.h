#pragma once
// The processes the platform lists, by id and by image name.

#include "bounded_waits.h"

#include <windows.h>

#include <string>
#include <vector>

bool IsProcessAlive(DWORD processId);
// A process as the platform lists it now; `image` without its directory.
struct ListedProcess {
    DWORD processId;
    DWORD parentId;
    std::wstring image;
};
std::vector<ListedProcess> ListProcesses();
// When the process started, as a number that grows with time; 0 when it
// cannot be read.
ULONGLONG ProcessStartTime(DWORD processId);
// The entry of that process in the list, or null.
const ListedProcess* FindListedProcess(const std::vector<ListedProcess>& list, DWORD processId);
// Waits until the process has ended and the platform no longer lists it, so
// that a check by image name (as --defer does) cannot see it any more.
bool WaitUntilProcessGone(DWORD processId, DWORD timeoutMs = kEventWaitMs);
// Processes whose image file name (without directory) equals `name`, case-insensitive.
std::vector<DWORD> ProcessIdsByImageName(const std::wstring& name);
