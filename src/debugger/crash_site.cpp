#include "debugger/crash_site.h"

#include "debugger/exception_rules.h"
#include "debugger/process_snapshot.h"
#include "platform/unique_handle.h"

#include <tlhelp32.h>

namespace {

// The system may refuse a module snapshot of a process whose loader is busy
// (ERROR_BAD_LENGTH); a few tries see it settle.
constexpr int kSnapshotTries = 5;

#if defined(_WIN64)
// A 32-bit process's modules are listed only when asked for.
constexpr DWORD kModuleSnapshotFlags = TH32CS_SNAPMODULE | TH32CS_SNAPMODULE32;
#else
constexpr DWORD kModuleSnapshotFlags = TH32CS_SNAPMODULE;
#endif

UniqueHandle ModuleSnapshot(DWORD processId)
{
    for (int attempt = 0; attempt < kSnapshotTries; ++attempt) {
        HANDLE snapshot = CreateToolhelp32Snapshot(kModuleSnapshotFlags, processId);
        if (snapshot != INVALID_HANDLE_VALUE) return UniqueHandle(snapshot);
        if (GetLastError() != ERROR_BAD_LENGTH) break;
    }
    return UniqueHandle();
}

// The image's file name from the process list, which any debugger can read
// whatever the process's bitness (a 64-bit debugger on Wine cannot list a
// 32-bit process's modules).
std::wstring ImageFromProcessList(DWORD processId)
{
    for (const ListedProcess& process : ListProcesses()) {
        if (process.processId == processId) return process.exeName;
    }
    return std::wstring();
}

}  // namespace

CrashSite DescribeCrash(const DEBUG_EVENT& event)
{
    const EXCEPTION_RECORD& record = event.u.Exception.ExceptionRecord;
    CrashSite site;
    site.code = record.ExceptionCode;
    site.codeName = ExceptionKindOf(record.ExceptionCode).name;
    site.processId = event.dwProcessId;
    site.threadId = event.dwThreadId;
    site.address = reinterpret_cast<std::uintptr_t>(record.ExceptionAddress);
    site.lastChance = event.u.Exception.dwFirstChance == 0;
    UniqueHandle snapshot = ModuleSnapshot(event.dwProcessId);
    if (!snapshot) {
        site.image = ImageFromProcessList(event.dwProcessId);
        return site;
    }
    MODULEENTRY32W module = {};
    module.dwSize = sizeof module;
    // The first module is the process's image.
    bool first = true;
    for (BOOL more = Module32FirstW(snapshot.get(), &module); more; more = Module32NextW(snapshot.get(), &module)) {
        if (first) site.image = module.szModule;
        first = false;
        const auto base = reinterpret_cast<std::uintptr_t>(module.modBaseAddr);
        if (site.address >= base && site.address - base < module.modBaseSize) {
            site.module = module.szModule;
            site.offset = site.address - base;
            if (!site.image.empty()) break;
        }
    }
    return site;
}
