#pragma once
// The run's events and waits. A failure of either is a handle the program got
// wrong, never something to carry on from: it is a fatal report, at the
// caller's line.

#include "diagnostics/diagnostics.h"
#include "platform/unique_handle.h"

#include <windows.h>

enum class EventReset { Manual, Automatic };

// A new unnamed event, not set; an inheritable one goes to the processes
// this one starts with handles inherited.
UniqueHandle NewEvent(EventReset reset, bool inheritable = false, SourceLine line = {});

// True once the object is signalled within `waitMs` (INFINITE: however long
// it takes), false at the time-out. A mutex that a thread left held is a
// failure too: what it guarded may be half done.
bool WaitSignalled(HANDLE object, DWORD waitMs, SourceLine line = {});
