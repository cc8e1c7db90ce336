#include "debugger/process_snapshot.h"

#include "debugger/nt_process_layout.h"
#include "debugger/process_registry.h"
#include "diagnostics/diagnostics.h"
#include "platform/unique_handle.h"

#include <psapi.h>

#include <algorithm>
#include <vector>

ProcessRecord ProcessSnapshot[MaxSnapshotProcesses];

namespace {

using NtQueryInformationProcessFunction = LONG(WINAPI*)(HANDLE, ULONG, PVOID, ULONG, PULONG);
NtQueryInformationProcessFunction NtQueryInformationProcessPointer = nullptr;

constexpr ULONG kProcessBasicInformationClass = 0;
constexpr DWORD kSystemProcessId = 4;
// The bounded copy keeps one unit for the terminating NUL.
constexpr std::size_t kMaxCopiedUnits = kRecordStringUnits - 1;

bool NtSuccess(LONG status)
{
    return status >= 0;
}

// Clears a record without writing its two 64 KiB strings in full.
void ClearRecord(ProcessRecord& record, DWORD processId)
{
    record.processId = processId;
    record.parentProcessId = 0;
    record.sessionId = 0;
    record.pebAddress = 0;
    record.affinityMask = 0;
    record.basePriority = 0;
    record.exitStatus = 0;
    record.beingDebugged = 0;
    record.imagePath[0] = L'\0';
    record.commandLine[0] = L'\0';
}

bool ReadRemote(HANDLE process, const void* address, void* buffer, SIZE_T size)
{
    SIZE_T read = 0;
    return ReadProcessMemory(process, address, buffer, size, &read) && read == size;
}

// Copies a counted string of the other process into a record field, cut at
// its first NUL and at the field's size. False only when freeing failed.
bool ReadCountedString(HANDLE process, const NtCountedString& source, wchar_t* field)
{
    if (source.Length == 0) return true;
    HANDLE heap = GetProcessHeap();
    void* buffer = HeapAlloc(heap, HEAP_ZERO_MEMORY, source.Length);
    if (buffer == nullptr) return true;
    if (ReadRemote(process, source.Buffer, buffer, source.Length)) {
        const wchar_t* units = static_cast<const wchar_t*>(buffer);
        std::size_t count = std::min<std::size_t>(source.Length / sizeof(wchar_t), kMaxCopiedUnits);
        std::size_t length = 0;
        while (length < count && units[length] != L'\0') ++length;
        std::copy(units, units + length, field);
        field[length] = L'\0';
    }
    return HeapFree(heap, 0, buffer) != 0;
}

// Basic information, then the PEB, then the parameters, then the strings;
// a step that fails leaves the later fields as they are.
bool QueryProcess(HANDLE process, ProcessRecord& record)
{
    if (NtQueryInformationProcessPointer == nullptr) return true;
    NtProcessBasicInformation basic = {};
    ULONG returned = 0;
    if (!NtSuccess(NtQueryInformationProcessPointer(process, kProcessBasicInformationClass, &basic,
                                                    sizeof basic, &returned))) {
        return true;
    }
    record.parentProcessId = static_cast<DWORD>(basic.InheritedFromUniqueProcessId);
    record.pebAddress = reinterpret_cast<std::uintptr_t>(basic.PebBaseAddress);
    record.affinityMask = basic.AffinityMask;
    record.basePriority = basic.BasePriority;
    record.exitStatus = basic.ExitStatus;
    if (basic.PebBaseAddress == nullptr) return true;

    NtPebPrefix peb = {};
    if (!ReadRemote(process, basic.PebBaseAddress, &peb, kPebBytesRead)) return true;
    record.sessionId = peb.SessionId;
    record.beingDebugged = peb.BeingDebugged;

    NtProcessParametersPrefix parameters = {};
    if (!ReadRemote(process, peb.ProcessParameters, &parameters, sizeof parameters)) return true;
    if (!ReadCountedString(process, parameters.CommandLine, record.commandLine)) return false;
    return ReadCountedString(process, parameters.ImagePathName, record.imagePath);
}

}  // namespace

