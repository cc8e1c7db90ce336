#pragma once
// Work that the end of a run must not cut off: a scan (its snapshot, its close
// request), a process monitor's removal of its entry. The threads that do it
// pass a gate for each piece of such work, and the run's end closes the gate
// for good, waiting for the passers inside. A thread refused entry does no
// more of that work; the process's end ends it wherever it waits.

#include "platform/unique_handle.h"

#include <windows.h>

struct WorkGate {
    // The number of passers inside, with a closed bit once closed.
    volatile LONG state = 0;
    // Set by the last passer to leave a closed gate.
    UniqueHandle drained;
};

// Makes the gate open; before any thread that passes it starts.
void OpenWorkGate(WorkGate& gate);

// False once the gate is closed, and the work is then not done. Every true
// is followed by LeaveWorkGate.
bool EnterWorkGate(WorkGate& gate);
void LeaveWorkGate(WorkGate& gate);

// Whether the gate has been closed: a passer whose work comes in pieces (a
// scan, window by window) stops at the next piece, so that the close does not
// wait for the rest.
bool WorkGateClosed(WorkGate& gate);

// Closes the gate: nothing enters from now on. Waits up to `waitMs` for the
// passers inside; false when one is still inside then.
bool CloseWorkGate(WorkGate& gate, DWORD waitMs);

// Passes a gate for its scope; entered() is false once the gate is closed.
// Without a gate (null) it always enters.
class WorkPass {
public:
    explicit WorkPass(WorkGate* gate) : gate_(gate), entered_(gate == nullptr || EnterWorkGate(*gate)) {}
    ~WorkPass()
    {
        if (gate_ != nullptr && entered_) LeaveWorkGate(*gate_);
    }
    WorkPass(const WorkPass&) = delete;
    WorkPass& operator=(const WorkPass&) = delete;
    bool entered() const { return entered_; }

private:
    WorkGate* gate_;
    bool entered_;
};
