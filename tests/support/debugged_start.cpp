/*
 * Starts a program under a debug loop on a thread of its own and hands back its process handle, id
 * and command line. StartDebuggedWithEvent writes the event's handle value into the arguments,
 * then passes a StartRequest to DebugLoopThread and waits for its signal. The thread fills in the
 * result before signalling, and from then on works only with its own locals until the program
 * exits.
 */
#include "debugged_start.h"

#include "test_support.h"

namespace {

struct StartRequest {
    std::wstring commandLine;
    STARTUPINFOW* startup;
    HANDLE started;  // set once the process exists (or could not be made)
    DebuggedStart result;
};

DWORD WINAPI DebugLoopThread(void* parameter)
{
    StartRequest& request = *static_cast<StartRequest*>(parameter);
    // CreateProcessW may write to the command line, so it gets a mutable, null-ended copy.
    std::vector<wchar_t> line(request.commandLine.begin(), request.commandLine.end());
    line.push_back(L'\0');
    PROCESS_INFORMATION info = {};
    // The debug loop must run on the thread that created the debuggee.
    const BOOL created = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, DEBUG_ONLY_THIS_PROCESS,
                                        nullptr, nullptr, request.startup, &info);
    if (created) {
        // The caller gets a handle of its own, since the one in `info` is closed below.
        DuplicateHandle(GetCurrentProcess(), info.hProcess, GetCurrentProcess(), &request.result.process, 0, FALSE,
                        DUPLICATE_SAME_ACCESS);
        request.result.processId = info.dwProcessId;
    }
    SetEvent(request.started);
    if (!created) return 1;
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    // `request` belongs to the caller, who may have returned by now.
    for (;;) {
        DEBUG_EVENT event = {};
        if (!WaitForDebugEvent(&event, INFINITE)) return 1;
        DWORD status = DBG_CONTINUE;
        switch (event.dwDebugEventCode) {
        case CREATE_PROCESS_DEBUG_EVENT:
            // The debugger owns the file handle that comes with this event and with each DLL load;
            // left open, they would pile up and keep the files in use.
            if (event.u.CreateProcessInfo.hFile) CloseHandle(event.u.CreateProcessInfo.hFile);
            break;
        case LOAD_DLL_DEBUG_EVENT:
            if (event.u.LoadDll.hFile) CloseHandle(event.u.LoadDll.hFile);
            break;
        case EXCEPTION_DEBUG_EVENT:
            // A breakpoint, such as the one the loader raises at the start under a debugger, is
            // swallowed; other exceptions go on to the program's own handlers.
            if (event.u.Exception.ExceptionRecord.ExceptionCode != EXCEPTION_BREAKPOINT) {
                status = DBG_EXCEPTION_NOT_HANDLED;
            }
            break;
        default:
            break;
        }
        const bool ended = event.dwDebugEventCode == EXIT_PROCESS_DEBUG_EVENT;
        // The exit event must be continued as well, or the process could not finish ending.
        ContinueDebugEvent(event.dwProcessId, event.dwThreadId, status);
        if (ended) return 0;
    }
}

}  // namespace

DebuggedStart StartDebuggedWithEvent(const std::wstring& program, std::vector<std::wstring> arguments,
                                     STARTUPINFOW& startup)
{
    // Lives as long as the test program: the started program may still hold it.
    SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
    // Manual reset and not signalled at first; an inherited handle has the same value in the
    // child, so the number in the argument is valid there.
    HANDLE event = CreateEventW(&inheritable, TRUE, FALSE, nullptr);
    wchar_t value[32] = {};
    // Hexadecimal without a prefix: handle 0x1A4 is written as 1A4.
    wsprintfW(value, L"%lX", static_cast<unsigned long>(reinterpret_cast<UINT_PTR>(event)));
    const std::wstring option = L"--shutdownevent=";
    for (std::wstring& argument : arguments) {
        if (argument.compare(0, option.size(), option) == 0) argument = option + value;
    }
    StartRequest request{JoinCommandLine(program, arguments), &startup, CreateEventW(nullptr, TRUE, FALSE, nullptr),
                         {}};
    HANDLE loop = CreateThread(nullptr, 0, DebugLoopThread, &request, 0, nullptr);
    if (loop == nullptr) return {};
    // The thread's handle is waited for too, so the wait also ends if the thread does.
    HANDLE startedOrFailed[] = {request.started, loop};
    WaitForMultipleObjects(2, startedOrFailed, FALSE, 30000);
    request.result.commandLine = request.commandLine;
    CloseHandle(loop);
    CloseHandle(request.started);
    return request.result;
}
