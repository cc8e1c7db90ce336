#include "debugger/crash_dump.h"

#include "capture/snapshot_file.h"
#include "diagnostics/diagnostics.h"
#include "platform/unique_handle.h"

#include <dbghelp.h>

namespace {

using MiniDumpWriteDumpFunction = BOOL(WINAPI*)(HANDLE, DWORD, HANDLE, MINIDUMP_TYPE,
                                                PMINIDUMP_EXCEPTION_INFORMATION, PMINIDUMP_USER_STREAM_INFORMATION,
                                                PMINIDUMP_CALLBACK_INFORMATION);

// Threads with their stacks, the modules, and what a debugger needs to walk
// the stacks and name the handles; no heap, so that a dump stays small.
constexpr MINIDUMP_TYPE kDumpType =
    static_cast<MINIDUMP_TYPE>(MiniDumpNormal | MiniDumpWithHandleData | MiniDumpWithUnloadedModules |
                               MiniDumpWithIndirectlyReferencedMemory);

// dbghelp is a system DLL from Windows XP on, loaded from the system folder
// on the first dump only: a run without a dump never maps it.
MiniDumpWriteDumpFunction LoadMiniDumpWriteDump(std::wstring& reason)
{
    wchar_t folder[MAX_PATH] = {};
    const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) {
        reason = SystemReason(GetLastError());
        return nullptr;
    }
    const std::wstring path = std::wstring(folder, length) + L"\\dbghelp.dll";
    HMODULE dbghelp = LoadLibraryW(path.c_str());
    if (dbghelp == nullptr) {
        reason = L"dbghelp.dll could not be loaded: " + SystemReason(GetLastError());
        return nullptr;
    }
    auto write = reinterpret_cast<MiniDumpWriteDumpFunction>(
        reinterpret_cast<void*>(GetProcAddress(dbghelp, "MiniDumpWriteDump")));
    if (write == nullptr) reason = L"dbghelp.dll has no MiniDumpWriteDump";
    return write;
}

}  // namespace

std::wstring WriteCrashDump(const std::wstring& path, const DEBUG_EVENT& event)
{
    std::wstring reason;
    const MiniDumpWriteDumpFunction writeDump = LoadMiniDumpWriteDump(reason);
    if (writeDump == nullptr) return reason;
    UniqueHandle process(OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ | PROCESS_DUP_HANDLE, FALSE,
                                     event.dwProcessId));
    if (!process) return L"the process could not be opened: " + SystemReason(GetLastError());
    // The faulting thread's registers, as the fault left them: the thread is
    // stopped until its event is continued.
    CONTEXT context = {};
    context.ContextFlags = CONTEXT_FULL;
    UniqueHandle thread(OpenThread(THREAD_GET_CONTEXT | THREAD_QUERY_INFORMATION, FALSE, event.dwThreadId));
    const bool haveContext = thread && GetThreadContext(thread.get(), &context);
    EXCEPTION_RECORD record = event.u.Exception.ExceptionRecord;
    EXCEPTION_POINTERS pointers = {&record, &context};
    // The pointers are this process's own, not the dumped process's.
    MINIDUMP_EXCEPTION_INFORMATION exception = {event.dwThreadId, &pointers, FALSE};
    std::wstring failure;
    const bool written = WriteFileReplacing(path, failure, [&](HANDLE file) {
        if (writeDump(process.get(), event.dwProcessId, file, kDumpType, haveContext ? &exception : nullptr, nullptr,
                      nullptr)) {
            return DWORD{ERROR_SUCCESS};
        }
        // dbghelp reports an HRESULT for some failures; the low word is the code.
        const DWORD error = GetLastError();
        return error == ERROR_SUCCESS ? DWORD{ERROR_GEN_FAILURE} : error & 0xFFFFu;
    });
    return written ? std::wstring() : failure;
}
