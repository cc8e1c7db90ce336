// Bad environments: each gives the documented exit code and message, and
// nothing of the tree is left running.

#include "bad_environment.h"
#include "reliability_checks.h"

TEST_CASE("bad environments end with the documented code and message, and leave nothing running")
{
    EnvironmentPlan plan;
    plan.repeats = 1;
    const SectionReport report = MeasureBadEnvironment(plan);
    CHECK(MeasuredValue(report, "cases") == 8);
    CheckFiguresAtGoals(report);
}
