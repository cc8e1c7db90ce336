#pragma once
// Lets the end of a run wait for a scan in flight, and keeps any scan from
// starting after that: the process then ends without the title monitor's
// teardown. A scan (and, after a match, the thread's teardown) runs only
// while the gate is open; the run's end closes it for good.

#include "platform/unique_handle.h"

#include <windows.h>

struct ScanGate {
    // Open, a scan passing, closing (the end waits for that scan) or closed.
    volatile LONG state = 0;
    // Set when the scan that the end waited for has finished.
    UniqueHandle scanFinished;
};

// Makes the gate open; before the thread that scans starts.
void OpenScanGate(ScanGate& gate);

// The scanning thread, before a scan: false once the gate is closed, and
// the scan is then not made. Every true is followed by LeaveScanGate.
bool EnterScanGate(ScanGate& gate);
void LeaveScanGate(ScanGate& gate);

// Closes the gate: no scan starts from now on. Waits up to `waitMs` for a
// scan that is passing; false when it is still passing then.
bool CloseScanGate(ScanGate& gate, DWORD waitMs);
