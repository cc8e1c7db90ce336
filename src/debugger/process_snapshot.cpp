/*
 * Answers questions about the system's processes: which exist, what image each runs, which process
 * started it. FindOtherInstance combines these: it takes the target's id from the registry,
 * resolves its path, then walks a fresh process list and compares paths. Calls that an older
 * Windows may lack are looked up at run time. LoadNtQueryInformationProcess must have succeeded
 * before ParentProcessIdOf can answer; the image path calls do not depend on it. A process that
 * cannot be read gives an empty path or 0, not an error.
 */
#include "debugger/process_snapshot.h"

#include "debugger/nt_process_layout.h"
#include "debugger/process_registry.h"
#include "diagnostics/diagnostics.h"
#include "platform/unique_handle.h"

#include <psapi.h>
#include <tlhelp32.h>

namespace {

using NtQueryInformationProcessFunction = LONG(WINAPI*)(HANDLE, ULONG, PVOID, ULONG, PULONG);
// Null until LoadNtQueryInformationProcess has found the function; ParentProcessIdOf returns 0
// while it is null.
NtQueryInformationProcessFunction NtQueryInformationProcessPointer = nullptr;
using QueryFullProcessImageNameFunction = BOOL(WINAPI*)(HANDLE, DWORD, LPWSTR, PDWORD);

constexpr ULONG kProcessBasicInformationClass = 0;
// A path as long as Windows allows, whatever its form.
constexpr DWORD kLongestPath = 32768;
// From Vista on; XP refuses it, and then takes PROCESS_QUERY_INFORMATION.
constexpr DWORD kQueryLimitedInformation = 0x1000;

// An NTSTATUS with its top bit set is a warning or an error and is negative as a LONG: 0xC0000005
// fails, 0 passes.
bool NtSuccess(LONG status)
{
    return status >= 0;
}

// From Vista on: the Win32 path, from the kernel's own record of the process.
QueryFullProcessImageNameFunction QueryFullProcessImageNamePointer()
{
    // Looked up on the first call and kept. GetModuleHandleW takes no reference, and none is
    // needed: kernel32 stays loaded for the process's life. Null sends ProcessImagePath to the
    // device path route.
    static const QueryFullProcessImageNameFunction function = [] {
        HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
        return kernel == nullptr ? nullptr
                                 : reinterpret_cast<QueryFullProcessImageNameFunction>(reinterpret_cast<void*>(
                                       GetProcAddress(kernel, "QueryFullProcessImageNameW")));
    }();
    return function;
}

// XP names the image by its device ("\Device\HarddiskVolume1\app.exe"): the
// drive whose device that is gives the Win32 path.
std::wstring DevicePathToDrivePath(const std::wstring& devicePath)
{
    wchar_t drives[512] = {};
    const DWORD length = GetLogicalDriveStringsW(511, drives);
    // A result above 511 is the size the list would need, not a length written, so the buffer is
    // not read then.
    if (length == 0 || length > 511) return std::wstring();
    // The list is a run of null-terminated strings closed by an empty one. "C:\" has length 3, so
    // the step of 4 lands on the next drive.
    for (const wchar_t* drive = drives; *drive != L'\0'; drive += lstrlenW(drive) + 1) {
        const wchar_t name[3] = {drive[0], L':', L'\0'};
        wchar_t device[MAX_PATH] = {};
        if (QueryDosDeviceW(name, device, MAX_PATH) == 0) continue;
        const std::size_t deviceLength = static_cast<std::size_t>(lstrlenW(device));
        // The backslash test keeps one volume from matching another whose name it begins:
        // "\Device\HarddiskVolume1" has 23 characters, and in "\Device\HarddiskVolume10\app.exe"
        // the character at index 23 is "0", so that drive is passed over.
        if (devicePath.size() > deviceLength && devicePath[deviceLength] == L'\\' &&
            CompareStringW(LOCALE_INVARIANT, NORM_IGNORECASE, devicePath.c_str(), static_cast<int>(deviceLength),
                           device, static_cast<int>(deviceLength)) == CSTR_EQUAL) {
            return name + devicePath.substr(deviceLength);
        }
    }
    return std::wstring();
}

// The limited right comes first because it is granted for more processes than the full one. The
// result is empty when both are refused, for instance for a process that has already ended.
UniqueHandle OpenForQuery(DWORD processId)
{
    UniqueHandle process(OpenProcess(kQueryLimitedInformation, FALSE, processId));
    if (!process) process.reset(OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, processId));
    return process;
}

