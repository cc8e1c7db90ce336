#pragma once
// Wine now and then refuses a process start while many processes start
// beside it, or while memory is short: the new process died in its first
// moments and nothing of it runs (Wine 8 says ERROR_INTERNAL_ERROR, Wine 10
// ERROR_PROCESS_ABORTED). A moment later the same start succeeds. Every start
// the tool makes itself is tried so.

#include <windows.h>

inline constexpr int kStartAttempts = 3;
// The pause before attempt N + 1 is N times this.
inline constexpr DWORD kStartRefusalPauseMs = 250;

inline bool StartRefusedForNow(DWORD error)
{
    return error == ERROR_INTERNAL_ERROR || error == ERROR_PROCESS_ABORTED;
}

// Calls `attempt` until it succeeds, fails for another reason, or has been
// made kStartAttempts times; `attempt(error)` returns true on success and
// else sets `error` to the platform's code. `beforeRetry` is called before
// each pause. Returns the last attempt's error, 0 after a success.
template <typename Attempt, typename BeforeRetry>
DWORD RetryRefusedStart(Attempt attempt, BeforeRetry beforeRetry)
{
    for (int made = 1;; ++made) {
        DWORD error = 0;
        if (attempt(error)) return 0;
        if (!StartRefusedForNow(error) || made == kStartAttempts) return error;
        beforeRetry();
        Sleep(kStartRefusalPauseMs * made);
    }
}
