// The fast subset of the target command line property: some dozens of real
// runs. The full size runs in scripts/stress (section cmdline).

#include "reliability_checks.h"
#include "target_command_line.h"

TEST_CASE("random program folders and args reach the target exactly, and nothing injected runs")
{
    TargetCommandLinePlan plan;
    plan.seed = 0x5EED0010;
    plan.runs = 60;
    const SectionReport report = CheckTargetCommandLines(plan);
    CHECK(MeasuredValue(report, "runs") == 60);
    CHECK(MeasuredValue(report, "runs whose args hold a command or redirection") > 0);
    CheckFiguresAtGoals(report);
}
