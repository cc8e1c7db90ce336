// When the title monitor scans beyond its timer's ticks: the follow-ups after
// a creation, the spacing of bursts, and the tick counter's wrap.

#include "titles/scan_schedule.h"

#include <doctest.h>

#include <vector>

namespace {

// The added scans from `from` on, each run the moment it is due, until
// none is due or `untilMs` has passed.
std::vector<DWORD> AddedScansFrom(ScanSchedule& schedule, DWORD from, DWORD untilMs)
{
    // Results are offsets from `from`, not tick values, so one expected list serves any start,
    // even one just before the counter wraps.
    std::vector<DWORD> scans;
    DWORD now = from;
    for (;;) {
        const DWORD delay = AddedScanDelay(schedule, now);
        // INFINITE has to be tested first: added to an elapsed 50 it would wrap to 49 and look due
        // within the limit. The elapsed time is an unsigned difference, so it stays right when
        // `now` has wrapped below `from`.
        if (delay == INFINITE || now - from + delay > untilMs) return scans;
        now += delay;
        // Noting the start is what moves the schedule on; a request left standing would give delay
        // 0 again and the loop would not end.
        NoteScanStart(schedule, now);
        scans.push_back(now - from);
    }
}

}  // namespace

TEST_CASE("after a creation, follow-ups come at 50, 100, 200 ms ... doubling while the wait is under the period")
{
    ScanSchedule schedule;
    schedule.periodMs = 3000;
    StartFollowUps(schedule, 10000);
    // The times count from the creation, so the gaps between scans are 50, 50, 100, 200, 400 and
    // 800. The next time, 3200, is past the 3000 period.
    CHECK(AddedScansFrom(schedule, 10000, 60000) == std::vector<DWORD>{50, 100, 200, 400, 800, 1600});
    CHECK(AddedScanDelay(schedule, 20000) == INFINITE);
}

TEST_CASE("a period of one second ends the follow-ups at 800 ms")
{
    ScanSchedule schedule;
    schedule.periodMs = 1000;
    StartFollowUps(schedule, 0);
    CHECK(AddedScansFrom(schedule, 0, 60000) == std::vector<DWORD>{50, 100, 200, 400, 800});
}

TEST_CASE("the longest period doubles the wait without overflow and ends")
{
    ScanSchedule schedule;
    // This is 4294967000, only 295 below the largest DWORD.
    schedule.periodMs = 4294967u * 1000u;
    StartFollowUps(schedule, 0);
    const std::vector<DWORD> scans = AddedScansFrom(schedule, 0, 0xFFFFFFFE);
    REQUIRE(!scans.empty());
    // 50 doubled 26 times is 3355443200, the 27th scan. One more doubling needs 33 bits and would
    // wrap to 2415919104, which is under the period, so a plain comparison after the wrap would
    // carry on.
    CHECK(scans.size() == 27);
    CHECK(scans.back() == 50u << 26);
    CHECK(AddedScanDelay(schedule, scans.back() + 1) == INFINITE);
}

TEST_CASE("a change asks for a scan at once, but never sooner than 20 ms after the last one")
{
    ScanSchedule schedule;
    schedule.periodMs = 3000;
    CHECK(AddedScanDelay(schedule, 500) == INFINITE);
    NoteWindowChange(schedule);
    CHECK(AddedScanDelay(schedule, 500) == 0);
    NoteScanStart(schedule, 500);
    // The scan's start uses up the change, so nothing is due until another one is noted.
    CHECK(AddedScanDelay(schedule, 505) == INFINITE);
    NoteWindowChange(schedule);
    // The last scan was at 500, so the next may run at 520, 15 ms from now.
    CHECK(AddedScanDelay(schedule, 505) == 15);
    CHECK(AddedScanDelay(schedule, 520) == 0);
    // An overdue request stays at 0 instead of wrapping to a huge delay.
    CHECK(AddedScanDelay(schedule, 700) == 0);
}

TEST_CASE("a burst of changes costs one scan every 20 ms")
{
    ScanSchedule schedule;
    schedule.periodMs = 3000;
    std::vector<DWORD> scans;
    // A change arrives every millisecond; those from 1001 to 1020 share the one scan at 1020.
    for (DWORD now = 1000; now < 1100; ++now) {
        NoteWindowChange(schedule);
        if (AddedScanDelay(schedule, now) == 0) {
            NoteScanStart(schedule, now);
            scans.push_back(now);
        }
    }
    CHECK(scans == std::vector<DWORD>{1000, 1020, 1040, 1060, 1080});
}