bool SameFileName(const std::wstring& path, const std::wstring& exeName)
{
    // "C:\Tools\app.exe" has its last separator at index 8, which leaves "app.exe"; a path without
    // a separator is compared whole.
    const std::size_t slash = path.find_last_of(L"\\/");
    const std::wstring fileName = slash == std::wstring::npos ? path : path.substr(slash + 1);
    return lstrcmpiW(fileName.c_str(), exeName.c_str()) == 0;
}

}  // namespace

// On success the caller receives the library reference taken here. On failure the reference is
// given back and the function pointer is null.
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
    // AdjustTokenPrivileges also returns success when the token does not hold the privilege; only
    // the last error (ERROR_NOT_ALL_ASSIGNED) tells. It is read before the token's handle is
    // closed on return.
    return GetLastError() == ERROR_SUCCESS;
}

std::vector<ListedProcess> ListProcesses()
{
    std::vector<ListedProcess> processes;
    UniqueFileHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot) return processes;
    PROCESSENTRY32W entry = {};
    // Process32FirstW fails unless the structure's size is set beforehand.
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot.get(), &entry); more; more = Process32NextW(snapshot.get(), &entry)) {
        processes.push_back(ListedProcess{entry.th32ProcessID, entry.th32ParentProcessID, entry.szExeFile});
    }
    return processes;
}

std::wstring ProcessImagePath(HANDLE process)
{
    std::wstring path(kLongestPath, L'\0');
    if (QueryFullProcessImageNameFunction query = QueryFullProcessImageNamePointer()) {
        // The buffer's size in characters going in, the path's length without its terminator
        // coming out; the resize cuts the string to that.
        DWORD length = kLongestPath;
        if (!query(process, 0, path.data(), &length)) return std::wstring();
        path.resize(length);
        return path;
    }
    const DWORD length = GetProcessImageFileNameW(process, path.data(), kLongestPath);
    if (length == 0) return std::wstring();
    path.resize(length);
    return DevicePathToDrivePath(path);
}

std::wstring ProcessImagePathOf(DWORD processId)
{
    UniqueHandle process = OpenForQuery(processId);
    return process ? ProcessImagePath(process.get()) : std::wstring();
}

DWORD ParentProcessIdOf(HANDLE process)
{
    if (NtQueryInformationProcessPointer == nullptr) return 0;
    NtProcessBasicInformation basic = {};
    ULONG returned = 0;
    if (!NtSuccess(NtQueryInformationProcessPointer(process, kProcessBasicInformationClass, &basic, sizeof basic,
                                                    &returned))) {
        return 0;
    }
    return static_cast<DWORD>(basic.InheritedFromUniqueProcessId);
}

bool IsSameImage(const wchar_t* targetPath, const wchar_t* otherPath)
{
    if (targetPath[0] == L'\0' || otherPath[0] == L'\0') return false;
    return lstrcmpiW(targetPath, otherPath) == 0;
}

bool FindOtherInstance(std::wstring& otherImagePath, DWORD processIdFilter)
{
    // A copy, so the registry's lock is not held during the slow walk over the system's processes.
    const RunChain chain = CopyRunChain();
    VerifyOrDie(L"Nested executive command process couldn't be found.", chain.nestedExecutive != 0);
    const DWORD target = chain.target;
    if (target == 0) return false;
    if (processIdFilter != 0 && processIdFilter != target) return false;

    // The result is not needed: without the privilege some processes refuse to be opened, their
    // path stays empty, and IsSameImage matches none of those.
    EnablePrivilege(L"SeDebugPrivilege");
    const std::wstring targetPath = ProcessImagePathOf(target);
    // Without the target's own path there is nothing to compare.
    if (targetPath.empty()) return false;
    VerboseLog(L"Looking for another instance of %ls", targetPath.c_str());
    const DWORD self = GetCurrentProcessId();
    for (const ListedProcess& process : ListProcesses()) {
        // The target would match its own image, so the chain is skipped. A later descendant is not
        // in the chain and counts as another instance if it runs the same image.
        if (process.processId == self || chain.Holds(process.processId)) continue;
        // Only a process whose image has the target's file name is read further.
        if (!process.exeName.empty() && !SameFileName(targetPath, process.exeName)) continue;
        const std::wstring path = ProcessImagePathOf(process.processId);
        VerboseLog(L"Process Image: %ls", path.c_str());
        if (IsSameImage(targetPath.c_str(), path.c_str())) {
            otherImagePath = targetPath;
            return true;
        }
    }
    return false;
}
