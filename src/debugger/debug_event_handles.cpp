/*
 * Keeps the handles that creation events carry, by process and thread id, until the matching exit.
 * The debug loop passes each event it continues to the noting half before ContinueDebugEvent and
 * to the releasing half after it. Entries are erased on either platform; only the closing depends
 * on which one it is.
 */
#include "debugger/debug_event_handles.h"

namespace {

// Wine exports this from its ntdll; Windows has no such export.
bool PlatformLeavesEventHandlesOpen()
{
    static const bool leaves = [] {
        const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
        return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
    }();
    return leaves;
}

void CloseThreadHandle(HANDLE thread)
{
    if (thread != nullptr && PlatformLeavesEventHandlesOpen()) CloseHandle(thread);
}

}  // namespace

void NoteEventHandles(DebugEventHandles& handles, const DEBUG_EVENT& event)
{
    if (event.dwDebugEventCode == CREATE_PROCESS_DEBUG_EVENT) {
        DebugEventHandles::ProcessHandles& process = handles.processes[event.dwProcessId];
        process.process = event.u.CreateProcessInfo.hProcess;
        // A process's first thread gets no CREATE_THREAD event, so its handle is taken here.
        process.threads[event.dwThreadId] = event.u.CreateProcessInfo.hThread;
    } else if (event.dwDebugEventCode == CREATE_THREAD_DEBUG_EVENT) {
        handles.processes[event.dwProcessId].threads[event.dwThreadId] = event.u.CreateThread.hThread;
    }
}

void ReleaseEventHandles(DebugEventHandles& handles, const DEBUG_EVENT& event)
{
    const auto process = handles.processes.find(event.dwProcessId);
    // An exit can come with no start seen, and then no handle was noted.
    if (process == handles.processes.end()) return;
    if (event.dwDebugEventCode == EXIT_THREAD_DEBUG_EVENT) {
        const auto thread = process->second.threads.find(event.dwThreadId);
        if (thread == process->second.threads.end()) return;
        CloseThreadHandle(thread->second);
        process->second.threads.erase(thread);
    } else if (event.dwDebugEventCode == EXIT_PROCESS_DEBUG_EVENT) {
        // The last thread's end is told by the process's exit alone, so at least its handle is
        // still here.
        for (const auto& thread : process->second.threads) CloseThreadHandle(thread.second);
        // Closed only while it still names the process that ended, so that a
        // value the platform has closed and handed out again is never touched.
        const HANDLE handle = process->second.process;
        // GetProcessId gives 0 for a handle that is no longer valid, which matches no debuggee.
        if (handle != nullptr && PlatformLeavesEventHandlesOpen() && GetProcessId(handle) == event.dwProcessId) {
            CloseHandle(handle);
        }
        handles.processes.erase(process);
    }
}