TEST_CASE("a creation during the follow-ups starts them again from it")
{
    ScanSchedule schedule;
    schedule.periodMs = 3000;
    StartFollowUps(schedule, 0);
    CHECK(AddedScansFrom(schedule, 0, 450) == std::vector<DWORD>{50, 100, 200, 400});
    StartFollowUps(schedule, 450);
    // Offsets now count from 450, so the first scan is at 500. Had the old series gone on, its
    // next scan would be at 800, offset 350.
    CHECK(AddedScansFrom(schedule, 450, 250) == std::vector<DWORD>{50, 100, 200});
}

TEST_CASE("follow-ups are due across the tick counter's wrap")
{
    ScanSchedule schedule;
    schedule.periodMs = 3000;
    // 16 ms before the wrap, so the first follow-up lands at tick 34.
    const DWORD from = 0xFFFFFFF0;
    // Puts the last scan well outside the 20 ms spacing, which leaves the full 50 ms wait to be
    // seen.
    NoteScanStart(schedule, from - 100);
    StartFollowUps(schedule, from);
    CHECK(AddedScanDelay(schedule, from) == 50);
    CHECK(AddedScansFrom(schedule, from, 500) == std::vector<DWORD>{50, 100, 200, 400});
}

TEST_CASE("a period of no more than the first follow-up has no follow-ups")
{
    ScanSchedule schedule;
    schedule.periodMs = 0;
    StartFollowUps(schedule, 0);
    CHECK(AddedScanDelay(schedule, 0) == INFINITE);
    // The boundary case: the wait must be strictly under the period, and 50 is not.
    schedule.periodMs = 50;
    StartFollowUps(schedule, 0);
    CHECK(AddedScanDelay(schedule, 0) == INFINITE);
}

TEST_CASE("where the hook reports no title set, the scans poll every 100 ms, follow-ups and changes beside it")
{
    ScanSchedule schedule;
    schedule.periodMs = 3000;
    NoteTitleReports(schedule, false);
    NoteScanStart(schedule, 1000);
    CHECK(AddedScansFrom(schedule, 1000, 450) == std::vector<DWORD>{100, 200, 300, 400});
    // A creation's follow-ups come between the polls; each scan restarts the
    // poll's spacing.
    StartFollowUps(schedule, 1400);
    // The scan at 200 puts the next poll at 300, ahead of the follow-up at 400, which lies past
    // the 360 limit.
    CHECK(AddedScansFrom(schedule, 1400, 360) == std::vector<DWORD>{50, 100, 200, 300});
    // A change still asks for a scan 20 ms after the last one.
    NoteWindowChange(schedule);
    // The last scan ran at 1400 + 300 = 1700, so the spacing ends at 1720.
    CHECK(AddedScanDelay(schedule, 1705) == 15);
    // Across the tick counter's wrap.
    NoteScanStart(schedule, 0xFFFFFFC0);
    CHECK(AddedScanDelay(schedule, 0xFFFFFFC0) == 100);
    // The poll is due at 0xFFFFFFC0 + 100, which wraps to 0x24; at 0x20, 96 ms have passed and 4
    // remain.
    CHECK(AddedScanDelay(schedule, 0x20) == 4);
    CHECK(AddedScanDelay(schedule, 0x24) == 0);
}

TEST_CASE("no standing poll where the hook reports a title set, or where the period is no longer than the poll")
{
    // The rows for 100 and 101 pin the boundary: the period must be longer than the 100 ms poll
    // for the poll to run.
    const struct {
        DWORD periodMs;
        bool reported;
        DWORD delay;
    } cases[] = {
        {3000, true, INFINITE},
        {100, false, INFINITE},
        {0, false, INFINITE},
        {101, false, 100},
    };
    for (const auto& item : cases) {
        CAPTURE(item.periodMs);
        CAPTURE(item.reported);
        // A fresh schedule for each row keeps one row's reports and scan times out of the next.
        ScanSchedule schedule;
        schedule.periodMs = item.periodMs;
        NoteTitleReports(schedule, item.reported);
        NoteScanStart(schedule, 5000);
        CHECK(AddedScanDelay(schedule, 5000) == item.delay);
    }
    // A report seen later ends the poll.
    ScanSchedule schedule;
    schedule.periodMs = 3000;
    NoteTitleReports(schedule, false);
    NoteTitleReports(schedule, true);
    NoteScanStart(schedule, 0);
    // 500 ms after the last scan a poll would be long overdue, so INFINITE shows that it has
    // ended.
    CHECK(AddedScanDelay(schedule, 500) == INFINITE);
}
