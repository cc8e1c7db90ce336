// qvbench_mindbg: the least any debugger of a whole process tree must do, the
// floor that the supervision figures compare Quorvane with. It starts the rest
// of its own command line, verbatim, with DEBUG_PROCESS, closes the file
// handles that the debug events hand over, passes exceptions other than the
// loader's breakpoints and the debugger-only close exceptions back to the
// debuggee, and ends with the first process's exit code once every debugged
// process has exited.

#include "command_tail.h"

#include <windows.h>

namespace {

DWORD ContinueStatusFor(const EXCEPTION_DEBUG_INFO& info)
{
    switch (info.ExceptionRecord.ExceptionCode) {
    case EXCEPTION_BREAKPOINT:
    case EXCEPTION_SINGLE_STEP:
    case 0x4000001F:  // the WOW64 loader's breakpoint and single step
    case 0x4000001E:
        return DBG_CONTINUE;
    // NtClose raises these only for a debugger (STATUS_INVALID_HANDLE,
    // STATUS_HANDLE_NOT_CLOSABLE); unsupervised the call just fails.
    case 0xC0000008:
    case 0xC0000235:
        return info.dwFirstChance != 0 ? DBG_CONTINUE : DBG_EXCEPTION_NOT_HANDLED;
    default:
        return DBG_EXCEPTION_NOT_HANDLED;
    }
}

}  // namespace

int wmain()
{
    wchar_t* commandLine = CommandTail();
    if (*commandLine == L'\0') return 2;
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started = {};
    if (!CreateProcessW(nullptr, commandLine, nullptr, nullptr, FALSE, DEBUG_PROCESS, nullptr, nullptr, &startup,
                        &started)) {
        return 1;
    }
    const DWORD rootId = started.dwProcessId;
    DWORD rootExitCode = 0;
    int alive = 0;
    for (;;) {
        DEBUG_EVENT event = {};
        if (!WaitForDebugEvent(&event, INFINITE)) return 1;
        DWORD status = DBG_CONTINUE;
        bool last = false;
        switch (event.dwDebugEventCode) {
        case CREATE_PROCESS_DEBUG_EVENT:
            ++alive;
            if (event.u.CreateProcessInfo.hFile != nullptr) CloseHandle(event.u.CreateProcessInfo.hFile);
            break;
        case LOAD_DLL_DEBUG_EVENT:
            if (event.u.LoadDll.hFile != nullptr) CloseHandle(event.u.LoadDll.hFile);
            break;
        case EXIT_PROCESS_DEBUG_EVENT:
            if (event.dwProcessId == rootId) rootExitCode = event.u.ExitProcess.dwExitCode;
            last = --alive == 0;
            break;
        case EXCEPTION_DEBUG_EVENT:
            status = ContinueStatusFor(event.u.Exception);
            break;
        default:
            break;
        }
        ContinueDebugEvent(event.dwProcessId, event.dwThreadId, status);
        if (last) return static_cast<int>(rootExitCode);
    }
}
