#pragma once
// What a stack overflow does: on any thread, the fatal report; inside a
// guarded call, the end of that call only. One vectored handler decides.

// Installed once, at the start: turns a stack overflow on any thread outside
// a guarded call into the fatal report instead of an unhandled exception.
void InstallStackOverflowReport();

// Runs body(argument) on the calling thread and returns true once it has
// returned; false when it overflowed the thread's stack. The overflowed call
// is abandoned where it stood: its frames are dropped without their
// destructors, so what they owned is lost, and `body` must hold no lock and
// leave nothing half-changed that the program reads afterwards. The stack's
// guard is put back before the false return, so that the thread can overflow
// again, under a guard or not, and be told.
bool CallGuardedAgainstStackOverflow(void (*body)(void*), void* argument);
