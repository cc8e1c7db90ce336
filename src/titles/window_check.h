#pragma once
// The check of one top-level window in a scan: candidate test, the one-time
// placement of the run's first ordinary window, the title search and, on a
// match, the snapshot and the close request.

#include <windows.h>

// Set by the first placement and never cleared; title monitor thread only.
extern bool WindowPlaced;

// How long a window may take to answer a title message before the scan
// passes it by.
inline constexpr UINT kTitleReadTimeoutMs = 1000;

// EnumWindows callback: TRUE to go on, FALSE after a match.
BOOL CALLBACK MatchWindowProc(HWND window, LPARAM unused);
