#pragma once
// The tree's end: the rule that says when every process of the tree has
// ended, the job object that holds the whole tree, and the one way the run
// ends the tree, through handles it owns.

#include <windows.h>

// After a removal, with the registry's lock held: true when no process of the
// tree but the nested executive is left and no child is on its way in. When
// a child that is not yet registered exists, the end waits for it
// (CheckPendingTreeEnd).
bool TreeEndedAfterRemoval();
// The debugger thread, on every turn of its loop: decides a pending tree end
// once the child on its way in has been registered (its own end decides then)
// or has gone, or after a bound.
void CheckPendingTreeEnd();
// Reports the tree's end to the outcome.
void ReportTreeEnded(DWORD lastProcessId);

// A job object with kill-on-close for the run's tree, which lets a child
// leave it that asks to (CREATE_BREAKAWAY_FROM_JOB): that child is still a
// debuggee, held by the registry. False when jobs cannot nest here (Windows
// before 8 inside another job): the run then relies on the registry's handles
// alone.
bool CreateRunJob();
// Puts the nested executive, started suspended, into the run's job; its
// descendants follow it. False (and noted) where that is refused.
bool PlaceInRunJob(HANDLE process);

// The supervisor's main thread, once, after the outcome is decided: ends the
// job and every registered process through the registry's own handles (a
// process that left the job among them); a process registered afterwards is
// ended as it registers.
void EndProcessTree(UINT exitCode);
// Once the tree is ended and the debugger thread has stopped: waits, up to
// the bound, for every registered process to have ended and closes the
// watchers' gate (waiting for a watcher at work). The watchers outside it
// wait or stay idle and hold nothing. True when all of that happened within
// the bound.
bool SettleMonitors(DWORD waitMs);
// True when the job holds the tree and has no process left, and every
// registered process (one that left the job among them) has ended: a debug
// event still to come then holds no process (on Wine the exit of a debuggee
// is told after its process has ended; on Windows such a process lives on
// until its exit is continued). Any thread.
bool NothingOfTreeAlive();
// Whether the run's job holds the whole tree, and ending it ends every process.
bool RunJobHoldsTree();
// Closes the job; whatever of the tree is left (a process the tree detached
// from its debugger) ends with it.
void CloseRunJob();
