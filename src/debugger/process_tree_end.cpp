#include "debugger/process_tree_end.h"

#include "debugger/process_registry.h"
#include "diagnostics/diagnostics.h"
#include "outcome/run_outcome.h"
#include "platform/unique_handle.h"

#include <tlhelp32.h>

#include <algorithm>
#include <vector>

namespace {

// How long the tree's end waits for a child that is on its way in. A
// debuggee is registered within moments; a child that is none (a console
// host, or one the tree took away from this debugger) cannot hold the run
// for longer than this.
constexpr DWORD kUnregisteredChildWaitMs = 5000;

UniqueHandle runJob;
bool runJobHoldsTree = false;

bool OnlyNestedExecutiveLeft()
{
    for (const RegistryEntry& entry : ProcessRegistry.live) {
        if (entry.processId != ProcessRegistry.chain.nestedExecutive) return false;
    }
    return true;
}

// A parent id is only a number that the system may have handed out again: a
// process that is older than the run, or outside the run's job and debugged
// by nobody, is no child of the run whatever its parent id says (Wine's own
// services name ids of long-gone processes that the run's processes now
// carry). A child that broke away from the job is still a debuggee of this
// run: leaving the job does not leave the debugger.
bool MayBeChildOfRun(DWORD processId)
{
    UniqueHandle process(OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, processId));
    if (!process) return true;  // cannot tell: count it, the wait is bounded
    if (RunJobHoldsTree()) {
        BOOL inJob = FALSE;
        BOOL debugged = FALSE;
        if (IsProcessInJob(process.get(), runJob.get(), &inJob) && !inJob &&
            CheckRemoteDebuggerPresent(process.get(), &debugged) && !debugged) {
            return false;
        }
    }
    FILETIME created = {}, exited = {}, kernel = {}, user = {};
    if (!GetProcessTimes(process.get(), &created, &exited, &kernel, &user)) return true;
    return CompareFileTime(&created, &ProcessRegistry.openedAt) >= 0;
}

// A process of the tree can exist before the debugger thread has seen its
// CREATE_PROCESS event: a parent that starts a child and exits at once may
// end before its child is registered. Such a child is a live process whose
// parent belongs to the run and which was never registered. The job's count
// of its processes cannot tell that none is on its way in: a child that broke
// away from the job is in no count of it. With the lock.
bool HasUnregisteredChild()
{
    UniqueFileHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot) return false;
    const std::vector<DWORD>& runIds = ProcessRegistry.runProcessIds;
    auto inRun = [&runIds](DWORD id) { return std::find(runIds.begin(), runIds.end(), id) != runIds.end(); };
    PROCESSENTRY32W entry = {};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot.get(), &entry); more; more = Process32NextW(snapshot.get(), &entry)) {
        if (inRun(entry.th32ParentProcessID) && !inRun(entry.th32ProcessID) && MayBeChildOfRun(entry.th32ProcessID)) {
            return true;
        }
    }
    return false;
}

}  // namespace

bool TreeEndedAfterRemoval()
{
    if (!OnlyNestedExecutiveLeft()) return false;
    if (!HasUnregisteredChild()) return true;
    ProcessRegistry.treeEndWait = DeadlineAfter(kUnregisteredChildWaitMs);
    ProcessRegistry.treeEndPendingRegistrations = ProcessRegistry.registrations;
    InterlockedExchange(&ProcessRegistry.treeEndPending, 1);
    return false;
}

void CheckPendingTreeEnd()
{
    // A stale 0 is seen again on the next turn of the loop, at most a poll later.
    if (InterlockedCompareExchange(&ProcessRegistry.treeEndPending, 0, 0) == 0) return;
    bool treeEnded = false;
    {
        RegistryLock lock;
        ProcessRegistryTable& table = ProcessRegistry;
        if (!table.treeEndPending || RunOutcomeDecided()) return;
        if (table.registrations != table.treeEndPendingRegistrations || !OnlyNestedExecutiveLeft()) {
            // The child came in: its own end decides.
            InterlockedExchange(&table.treeEndPending, 0);
            return;
        }
        if (DeadlinePassed(table.treeEndWait) || !HasUnregisteredChild()) {
            InterlockedExchange(&table.treeEndPending, 0);
            treeEnded = true;
        }
    }
    if (treeEnded) ReportTreeEnded(0);
}

