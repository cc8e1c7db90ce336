#pragma once
// The table of live processes of the debugged tree and its lock. The debugger
// thread adds entries, one monitor thread per process removes its own, the
// title monitor and the other-instance check read them. Every access holds the
// table's lock; no other lock of the program is taken while it is held.

#include "outcome/work_gate.h"
#include "platform/unique_handle.h"

#include <windows.h>

#include <cstddef>
#include <vector>

// The most processes of the tree alive at once; their monitor threads reserve
// small stacks so that the 32-bit address space holds them. (Wine gives every
// thread at least 1 MB of stack whatever is asked; Windows keeps to the
// reservation.)
inline constexpr std::size_t MaxSpawnedProcesses = 1024;

// The target is the fourth process registered: nested executive, two command
// interpreters, then the program.
inline constexpr LONG kInterpreterRegistration = 2;
inline constexpr LONG kTargetRegistration = 4;

struct RegistryEntry {
    DWORD processId = 0;
    // A duplicate of the debug event's handle, the registry's own: the
    // platform closes the event's handle when the process's exit is
    // continued, and an id may name another process by then.
    UniqueHandle process;
    UniqueHandle monitor;
    // Its monitor decided the tree's end and stays, idle, until the process
    // ends: its thread is never joined.
    bool monitorStays = false;
};

struct ProcessRegistryTable {
    UniqueHandle lock;
    // Entries in registration order until a removal moves the last entry into
    // the freed slot; the first four are the chain the other-instance check
    // reads.
    std::vector<RegistryEntry> live;
    // Entries whose process has ended and whose monitor thread is parked (or
    // stays, idle); the next registration lets the parked ones go, joins them
    // and closes the entries' handles (at once for one that stays).
    std::vector<RegistryEntry> ended;
    // Every id registered during the run, for the child not yet registered.
    std::vector<DWORD> runProcessIds;
    // When the registry was opened: no process of the run is older.
    FILETIME openedAt = {};
    LONG registrations = 0;
    // The first registered process, which never ends by itself.
    DWORD nestedExecutiveId = 0;
    // The run's end has ended the tree, with this exit code: a process
    // registered after it (a child that was on its way in, out of the job
    // perhaps) is ended at once.
    bool treeEndedByRun = false;
    UINT treeEndedWithCode = 0;
    // The tree's end waits for a child that is on its way in (tree end).
    // Written under the lock; the debugger thread also reads it without the
    // lock (interlocked), so that its turns take no lock while nothing waits.
    volatile LONG treeEndPending = 0;
    DWORD treeEndPendingSince = 0;
    LONG treeEndPendingRegistrations = 0;
    // What a monitor does once its process has ended (its entry's removal,
    // the tree's end), and what it logs at its start, pass this gate; the
    // run's end closes it. A monitor refused entry, or one whose process
    // ends once the outcome is decided, stays idle until the process ends.
    WorkGate monitorWork;
    // Monitors that stay idle until the process ends (interlocked).
    volatile LONG idleMonitors = 0;
    // Monitors parked until the next registration lets them go (interlocked).
    volatile LONG parkedMonitors = 0;
};

// Never destroyed: a monitor thread that the end could not join goes on
// using the table and its handles until the process has ended, after the
// program's static objects are gone.
extern ProcessRegistryTable& ProcessRegistry;

// Creates the table's lock and opens the monitors' gate: at the start of a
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

bool IsRegisteredProcess(DWORD processId);

// The ids of the live entries, copied under the lock in one go: a scan of the
// windows takes the lock once, and a process registered during that scan is
// seen by the next one. `ids` keeps its capacity from call to call.
void CopyRegisteredIds(std::vector<DWORD>& ids);

// The first four registered ids, 0 where the registry holds fewer.
void CopyFirstRegisteredIds(DWORD (&ids)[4]);

// How many processes were registered during the run, ended ones included.
LONG RegistrationCount();
