#include "debugger/process_monitor.h"

#include "debugger/process_registry.h"
#include "debugger/process_tree_end.h"
#include "diagnostics/callback_boundary.h"
#include "diagnostics/diagnostics.h"
#include "outcome/run_outcome.h"
#include "platform/sync_objects.h"

#include <utility>

namespace {

// `alive` counts the process that found no room.
void ReportTooManyProcesses(std::size_t alive)
{
    RecordProcessesRefused(static_cast<DWORD>(alive), static_cast<DWORD>(MaxSpawnedProcesses));
    ReportRunEnding(RunEnding::TooManyProcesses);
}

bool WatcherStopped(ProcessWatcher& watcher)
{
    return InterlockedCompareExchange(&watcher.stopped, 0, 0) != 0;
}

// A watcher whose group has room, or null. With the lock.
ProcessWatcher* WatcherWithRoom()
{
    for (ProcessWatcher* watcher : ProcessRegistry.watchers) {
        if (!WatcherStopped(*watcher) && watcher->count < kProcessesPerWatcher) return watcher;
    }
    return nullptr;
}

// A new watcher whose thread is started suspended, to be resumed once its
// first process is in its group; null when the address space has no room
// for one more thread.
ProcessWatcher* NewWatcher()
{
    auto* watcher = new ProcessWatcher;
    watcher->wake = NewEvent(EventReset::Automatic);
    watcher->thread.reset(CreateThread(nullptr, kMonitorStackBytes, ProcessMonitorMain, watcher,
                                       CREATE_SUSPENDED | STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr));
    if (!watcher->thread && GetLastError() == ERROR_NOT_ENOUGH_MEMORY) {
        delete watcher;
        return nullptr;
    }
    CheckWin32(L"CreateThread", watcher->thread.valid());
    return watcher;
}

// The chain's processes are the first registrations, in their order. With
// the lock.
void NameChainProcess(RunChain& chain, LONG registrationsBefore, DWORD processId)
{
    switch (ChainRoleAt(registrationsBefore)) {
    case ChainRole::NestedExecutive: chain.nestedExecutive = processId; break;
    case ChainRole::FirstInterpreter: chain.interpreters[0] = processId; break;
    case ChainRole::SecondInterpreter: chain.interpreters[1] = processId; break;
    case ChainRole::Target: chain.target = processId; break;
    case ChainRole::Descendant: break;
    }
}

std::size_t LiveCount()
{
    RegistryLock lock;
    return ProcessRegistry.live.size();
}

}  // namespace

void RegisterProcess(HANDLE processHandle, DWORD processId)
{
    ProcessWatcher* watcher = nullptr;
    std::size_t refusedAt = 0;
    {
        // Only this thread adds entries and watchers: the room found here is
        // still there below.
        RegistryLock lock;
        if (ProcessRegistry.live.size() >= MaxSpawnedProcesses) {
            refusedAt = ProcessRegistry.live.size() + 1;
        } else {
            watcher = WatcherWithRoom();
        }
    }
    if (refusedAt != 0) {
        ReportTooManyProcesses(refusedAt);
        return;
    }
    const bool newWatcher = watcher == nullptr;
    if (newWatcher) {
        watcher = NewWatcher();
        if (watcher == nullptr) {
            // The address space is full: the capacity, reached early.
            ReportTooManyProcesses(LiveCount() + 1);
            return;
        }
    }
    RegistryEntry entry;
    entry.processId = processId;
    HANDLE ownHandle = nullptr;
    CheckWin32(L"DuplicateHandle",
               DuplicateHandle(GetCurrentProcess(), processHandle, GetCurrentProcess(), &ownHandle, 0, FALSE,
                               DUPLICATE_SAME_ACCESS));
    entry.process.reset(ownHandle);
    {
        RegistryLock lock;
        NameChainProcess(ProcessRegistry.chain, ProcessRegistry.registrations, processId);
        watcher->processes[watcher->count] = ownHandle;
        watcher->processIds[watcher->count] = processId;
        ++watcher->count;
        if (newWatcher) ProcessRegistry.watchers.push_back(watcher);
        ProcessRegistry.live.push_back(std::move(entry));
        ProcessRegistry.runProcessIds.push_back(processId);
        ++ProcessRegistry.registrations;
        // The tree's end has passed this one by; it goes the same way.
        if (ProcessRegistry.treeEndedByRun) TerminateProcess(ownHandle, ProcessRegistry.treeEndedWithCode);
    }
    VerboseLog(L"Adding monitor for process id 0x%x", processId);
    if (newWatcher) {
        CheckWin32(L"ResumeThread", ResumeThread(watcher->thread.get()) != static_cast<DWORD>(-1));
    } else {
        CheckWin32(L"SetEvent", SetEvent(watcher->wake.get()));
    }
}

