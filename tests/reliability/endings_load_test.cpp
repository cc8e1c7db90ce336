// Endings under load, the fast subset: every ending of the exit-code table
// with eight runs at once, and the defer endings one at a time beside them.

#include "endings_under_load.h"
#include "reliability_checks.h"

TEST_CASE("every ending, eight runs at once, with the defer endings beside them")
{
    EndingsPlan plan;
    plan.rounds = 2;
    plan.parallel = 8;
    plan.deferPairs = 1;
    const SectionReport report = MeasureEndingsUnderLoad(plan);
    // Two rounds of the seven endings, one full grace period, two defer runs.
    CHECK(MeasuredValue(report, "runs") == 2 * 7 + 1 + 2);
    CheckFiguresAtGoals(report);
}
