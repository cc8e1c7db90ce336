#pragma once
// When the title monitor scans beyond its timer's ticks: soon after a change
// of the tree's windows that the hook reports, in a follow-up schedule after
// each window creation and each new process of the tree, and, on a platform
// whose hook does not report a title set, at a short standing poll. Wine
// reports only a window's creation to a hook out of context, not its
// showing or a new title: the follow-ups, at 50, 100, 200 ms ... from the
// creation, see a title that the program sets soon after, and the poll one
// set later. On Windows the hook reports every change, and the follow-ups
// cost a few scans more. Times are GetTickCount values; title monitor thread
// only.

#include <windows.h>

// Added scans keep at least this far from the last scan, so that a burst of
// window changes costs a scan every 20 ms at most.
inline constexpr DWORD kScanSpacingMs = 20;
// The first follow-up after a creation; each next one waits twice as long
// from it, until the wait reaches the period.
inline constexpr DWORD kFirstFollowUpMs = 50;
// The standing poll where the hook does not report a title set: a title is
// then seen about this soon after it is set. A scan of a small desktop costs
// a fraction of a millisecond.
inline constexpr DWORD kTitlePollMs = 100;

struct ScanSchedule {
    // The timer's period, which bounds the follow-ups.
    DWORD periodMs = 0;
    DWORD lastScanAt = 0;
    // A change was reported since the last scan began.
    bool changeSeen = false;
    bool followingUp = false;
    DWORD followUpFrom = 0;
    DWORD followUpStep = 0;
    // The standing poll's spacing, or 0 for none.
    DWORD pollMs = 0;
};

// Milliseconds until the next added scan is due, 0 for now, INFINITE for none.
DWORD AddedScanDelay(const ScanSchedule& schedule, DWORD now);

// A window of the tree was made, shown or renamed.
void NoteWindowChange(ScanSchedule& schedule);

// A window of the tree was made, or a process joined it: the follow-ups
// start again from now.
void StartFollowUps(ScanSchedule& schedule, DWORD now);

// Whether the hook reports a title set: without that, and with a period
// longer than the poll, the scans also poll.
void NoteTitleReports(ScanSchedule& schedule, bool reported);

// A scan begins now: it covers the change seen and every follow-up due.
void NoteScanStart(ScanSchedule& schedule, DWORD now);