namespace {

// A watcher whose work in this run is over waits here, holding nothing, until
// the process ends: the run's end then has no thread's exit to wait for, and
// the ended processes of its group, whose handles stay signalled, are not
// seen again. Nothing joins its group from now on.
[[noreturn]] void StayIdle(ProcessWatcher& watcher)
{
    InterlockedExchange(&watcher.stopped, 1);
    InterlockedIncrement(&ProcessRegistry.idleWatchers);
    for (;;) Sleep(INFINITE);
}

// With the lock.
void TakeOutOfGroup(ProcessWatcher& watcher, HANDLE process)
{
    for (std::size_t index = 0; index < watcher.count; ++index) {
        if (watcher.processes[index] != process) continue;
        --watcher.count;
        watcher.processes[index] = watcher.processes[watcher.count];
        watcher.processIds[index] = watcher.processIds[watcher.count];
        return;
    }
}

// What the watcher waits on: its wake event, then its group's processes.
struct WatchedGroup {
    HANDLE handles[MAXIMUM_WAIT_OBJECTS] = {};
    DWORD processIds[kProcessesPerWatcher] = {};
    DWORD count = 0;
};

// With the lock.
void CopyGroup(const ProcessWatcher& watcher, WatchedGroup& group)
{
    group.handles[0] = watcher.wake.get();
    group.count = static_cast<DWORD>(watcher.count);
    for (DWORD index = 0; index < group.count; ++index) {
        group.handles[index + 1] = watcher.processes[index];
        group.processIds[index] = watcher.processIds[index];
    }
}

// The group's processes that have ended, by their index among the handles:
// `first`, which the wait named, and every later one that has ended too, so
// that a group whose processes end together is dealt with in one go.
DWORD CollectEnded(const WatchedGroup& group, DWORD first, DWORD (&ended)[kProcessesPerWatcher])
{
    DWORD endedCount = 0;
    ended[endedCount++] = first;
    for (DWORD next = first + 1; next <= group.count;) {
        const DWORD left = group.count + 1 - next;
        const DWORD waited = WaitForMultipleObjects(left, group.handles + next, FALSE, 0);
        if (waited == WAIT_TIMEOUT) break;
        const DWORD index = waited - WAIT_OBJECT_0;
        if (waited < WAIT_OBJECT_0 || index >= left) CheckWin32(L"WaitForMultipleObjects", FALSE);
        ended[endedCount++] = next + index;
        next += index + 1;
    }
    return endedCount;
}

// Takes the ended processes' entries out of the registry and of the
// watcher's group, under one hold of the lock, and closes the entries'
// handles; `group` then holds what is left. True when the watcher is to stay
// idle: the outcome was decided, or these removals decided the tree's end.
bool RemoveEndedProcesses(ProcessWatcher& watcher, WatchedGroup& group, const DWORD* ended, DWORD endedCount)
{
    // Once the run's outcome is decided its end owns the tree: processes that
    // end now are being ended by it, and their entries stay.
    if (RunOutcomeDecided()) return true;
    bool treeEnded = false;
    DWORD lastProcessId = 0;
    HANDLE closing[kProcessesPerWatcher] = {};
    {
        RegistryLock lock;
        if (RunOutcomeDecided()) return true;
        auto& live = ProcessRegistry.live;
        for (DWORD at = 0; at < endedCount; ++at) {
            const HANDLE process = group.handles[ended[at]];
            const DWORD processId = group.processIds[ended[at] - 1];
            VerboseLog(L"Removing monitor for process id 0x%x", processId);
            // By the handle, which is this group's own: an id alone could name
            // another entry (an id the system gave again, a process registered
            // twice), whose handle another group still waits on.
            std::size_t found = live.size();
            for (std::size_t index = 0; index < live.size(); ++index) {
                if (live[index].process.get() == process) {
                    found = index;
                    break;
                }
            }
            if (found == live.size()) {
                ReportErrorAndExit(L"Quorvane::ProcessMonitorMain::Thread Not Found", 0);
            }
            closing[at] = live[found].process.release();
            if (found + 1 != live.size()) live[found] = std::move(live.back());
            live.pop_back();
            TakeOutOfGroup(watcher, process);
            lastProcessId = processId;
        }
        treeEnded = TreeEndedAfterRemoval();
        CopyGroup(watcher, group);
    }
    for (DWORD at = 0; at < endedCount; ++at) CheckWin32(L"CloseHandle", CloseHandle(closing[at]));
    if (treeEnded) ReportTreeEnded(lastProcessId);
    return treeEnded;
}

DWORD MonitorProcesses(ProcessWatcher& watcher)
{
    // The wake event first: a wait names the lowest index that is signalled,
    // and the group's news comes before its endings. Every process that has
    // ended stays signalled until its removal, so none is missed.
    WatchedGroup group;
    {
        RegistryLock lock;
        CopyGroup(watcher, group);
    }
    DWORD ended[kProcessesPerWatcher] = {};
    for (;;) {
        const DWORD waited = WaitForMultipleObjects(group.count + 1, group.handles, FALSE, INFINITE);
        const DWORD index = waited - WAIT_OBJECT_0;
        if (waited < WAIT_OBJECT_0 || index > group.count) CheckWin32(L"WaitForMultipleObjects", FALSE);
        if (index == 0) {
            RegistryLock lock;
            CopyGroup(watcher, group);
            continue;
        }
        const DWORD endedCount = CollectEnded(group, index, ended);
        bool stays = true;
        {
            WorkPass pass(&ProcessRegistry.monitorWork);
            if (pass.entered()) stays = RemoveEndedProcesses(watcher, group, ended, endedCount);
        }
        InterlockedExchangeAdd(&ProcessRegistry.endingsSeen, static_cast<LONG>(endedCount));
        if (stays) StayIdle(watcher);
    }
}

}  // namespace

DWORD WINAPI ProcessMonitorMain(void* parameter)
{
    return WithinCallbackBoundary(L"ProcessMonitorMain", [parameter] {
        return MonitorProcesses(*static_cast<ProcessWatcher*>(parameter));
    });
}