void ReportTreeEnded(DWORD lastProcessId)
{
    VerboseLog(L"Last Child Process Exited, id 0x%x", lastProcessId);
    ReportRunEnding(RunEnding::TreeEnded);
}

bool CreateRunJob()
{
    runJob.reset(CreateJobObjectW(nullptr, nullptr));
    runJobHoldsTree = false;
    if (!runJob) return false;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
    // Breakaway allowed: launchers, updaters and installers start their child
    // out of their job (CREATE_BREAKAWAY_FROM_JOB), and a job that refuses
    // fails their CreateProcess. Such a child is still a debuggee of the run,
    // registered like every other, and the tree's end ends it through its
    // registry handle.
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_BREAKAWAY_OK;
    if (!SetInformationJobObject(runJob.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
        runJob.reset();
        return false;
    }
    return true;
}

bool PlaceInRunJob(HANDLE process)
{
    if (!runJob) return false;
    // Before Windows 8 a process already in a job (a CI runner's, say) cannot
    // join another; the tree then ends through the registry's handles alone,
    // and a process that the tree detached from this debugger can outlive it.
    if (!AssignProcessToJobObject(runJob.get(), process)) {
        VerboseLog(L"The tree could not be placed in a job (error %u): a detached process may outlive the run",
                   GetLastError());
        runJob.reset();
        return false;
    }
    runJobHoldsTree = true;
    return true;
}

void EndProcessTree(UINT exitCode)
{
    // The job holds the tree but for the processes that broke away from it
    // (and what they start); every registered process, in the job or not, is
    // ended through its registry handle too.
    if (RunJobHoldsTree()) TerminateJobObject(runJob.get(), exitCode);
    RegistryLock lock;
    // A process that has ended already refuses; that is the wanted state.
    for (const RegistryEntry& entry : ProcessRegistry.live) TerminateProcess(entry.process.get(), exitCode);
    // A debuggee whose start is seen from now on is ended as it registers.
    ProcessRegistry.treeEndedWithCode = exitCode;
    ProcessRegistry.treeEndedByRun = true;
}

bool SettleMonitors(DWORD waitMs)
{
    std::vector<HANDLE> processes;
    {
        RegistryLock lock;
        for (const RegistryEntry& entry : ProcessRegistry.live) processes.push_back(entry.process.get());
    }
    // Nothing closes these handles: they last until the process ends.
    const Deadline settled = DeadlineAfter(waitMs);
    for (HANDLE process : processes) {
        if (WaitForSingleObject(process, RemainingMs(settled)) != WAIT_OBJECT_0) return false;
    }
    return CloseWorkGate(ProcessRegistry.monitorWork, RemainingMs(settled));
}

bool NothingOfTreeAlive()
{
    if (!RunJobHoldsTree()) return false;
    JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting = {};
    if (!QueryInformationJobObject(runJob.get(), JobObjectBasicAccountingInformation, &accounting, sizeof accounting,
                                   nullptr) ||
        accounting.ActiveProcesses != 0) {
        return false;
    }
    RegistryLock lock;
    const std::vector<RegistryEntry>& live = ProcessRegistry.live;
    // One look for up to 64 at a time: a look is a server call on Wine.
    HANDLE group[MAXIMUM_WAIT_OBJECTS] = {};
    for (std::size_t first = 0; first < live.size(); first += MAXIMUM_WAIT_OBJECTS) {
        const std::size_t count = std::min<std::size_t>(MAXIMUM_WAIT_OBJECTS, live.size() - first);
        for (std::size_t index = 0; index < count; ++index) group[index] = live[first + index].process.get();
        if (WaitForMultipleObjects(static_cast<DWORD>(count), group, TRUE, 0) != WAIT_OBJECT_0) return false;
    }
    return true;
}

bool RunJobHoldsTree()
{
    return runJob && runJobHoldsTree;
}

void CloseRunJob()
{
    runJob.reset();
    runJobHoldsTree = false;
}
