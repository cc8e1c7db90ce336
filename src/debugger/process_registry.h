#pragma once
// The table of live processes of the debugged tree and its lock. The debugger
// thread adds entries, the watcher threads, each waiting for a group of the
// processes, remove them as they end, the title monitor and the
// other-instance check read them. Every access holds the
// table's lock; no other lock of the program is taken while it is held.

#include "platform/deadline.h"
#include "platform/work_gate.h"
#include "platform/unique_handle.h"

#include <windows.h>

#include <cstddef>
#include <vector>

// The most processes of the tree alive at once.
inline constexpr std::size_t MaxSpawnedProcesses = 4096;
// One watcher thread waits for this many processes at once, beside its wake
// event: the most handles one WaitForMultipleObjects takes.
inline constexpr std::size_t kProcessesPerWatcher = MAXIMUM_WAIT_OBJECTS - 1;

// The run's chain starts in this order, each the child of the one before:
// the nested executive, two command interpreters, then the program; every
// later process is the program's descendant.
enum class ChainRole { NestedExecutive, FirstInterpreter, SecondInterpreter, Target, Descendant };

// The role of the registration that comes after `registrationsBefore` others.
inline ChainRole ChainRoleAt(LONG registrationsBefore)
{
    switch (registrationsBefore) {
    case 0: return ChainRole::NestedExecutive;
    case 1: return ChainRole::FirstInterpreter;
    case 2: return ChainRole::SecondInterpreter;
    case 3: return ChainRole::Target;
    default: return ChainRole::Descendant;
    }
}

// The chain's processes by id, named as they were registered; 0 for one not
// registered yet. Ended ones keep their ids: the live entries move as others
// end, and are no record of who is who.
struct RunChain {
    DWORD nestedExecutive = 0;
    DWORD interpreters[2] = {};
    DWORD target = 0;
    // The four ids, for a search that passes them over.
    bool Holds(DWORD processId) const
    {
        return processId != 0 && (processId == nestedExecutive || processId == interpreters[0] ||
                                  processId == interpreters[1] || processId == target);
    }
};

struct RegistryEntry {
    DWORD processId = 0;
    // A duplicate of the debug event's handle, the registry's own: the
    // platform closes the event's handle when the process's exit is
    // continued, and an id may name another process by then. Closed when
    // the entry is taken out.
    UniqueHandle process;
};

// A thread that waits for a group of the tree's processes at once, so that
// watching a process costs no thread of its own. The debugger thread adds to
// a group and wakes its watcher; the watcher alone takes a process out of
// its group, when it has ended. The group is read and written under the
// registry's lock.
struct ProcessWatcher {
    UniqueHandle thread;
    // Auto-reset: set when the group has grown.
    UniqueHandle wake;
    // The entries' own handles, closed with the entries, and their ids.
    HANDLE processes[kProcessesPerWatcher] = {};
    DWORD processIds[kProcessesPerWatcher] = {};
    std::size_t count = 0;
    // Its work in this run is over (the outcome is decided, or it decided
    // the tree's end): it stays idle, and nothing is added to its group.
    // Interlocked: an idle watcher takes no lock.
    volatile LONG stopped = 0;
};

struct ProcessRegistryTable {
    UniqueHandle lock;
    // Entries in registration order until a removal moves the last entry into
    // the freed slot.
    std::vector<RegistryEntry> live;
    // Every watcher of the run, the idle ones too; they are never destroyed
    // (a watcher's thread holds its own). Only the debugger thread adds.
    std::vector<ProcessWatcher*> watchers;
    // Every id registered during the run, for the child not yet registered.
    std::vector<DWORD> runProcessIds;
    // When the registry was opened: no process of the run is older.
    FILETIME openedAt = {};
    LONG registrations = 0;
    // The first registered process (the nested executive, which never ends
    // by itself) and the rest of the chain.
    RunChain chain;
    // The run's end has ended the tree, with this exit code: a process
    // registered after it (a child that was on its way in, out of the job
    // perhaps) is ended at once.
    bool treeEndedByRun = false;
    UINT treeEndedWithCode = 0;
    // The tree's end waits for a child that is on its way in (tree end).
    // Written under the lock; the debugger thread also reads it without the
    // lock (interlocked), so that its turns take no lock while nothing waits.
    volatile LONG treeEndPending = 0;
    Deadline treeEndWait;
    LONG treeEndPendingRegistrations = 0;
    // What a watcher does once a process has ended (the entry's removal, the
    // tree's end) passes this gate; the run's end closes it. A watcher
    // refused entry, or one that sees a process end once the outcome is
    // decided, stays idle until the process ends.
    WorkGate monitorWork;
    // Watchers that stay idle until the process ends (interlocked).
    volatile LONG idleWatchers = 0;
    // Process endings that the watchers have dealt with, the entry's removal
    // and the tree's end included (interlocked).
    volatile LONG endingsSeen = 0;
};

// Never destroyed: a watcher that stays idle, or one still at work when the
// end's bound ran out, goes on holding the table and its handles until the
// process has ended, after the program's static objects are gone.
extern ProcessRegistryTable& ProcessRegistry;

// Creates the table's lock and opens the watchers' gate: at the start of a
// run, before any thread that uses them starts. The lock and the entries'
// handles are closed by the process's end.
void OpenProcessRegistry();

// Holds the table's lock for its scope; a failed wait or release is fatal.
class RegistryLock {
public:
    RegistryLock();
    ~RegistryLock();
    RegistryLock(const RegistryLock&) = delete;
    RegistryLock& operator=(const RegistryLock&) = delete;
};

// The ids of the live entries, copied under the lock in one go: a scan of the
// windows takes the lock once, and a process registered during that scan is
// seen by the next one. `ids` keeps its capacity from call to call.
void CopyRegisteredIds(std::vector<DWORD>& ids);

// The chain as registered so far.
RunChain CopyRunChain();

// The role the next registration takes, known before it is made, for what
// must be told of a process before the tree's end can count it. Only the
// debugger thread registers, so the answer holds until it does.
ChainRole NextChainRole();
