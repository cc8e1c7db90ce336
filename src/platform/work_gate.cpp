/*
 * Keeps the passer count and the closed bit in one LONG, so entering, leaving and closing are
 * interlocked steps without a lock. OpenWorkGate comes first: CloseWorkGate and the last leaver
 * both use the event it creates.
 */
#include "platform/work_gate.h"

#include "diagnostics/diagnostics.h"
#include "platform/sync_objects.h"

namespace {

// Above any number of threads a process can have.
constexpr LONG kClosed = 0x40000000;

}  // namespace

void OpenWorkGate(WorkGate& gate)
{
    gate.drained = NewEvent(EventReset::Manual);
    InterlockedExchange(&gate.state, 0);
}

bool EnterWorkGate(WorkGate& gate)
{
    LONG seen = InterlockedCompareExchange(&gate.state, 0, 0);
    for (;;) {
        if ((seen & kClosed) != 0) return false;
        const LONG was = InterlockedCompareExchange(&gate.state, seen + 1, seen);
        if (was == seen) return true;
        seen = was;
    }
}

void LeaveWorkGate(WorkGate& gate)
{
    // Equal only when the bit is set and the count has reached zero: 0x40000001 becomes
    // 0x40000000, while an open gate falls to 0.
    if (InterlockedDecrement(&gate.state) == kClosed) {
        CheckWin32(L"SetEvent", SetEvent(gate.drained.get()));
    }
}

bool WorkGateClosed(WorkGate& gate)
{
    return (InterlockedCompareExchange(&gate.state, 0, 0) & kClosed) != 0;
}

bool CloseWorkGate(WorkGate& gate, DWORD waitMs)
{
    LONG seen = InterlockedCompareExchange(&gate.state, 0, 0);
    for (;;) {
        const LONG was = InterlockedCompareExchange(&gate.state, seen | kClosed, seen);
        if (was == seen) break;
        seen = was;
    }
    // Nobody inside: never entered, or every passer has left since an earlier close.
    if ((seen & ~kClosed) == 0) return true;
    // The event is manual-reset, so a passer that left before this wait began is still noticed.
    return WaitSignalled(gate.drained.get(), waitMs);
}
