#include "titles/scan_gate.h"

#include "diagnostics/diagnostics.h"

namespace {

enum GateState : LONG { kOpen = 0, kPassing = 1, kClosing = 2, kClosed = 3 };

LONG Exchange(ScanGate& gate, LONG to, LONG from)
{
    return InterlockedCompareExchange(&gate.state, to, from);
}

}  // namespace

void OpenScanGate(ScanGate& gate)
{
    gate.scanFinished.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    CheckWin32(L"CreateEvent", gate.scanFinished.valid(), __LINE__);
    InterlockedExchange(&gate.state, kOpen);
}

bool EnterScanGate(ScanGate& gate)
{
    return Exchange(gate, kPassing, kOpen) == kOpen;
}

void LeaveScanGate(ScanGate& gate)
{
    // Only the closing end moves a passing gate on, to closing.
    if (Exchange(gate, kOpen, kPassing) == kClosing) {
        InterlockedExchange(&gate.state, kClosed);
        CheckWin32(L"SetEvent", SetEvent(gate.scanFinished.get()), __LINE__);
    }
}

bool CloseScanGate(ScanGate& gate, DWORD waitMs)
{
    for (;;) {
        const LONG seen = Exchange(gate, kClosed, kOpen);
        if (seen == kOpen || seen == kClosed) return true;
        if (seen == kClosing) break;  // closed once already, and still waiting
        // A scan is passing; if it leaves meanwhile, the gate is open again.
        if (Exchange(gate, kClosing, kPassing) == kPassing) break;
    }
    const DWORD waited = WaitForSingleObject(gate.scanFinished.get(), waitMs);
    if (waited == WAIT_TIMEOUT) return false;
    CheckWin32(L"WaitForSingleObject", waited == WAIT_OBJECT_0, __LINE__);
    return true;
}
