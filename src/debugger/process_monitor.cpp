#include "debugger/process_monitor.h"

#include "debugger/process_registry.h"
#include "debugger/process_tree_end.h"
#include "diagnostics/callback_boundary.h"
#include "diagnostics/diagnostics.h"
#include "diagnostics/standard_streams.h"
#include "outcome/run_outcome.h"

#include <string>
#include <utility>

namespace {

// Queued to a parked monitor: running it ends the monitor's alertable wait.
void CALLBACK ReleaseParkedMonitor(ULONG_PTR) {}

// Lets go the monitors that have taken their entries out and are parked,
// joins them and closes the entries' handles, so that a tree of many
// short-lived processes keeps the supervisor's handle count flat.
void CloseFinishedEntries()
{
    std::vector<RegistryEntry> finished;
    {
        RegistryLock lock;
        finished.swap(ProcessRegistry.ended);
    }
    // Each of these threads has left the lock for good and parks, but for one
    // that stays: its handles are closed, and it uses them no more. A release
    // queued before the thread parks is taken as it parks.
    for (RegistryEntry& entry : finished) {
        if (entry.monitorStays) continue;
        CheckWin32(L"QueueUserAPC", QueueUserAPC(ReleaseParkedMonitor, entry.monitor.get(), 0) != 0, __LINE__);
    }
    for (RegistryEntry& entry : finished) {
        if (entry.monitorStays) continue;
        CheckWin32(L"WaitForSingleObject", WaitForSingleObject(entry.monitor.get(), INFINITE) == WAIT_OBJECT_0,
                   __LINE__);
    }
}

// `alive` counts the process that found no room.
void ReportTooManyProcesses(std::size_t alive)
{
    if (!ReportRunEnding(RunEnding::TooManyProcesses)) return;
    WriteText(StandardStream::Error, L"The program's process tree has " + std::to_wstring(alive) +
                                         L" processes alive at once, more than Quorvane can watch.\n");
}

std::size_t LiveCount()
{
    RegistryLock lock;
    return ProcessRegistry.live.size();
}

}  // namespace

void RegisterProcess(HANDLE processHandle, DWORD processId)
{
    CloseFinishedEntries();
    {
        // Only this thread adds entries: the room found here is still there below.
        RegistryLock lock;
        if (ProcessRegistry.live.size() >= MaxSpawnedProcesses) {
            ReportTooManyProcesses(ProcessRegistry.live.size() + 1);
            return;
        }
    }
    RegistryEntry entry;
    entry.processId = processId;
    HANDLE ownHandle = nullptr;
    CheckWin32(L"DuplicateHandle",
               DuplicateHandle(GetCurrentProcess(), processHandle, GetCurrentProcess(), &ownHandle, 0, FALSE,
                               DUPLICATE_SAME_ACCESS),
               __LINE__);
    entry.process.reset(ownHandle);
    entry.monitor.reset(CreateThread(nullptr, kMonitorStackBytes, ProcessMonitorMain, ownHandle,
                                     CREATE_SUSPENDED | STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr));
    if (!entry.monitor && GetLastError() == ERROR_NOT_ENOUGH_MEMORY) {
        // The address space is full of monitor stacks: the capacity, reached early.
        ReportTooManyProcesses(LiveCount() + 1);
        return;
    }
    CheckWin32(L"CreateThread", entry.monitor.valid(), __LINE__);
    const HANDLE monitor = entry.monitor.get();
    {
        RegistryLock lock;
        if (ProcessRegistry.registrations == 0) ProcessRegistry.nestedExecutiveId = processId;
        ProcessRegistry.live.push_back(std::move(entry));
        ProcessRegistry.runProcessIds.push_back(processId);
        ++ProcessRegistry.registrations;
        // The tree's end has passed this one by; it goes the same way.
        if (ProcessRegistry.treeEndedByRun) TerminateProcess(ownHandle, ProcessRegistry.treeEndedWithCode);
    }
    CheckWin32(L"ResumeThread", ResumeThread(monitor) != static_cast<DWORD>(-1), __LINE__);
}

namespace {

// A monitor whose work in this run is over waits here, holding nothing, until
// the process ends: the run's end then has no thread's exit to wait for.
[[noreturn]] void StayIdle()
{
    InterlockedIncrement(&ProcessRegistry.idleMonitors);
    for (;;) Sleep(INFINITE);
}

// A monitor whose process has ended, its entry taken out, waits here for the
// next registration to let it go. Its thread's exit would otherwise come just
// as the rest of the tree ends, and hold up those exits and the run's end.
void ParkUntilReleased()
{
    InterlockedIncrement(&ProcessRegistry.parkedMonitors);
    while (SleepEx(INFINITE, TRUE) != WAIT_IO_COMPLETION) {
    }
    InterlockedDecrement(&ProcessRegistry.parkedMonitors);
}

// Takes the ended process's entry out; true when this monitor is to stay:
// the outcome was decided, or this removal decided the tree's end.
bool RemoveEndedProcess(DWORD processId)
{
    // Once the run's outcome is decided its end owns the tree: processes that
    // end now are being ended by it, and their entries stay.
    if (RunOutcomeDecided()) return true;
    bool treeEnded = false;
    {
        RegistryLock lock;
        if (RunOutcomeDecided()) return true;
        VerboseLog(L"Removing monitor for process id 0x%x", processId);
        auto& live = ProcessRegistry.live;
        std::size_t found = live.size();
        for (std::size_t index = 0; index < live.size(); ++index) {
            if (live[index].processId == processId) {
                found = index;
                break;
            }
        }
        if (found == live.size()) {
            ReportErrorAndExit(L"Quorvane::ProcessMonitorMain::Thread Not Found", 0, __LINE__);
        }
        ProcessRegistry.ended.push_back(std::move(live[found]));
        if (found + 1 != live.size()) live[found] = std::move(live.back());
        live.pop_back();
        treeEnded = TreeEndedAfterRemoval();
        ProcessRegistry.ended.back().monitorStays = treeEnded;
    }
    if (treeEnded) ReportTreeEnded(processId);
    return treeEnded;
}

DWORD MonitorProcess(void* parameter)
{
    const HANDLE process = static_cast<HANDLE>(parameter);
    DWORD processId = 0;
    {
        WorkPass pass(&ProcessRegistry.monitorWork);
        if (!pass.entered()) StayIdle();
        processId = GetProcessId(process);
        VerboseLog(L"Adding monitor for process id 0x%x", processId);
    }
    CheckWin32(L"WaitForSingleObject", WaitForSingleObject(process, INFINITE) == WAIT_OBJECT_0, __LINE__);
    bool stays = true;
    {
        WorkPass pass(&ProcessRegistry.monitorWork);
        if (pass.entered()) stays = RemoveEndedProcess(processId);
    }
    if (stays) StayIdle();
    ParkUntilReleased();
    return 0;
}

}  // namespace

DWORD WINAPI ProcessMonitorMain(void* parameter)
{
    return WithinCallbackBoundary(L"ProcessMonitorMain", [parameter] { return MonitorProcess(parameter); });
}
