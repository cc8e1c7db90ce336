// Titles that a program shows for less than the scan period, at the default
// frequency: the title monitor looks again as the tree's windows change, not
// only on its timer's tick.

#include "supervision.h"

#include <doctest.h>

// The first scan runs before the fixture exists and the first tick comes 3 s
// later: a title shown from 0.3 s to 0.9 s of the fixture's life is seen by
// neither. On Windows the renaming itself asks for a scan; Wine reports only
// the window's creation, after which scans follow at 50, 100, 200, 400 and
// 800 ms, two of them inside the 600 ms, so a busy machine that delays the
// monitor by a few hundred milliseconds still catches one.
TEST_CASE("at the default frequency, a title shown for 600 ms after its window has shown another is matched")
{
    const std::wstring directory = MakeTestDirectory(L"short_title");
    const std::wstring report = directory + L"\\report.txt";
    SupervisedRun run = Supervise(Join(FixtureProgram({L"window=Wizard step one", L"title-after=300:Wizard step two",
                                                       L"title-after=900:Wizard step three", L"exit-after=5000:0",
                                                       L"report=" + report}),
                                       {L"--regex=^Wizard step two$", L"--closeonmatch=on", L"--timeout=60"}));
    CHECK(run.result.exitCode == 0);
    CHECK(EndsWithReturnCode(run, 0));
    CHECK(ReportLines(report, "close ").size() == 1);
    CHECK(TreeStillAlive(run).empty());
}

// Its creation asks for a scan: a window that lives a second, well inside
// the period, is matched.
TEST_CASE("at the default frequency, a window that lives one second is matched")
{
    SupervisedRun run = Supervise(Join(FixtureProgram({L"window=Brief notice", L"exit-after=1000:0"}),
                                       {L"--regex=^Brief notice$", L"--timeout=60"}));
    CHECK(run.result.exitCode == 0);
    CHECK(EndsWithReturnCode(run, 0));
    CHECK(TreeStillAlive(run).empty());
}
