#include "debugger/process_registry.h"

#include "app/run_outcome.h"
#include "app/return_code.h"
#include "diagnostics/callback_boundary.h"
#include "diagnostics/diagnostics.h"
#include "platform/unique_handle.h"

#include <tlhelp32.h>

#include <algorithm>

ProcessRegistryTable ProcessRegistry = {};
HANDLE ProcessListMutex = nullptr;
HANDLE ShutdownEvent = nullptr;

namespace {

// Every id registered during the run, and how many registrations there were:
// with the registry, under ProcessListMutex.
std::vector<DWORD> runProcessIds;
LONG registrations = 0;

void LockRegistry()
{
    CheckWin32(L"WaitForSingleObject", WaitForSingleObject(ProcessListMutex, INFINITE) == WAIT_OBJECT_0,
               __LINE__);
}

void UnlockRegistry()
{
    CheckWin32(L"ReleaseMutex", ReleaseMutex(ProcessListMutex), __LINE__);
}

void TerminateById(DWORD processId, UINT exitCode)
{
    UniqueHandle process(OpenProcess(PROCESS_TERMINATE, FALSE, processId));
    if (process) TerminateProcess(process.get(), exitCode);
}

// The tree has ended: decide the outcome and end what is left (normally the
// nested executive, which never ends by itself), which also wakes the
// debugger thread to return the outcome. Called with the lock held.
void EndRunAfterLastExit(DWORD endedProcessId)
{
    VerboseLog(L"Last Child Process Exited, id 0x%x", endedProcessId);
    CheckWin32(L"SetEvent", SetEvent(ShutdownEvent), __LINE__);
    if (!DecideRunOutcome(TitleMatched() ? Success : ClosedEarly)) return;
    VerboseLog(L"Killing nested executive with ExitProcess.");
    TerminateById(ProcessRegistry.processIds[0], ClosedEarly);
}

bool IsLiveEntry(DWORD processId)
{
    const DWORD* begin = ProcessRegistry.processIds;
    const DWORD* end = begin + ProcessRegistry.processCount;
    return std::find(begin, end, processId) != end;
}

// A process of the tree can exist before the debugger thread has seen its
// CREATE_PROCESS event: a parent that starts a child and exits at once may
// end before its child is registered. Such a child is a live process whose
// parent belongs to the run and which was never registered. With the lock.
bool HasUnregisteredChild()
{
    UniqueFileHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot) return false;
    PROCESSENTRY32W entry = {};
    entry.dwSize = sizeof entry;
    auto inRun = [](DWORD id) { return std::find(runProcessIds.begin(), runProcessIds.end(), id) != runProcessIds.end(); };
    for (BOOL more = Process32FirstW(snapshot.get(), &entry); more; more = Process32NextW(snapshot.get(), &entry)) {
        if (inRun(entry.th32ParentProcessID) && !inRun(entry.th32ProcessID)) return true;
    }
    return false;
}

// The registry fell to one entry while a child of the tree was still on its
// way in: the run ends only once that child has been registered (its own end
// decides then) or has gone without ever running. A debuggee is registered
// within moments; a child that is none (a console host, say) cannot hold the
// run for longer than the bound.
void AwaitUnregisteredChild(LONG registrationsSeen, DWORD endedProcessId)
{
    constexpr DWORD kMaxWaitMs = 5000;
    const DWORD start = GetTickCount();
    for (;;) {
        Sleep(10);
        if (RunOutcomeDecided()) return;
        LockRegistry();
        if (RunOutcomeDecided() || registrations != registrationsSeen || ProcessRegistry.processCount != 1) {
            UnlockRegistry();
            return;
        }
        if (GetTickCount() - start >= kMaxWaitMs || !HasUnregisteredChild()) {
            EndRunAfterLastExit(endedProcessId);
            UnlockRegistry();
            return;
        }
        UnlockRegistry();
    }
}

}  // namespace

