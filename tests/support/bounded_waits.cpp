/*
 * Polls a condition until it holds or the time is up.
 */
#include "bounded_waits.h"

bool WaitUntil(const std::function<bool()>& condition, DWORD timeoutMs, DWORD pollMs)
{
    const DWORD start = GetTickCount();
    for (;;) {
        if (condition()) return true;
        // Unsigned subtraction stays right when the tick count wraps.
        if (GetTickCount() - start >= timeoutMs) return condition();
        Sleep(pollMs);
    }
}
