#pragma once
// Waits for a state, each bounded.

#include <windows.h>

#include <functional>

bool WaitUntil(const std::function<bool()>& condition, DWORD timeoutMs, DWORD pollMs = 20);

// The bound of a wait for something that must happen (a window, a report
// line, a process's end): far beyond what a loaded two-core machine needs, so
// that only a real fault runs into it.
inline constexpr DWORD kEventWaitMs = 60000;