void RegisterProcess(HANDLE processHandle, DWORD processId)
{
    HANDLE ownHandle = nullptr;
    CheckWin32(L"DuplicateHandle",
               DuplicateHandle(GetCurrentProcess(), processHandle, GetCurrentProcess(), &ownHandle, 0,
                               FALSE, DUPLICATE_SAME_ACCESS),
               __LINE__);
    HANDLE monitor = CreateThread(nullptr, 0, ProcessMonitorMain, ownHandle, CREATE_SUSPENDED, nullptr);
    CheckWin32(L"CreateThread", monitor != nullptr, __LINE__);
    LockRegistry();
    LONG slot = ProcessRegistry.processCount;
    if (slot >= MaxSpawnedProcesses) {
        VerifyOrDie(L"More than 260 processes of the run alive at once (the registry's limit)", 0,
                    __LINE__);
    }
    ProcessRegistry.processIds[slot] = processId;
    ProcessRegistry.monitorThreads[slot] = monitor;
    ProcessRegistry.processCount = slot + 1;
    runProcessIds.push_back(processId);
    ++registrations;
    UnlockRegistry();
    CheckWin32(L"ResumeThread", ResumeThread(monitor) != static_cast<DWORD>(-1), __LINE__);
}

static DWORD MonitorProcess(void* parameter)
{
    UniqueHandle process(static_cast<HANDLE>(parameter));
    const DWORD processId = GetProcessId(process.get());
    VerboseLog(L"Adding monitor for process id 0x%x", processId);
    CheckWin32(L"WaitForSingleObject", WaitForSingleObject(process.get(), INFINITE) == WAIT_OBJECT_0,
               __LINE__);
    // Once the run's outcome is decided the end sequence owns the registry:
    // processes ending now are being ended by it.
    if (RunOutcomeDecided()) return 0;

    LockRegistry();
    if (RunOutcomeDecided()) {
        UnlockRegistry();
        return 0;
    }
    VerboseLog(L"Removing monitor for process id 0x%x", processId);
    LONG found = -1;
    for (LONG index = 0; index < ProcessRegistry.processCount; ++index) {
        if (ProcessRegistry.processIds[index] == processId) {
            found = index;
            break;
        }
    }
    if (found < 0) {
        UnlockRegistry();
        ReportErrorAndExit(L"Quorvane::ProcessMonitorMain::Thread Not Found", 0, __LINE__);
    }
    LONG last = --ProcessRegistry.processCount;
    if (found != last) {
        ProcessRegistry.processIds[found] = ProcessRegistry.processIds[last];
        ProcessRegistry.monitorThreads[found] = ProcessRegistry.monitorThreads[last];
    }
    if (ProcessRegistry.processCount == 1) {
        if (HasUnregisteredChild()) {
            const LONG seen = registrations;
            UnlockRegistry();
            AwaitUnregisteredChild(seen, processId);
            return 0;
        }
        EndRunAfterLastExit(processId);
    }
    UnlockRegistry();
    return 0;
}

DWORD WINAPI ProcessMonitorMain(void* parameter)
{
    return WithinCallbackBoundary(L"ProcessMonitorMain", [parameter] { return MonitorProcess(parameter); });
}

bool IsRegisteredProcess(DWORD processId)
{
    LockRegistry();
    const bool found = IsLiveEntry(processId);
    UnlockRegistry();
    return found;
}

void CopyRegisteredIds(std::vector<DWORD>& ids)
{
    ids.reserve(MaxSpawnedProcesses);  // before the lock: nothing allocates while it is held
    LockRegistry();
    ids.assign(ProcessRegistry.processIds, ProcessRegistry.processIds + ProcessRegistry.processCount);
    UnlockRegistry();
}

void CopyFirstRegisteredIds(DWORD (&ids)[4])
{
    LockRegistry();
    for (LONG index = 0; index < 4; ++index) {
        ids[index] = index < ProcessRegistry.processCount ? ProcessRegistry.processIds[index] : 0;
    }
    UnlockRegistry();
}

void EndRegisteredProcesses(UINT exitCode, DWORD waitMs)
{
    std::vector<DWORD> processIds;
    std::vector<HANDLE> monitors;
    LockRegistry();
    processIds.assign(ProcessRegistry.processIds, ProcessRegistry.processIds + ProcessRegistry.processCount);
    monitors.assign(ProcessRegistry.monitorThreads,
                    ProcessRegistry.monitorThreads + ProcessRegistry.processCount);
    UnlockRegistry();
    for (DWORD processId : processIds) TerminateById(processId, exitCode);
    DWORD deadline = GetTickCount() + waitMs;
    for (HANDLE monitor : monitors) {
        DWORD now = GetTickCount();
        DWORD left = static_cast<LONG>(deadline - now) > 0 ? deadline - now : 0;
        WaitForSingleObject(monitor, left);
    }
}
