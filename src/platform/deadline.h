#pragma once
// A span of milliseconds from a tick of the system's clock. GetTickCount
// wraps every 49.7 days: only differences of ticks are ever compared, which a
// wrap leaves right.

#include <windows.h>

struct Deadline {
    DWORD startedAt = 0;
    // INFINITE: a span that never passes.
    DWORD spanMs = INFINITE;
};

inline Deadline DeadlineAfter(DWORD spanMs)
{
    return Deadline{GetTickCount(), spanMs};
}

// What is left of the span, 0 once it has passed, INFINITE for one without
// end: a wait's time-out as it is.
inline DWORD RemainingMs(const Deadline& deadline)
{
    if (deadline.spanMs == INFINITE) return INFINITE;
    const DWORD spent = GetTickCount() - deadline.startedAt;
    return spent < deadline.spanMs ? deadline.spanMs - spent : 0;
}

inline bool DeadlinePassed(const Deadline& deadline)
{
    return RemainingMs(deadline) == 0;
}
