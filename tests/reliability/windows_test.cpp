// Windows that come and go as fast as they can, and a window that hangs:
// neither may end the run nor stop the watch.

#include "hung_windows.h"
#include "reliability_checks.h"
#include "window_churn.h"

TEST_CASE("window churn scanned at frequency 0 never ends a run as a fatal error")
{
    ChurnPlan plan;
    plan.runsEach = 1;
    plan.churnMs = 3000;
    const SectionReport report = MeasureWindowChurn(plan);
    CHECK(MeasuredValue(report, "runs") == 2);
    CheckFiguresAtGoals(report);
}

TEST_CASE("a hung window of the tree does not keep the match from being found within two scan periods")
{
    HungPlan plan;
    plan.runs = 2;
    const SectionReport report = MeasureHungWindows(plan);
    CHECK(MeasuredValue(report, "runs") == 2);
    CheckFiguresAtGoals(report);
}
