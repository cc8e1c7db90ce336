/*
 * Answers questions about processes in two ways: by opening one through its id, or by walking a
 * snapshot of the platform's list. Nothing is kept between calls, so an answer may be out of date
 * as soon as it is given. The wait for a process to go asks both sources on each poll.
 */
#include "process_list.h"

#include <tlhelp32.h>

bool IsProcessAlive(DWORD processId)
{
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, processId);
    if (process == nullptr) return false;
    // A process handle is signalled once the process ends, so a zero wait that times out means it
    // still runs.
    bool alive = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    CloseHandle(process);
    return alive;
}

std::vector<ListedProcess> ListProcesses()
{
    std::vector<ListedProcess> list;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return list;
    PROCESSENTRY32W entry = {};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        std::wstring image = entry.szExeFile;
        // Without a separator find_last_of gives npos, and npos + 1 wraps to 0: the whole name
        // stays.
        image = image.substr(image.find_last_of(L"\\/") + 1);
        list.push_back({entry.th32ProcessID, entry.th32ParentProcessID, image});
    }
    CloseHandle(snapshot);
    return list;
}

ULONGLONG ProcessStartTime(DWORD processId)
{
    HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, processId);
    if (process == nullptr) return 0;
    FILETIME created = {}, exited = {}, kernel = {}, user = {};
    const BOOL read = GetProcessTimes(process, &created, &exited, &kernel, &user);
    CloseHandle(process);
    // High half 1 and low half 5 make 4294967301.
    return read ? (static_cast<ULONGLONG>(created.dwHighDateTime) << 32) | created.dwLowDateTime : 0;
}

// The result points into `list` and holds only while that list lives unchanged.
const ListedProcess* FindListedProcess(const std::vector<ListedProcess>& list, DWORD processId)
{
    for (const ListedProcess& entry : list) {
        if (entry.processId == processId) return &entry;
    }
    return nullptr;
}

bool WaitUntilProcessGone(DWORD processId, DWORD timeoutMs)
{
    return WaitUntil([processId] {
        return !IsProcessAlive(processId) && FindListedProcess(ListProcesses(), processId) == nullptr;
    }, timeoutMs, 50);
}

std::vector<DWORD> ProcessIdsByImageName(const std::wstring& name)
{
    std::vector<DWORD> found;
    for (const ListedProcess& entry : ListProcesses()) {
        if (lstrcmpiW(entry.image.c_str(), name.c_str()) == 0) found.push_back(entry.processId);
    }
    return found;
}
