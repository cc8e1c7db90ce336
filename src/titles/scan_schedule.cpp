#include "titles/scan_schedule.h"

DWORD AddedScanDelay(const ScanSchedule& schedule, DWORD now)
{
    // Differences of tick counts, so that the counter's wrap changes nothing.
    const DWORD sinceScan = now - schedule.lastScanAt;
    const DWORD spacingLeft = sinceScan >= kScanSpacingMs ? 0 : kScanSpacingMs - sinceScan;
    if (schedule.changeSeen) return spacingLeft;
    DWORD left = INFINITE;
    if (schedule.followingUp) {
        const DWORD sinceFrom = now - schedule.followUpFrom;
        const DWORD followUpLeft = sinceFrom >= schedule.followUpStep ? 0 : schedule.followUpStep - sinceFrom;
        left = followUpLeft > spacingLeft ? followUpLeft : spacingLeft;
    }
    if (schedule.pollMs != 0) {
        // The poll's spacing is wider than the scans' least.
        const DWORD pollLeft = sinceScan >= schedule.pollMs ? 0 : schedule.pollMs - sinceScan;
        if (pollLeft < left) left = pollLeft;
    }
    return left;
}

void NoteTitleReports(ScanSchedule& schedule, bool reported)
{
    schedule.pollMs = !reported && schedule.periodMs > kTitlePollMs ? kTitlePollMs : 0;
}

void NoteWindowChange(ScanSchedule& schedule)
{
    schedule.changeSeen = true;
}

void StartFollowUps(ScanSchedule& schedule, DWORD now)
{
    if (schedule.periodMs <= kFirstFollowUpMs) return;
    schedule.followingUp = true;
    schedule.followUpFrom = now;
    schedule.followUpStep = kFirstFollowUpMs;
}

void NoteScanStart(ScanSchedule& schedule, DWORD now)
{
    schedule.lastScanAt = now;
    schedule.changeSeen = false;
    while (schedule.followingUp && now - schedule.followUpFrom >= schedule.followUpStep) {
        // The step is held against half the period: doubled first, the
        // longest period's last step would overflow.
        if (schedule.followUpStep >= schedule.periodMs / 2) {
            schedule.followingUp = false;
        } else {
            schedule.followUpStep *= 2;
        }
    }
}
