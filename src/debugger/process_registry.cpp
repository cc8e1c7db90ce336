/*
 * Keeps the one table of the tree's live processes and gives out copies of what it records.
 * OpenProcessRegistry must come first, as RegistryLock waits on the mutex it creates.
 */
#include "debugger/process_registry.h"

#include "diagnostics/diagnostics.h"
#include "platform/sync_objects.h"

#include <algorithm>

ProcessRegistryTable& ProcessRegistry = *new ProcessRegistryTable;

void OpenProcessRegistry()
{
    ProcessRegistry.lock.reset(CreateMutexW(nullptr, FALSE, nullptr));
    CheckWin32(L"CreateMutex", ProcessRegistry.lock.valid());
    OpenWorkGate(ProcessRegistry.monitorWork);
    GetSystemTimeAsFileTime(&ProcessRegistry.openedAt);
}

RegistryLock::RegistryLock()
{
    WaitSignalled(ProcessRegistry.lock.get(), INFINITE);
}

RegistryLock::~RegistryLock()
{
    CheckWin32(L"ReleaseMutex", ReleaseMutex(ProcessRegistry.lock.get()));
}

RunChain CopyRunChain()
{
    // The return value is copied before the lock is released, so the caller gets a consistent
    // chain that later registrations do not change.
    RegistryLock lock;
    return ProcessRegistry.chain;
}

ChainRole NextChainRole()
{
    RegistryLock lock;
    return ChainRoleAt(ProcessRegistry.registrations);
}

void CopyRegisteredIds(std::vector<DWORD>& ids)
{
    ids.reserve(MaxSpawnedProcesses);  // before the lock: nothing allocates while it is held
    RegistryLock lock;
    ids.clear();
    for (const RegistryEntry& entry : ProcessRegistry.live) ids.push_back(entry.processId);
}
