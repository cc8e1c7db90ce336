#pragma once
// Another process's processor time, read from the system's process list.
// GetProcessTimes on another process is not what Wine's host counts (it
// shows the same share for a supervisor that scans 50 times a second as for
// one that scans every 3 s); the list's thread times are read from the
// host's /proc there, and on Windows they are the kernel's own.

#include <windows.h>

// User and kernel time of the process so far, in milliseconds: the larger of
// the process's own count and the sum over its live threads.
bool ProcessCpuMs(DWORD processId, double& ms);
