#include "titles/scan_schedule.h"

DWORD AddedScanDelay(const ScanSchedule& schedule, DWORD now)
{
    // Differences of tick counts, so that the counter's wrap changes nothing.
    const DWORD sinceScan = now - schedule.lastScanAt;
    const DWORD spacingLeft = sinceScan >= kScanSpacingMs ? 0 : kScanSpacingMs - sinceScan;
    if (schedule.changeSeen) return spacingLeft;
    if (!schedule.followingUp) return INFINITE;
    const DWORD sinceFrom = now - schedule.followUpFrom;
    const DWORD followUpLeft = sinceFrom >= schedule.followUpStep ? 0 : schedule.followUpStep - sinceFrom;
    return followUpLeft > spacingLeft ? followUpLeft : spacingLeft;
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
