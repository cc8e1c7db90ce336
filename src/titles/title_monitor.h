#pragma once
// The title monitor thread: scans all top-level windows at once and then on
// every tick of a timer, until a scan matches or WM_QUIT arrives.

#include <windows.h>

// Thread procedure; the parameter is the supervisor's command line, which
// becomes the hidden timer window's title. Start it with
// kRegexThreadStackBytes and STACK_SIZE_PARAM_IS_A_RESERVATION.
DWORD WINAPI TitleMonitorThread(void* commandLine);

VOID CALLBACK TitleTimerProc(HWND window, UINT message, UINT_PTR timerId, DWORD time);

// Starts the thread as the supervisor does; a null handle is fatal.
HANDLE StartTitleMonitorThread(DWORD& threadId);