HMODULE LoadNtQueryInformationProcess()
{
    HMODULE ntdll = LoadLibraryW(L"ntdll.dll");
    if (ntdll == nullptr) return nullptr;
    NtQueryInformationProcessPointer = reinterpret_cast<NtQueryInformationProcessFunction>(
        reinterpret_cast<void*>(GetProcAddress(ntdll, "NtQueryInformationProcess")));
    if (NtQueryInformationProcessPointer == nullptr) {
        FreeLibrary(ntdll);
        return nullptr;
    }
    return ntdll;
}

bool EnablePrivilege(const wchar_t* privilegeName)
{
    HANDLE rawToken = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &rawToken)) {
        return false;
    }
    UniqueHandle token(rawToken);
    TOKEN_PRIVILEGES privileges = {};
    if (!LookupPrivilegeValueW(nullptr, privilegeName, &privileges.Privileges[0].Luid)) return false;
    privileges.PrivilegeCount = 1;
    privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    AdjustTokenPrivileges(token.get(), FALSE, &privileges, 0, nullptr, nullptr);
    return GetLastError() == ERROR_SUCCESS;
}

bool GetNtProcessInfo(DWORD processId, ProcessRecord& record)
{
    ClearRecord(record, processId);
    UniqueHandle process(OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, processId));
    bool result = true;
    if (process) result = QueryProcess(process.get(), record);
    if (processId == kSystemProcessId) {
        ExpandEnvironmentStringsW(L"%SystemRoot%\\System32\\ntoskrnl.exe", record.imagePath,
                                  kRecordStringUnits);
    }
    return result;
}

int TakeProcessSnapshot(ProcessRecord* table)
{
    std::vector<DWORD> processIds(MaxSnapshotProcesses, 0);
    EnablePrivilege(L"SeDebugPrivilege");
    DWORD bytesReturned = 0;
    if (!EnumProcesses(processIds.data(), static_cast<DWORD>(processIds.size() * sizeof(DWORD)),
                       &bytesReturned)) {
        return 0;
    }
    int count = std::min<int>(static_cast<int>(bytesReturned / sizeof(DWORD)), MaxSnapshotProcesses);
    for (int index = 0; index < count; ++index) GetNtProcessInfo(processIds[index], table[index]);
    return count;
}

bool IsSameImage(const wchar_t* targetPath, const wchar_t* otherPath)
{
    if (targetPath[0] == L'\0' || otherPath[0] == L'\0') return false;
    return lstrcmpiW(targetPath, otherPath) == 0;
}

bool FindOtherInstance(std::wstring& otherImagePath, DWORD processIdFilter)
{
    VerboseLog(L"Beginning process enumeration");
    const int count = TakeProcessSnapshot(ProcessSnapshot);
    VerboseLog(L"Ending process enumeration");
    const DWORD self = GetCurrentProcessId();
    DWORD first[4] = {};
    CopyFirstRegisteredIds(first);
    VerifyOrDie(L"Nested executive command process couldn't be found.", first[0] != 0, __LINE__);
    const DWORD target = first[3];
    if (target == 0) return false;
    if (processIdFilter != 0 && processIdFilter != target) return false;

    const ProcessRecord* targetRecord = nullptr;
    for (int index = 0; index < count && targetRecord == nullptr; ++index) {
        if (ProcessSnapshot[index].processId == target) targetRecord = &ProcessSnapshot[index];
    }
    // Without the target's own record there is no path to compare.
    if (targetRecord == nullptr) return false;
    VerboseLog(L"GetNtProcessInfo(%ls)", targetRecord->imagePath);
    for (int index = 0; index < count; ++index) {
        const ProcessRecord& record = ProcessSnapshot[index];
        if (record.processId == self || std::find(first, first + 4, record.processId) != first + 4) {
            continue;
        }
        VerboseLog(L"Process Image: %ls", record.imagePath);
        if (IsSameImage(targetRecord->imagePath, record.imagePath)) {
            otherImagePath = targetRecord->imagePath;
            return true;
        }
    }
    return false;
}
