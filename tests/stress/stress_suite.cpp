// stress_suite: the full reliability suite. It runs every measurement of
// tests/reliability at full size, within a time budget, and prints the table
// of figures; the exit code is 0 when every figure is at its goal.
//
//   stress_suite [--rounds=N] [--parallel=N] [--vectors=N] [--samples=N]
//                [--cmdlines=N] [--minutes=N] [--seed=N] [--only=SECTION,...]
//
//   --rounds     rounds of the endings under load (each runs every ending)   20
//   --parallel   runs at the same time in the endings under load              8
//   --vectors    random argument vectors for each property check          100000
//   --samples    nested executives started for the real round trip          200
//   --cmdlines   real runs of the echo target for the target command line    400
//   --minutes    time budget; what is left undone after it counts as missed   20
//   --seed       seed of the property checks                          0x5EED0000
//   --only       sections to run: parser, nested, cmdline, endings, churn,
//                hung, environment (default: all)
//
// The property checks run in child copies of this program, a batch of
// vectors each (stress_suite --child=parser|nested|executive --seed=S
// --count=N), so that a crash of the code under test is counted as a crash
// instead of ending the suite.

#include "platform/project_info.h"
#include "diagnostics/diagnostics.h"
#include "options/program_options.h"
#include "bad_environment.h"
#include "endings_under_load.h"
#include "figure_table.h"
#include "hung_windows.h"
#include "property_batches.h"
#include "property_rules.h"
#include "suite_options.h"
#include "target_command_line.h"
#include "window_churn.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

int wmain(int argc, wchar_t** argv)
{
    ConfigureDiagnostics(kFaultReportRecipient, SettingsAreVerbose);
    SuiteOptions options;
    if (!ParseSuiteOptions(argc, argv, options)) return 2;
    if (!options.child.empty()) return RunChild(options);

    Deadline deadline;
    deadline.budgetMs = static_cast<DWORD>(options.minutes) * 60000u;
    std::vector<SectionResult> sections;
    auto measure = [&](const wchar_t* name, auto&& run) {
        if (!Selected(options, name)) return;
        std::fprintf(stderr, "stress_suite: %ls...\n", name);
        const DWORD start = GetTickCount();
        SectionReport report = run();
        sections.push_back(SectionResult{std::move(report), GetTickCount() - start});
        std::fprintf(stderr, "%s", sections.back().report.Describe().c_str());
    };

    measure(L"parser", [&] {
        SectionReport report = RunPropertyInBatches("bad command lines", L"parser", options.seed, options.vectors,
                                                    10000, 600000, deadline);
        report.Merge(CheckHugeValuesThroughTheTool(options.seed + 0x3000, std::max(1, options.samples / 4)));
        return report;
    });
    measure(L"nested", [&] {
        SectionReport report = RunPropertyInBatches("nested command line round trip", L"nested",
                                                    options.seed + 0x1000, options.vectors, 10000, 600000, deadline);
        report.Merge(RunPropertyInBatches("nested command line round trip", L"executive", options.seed + 0x2000,
                                          options.samples, 50, 600000, deadline));
        return report;
    });
    measure(L"cmdline", [&] {
        TargetCommandLinePlan plan;
        plan.seed = options.seed + 0x4000;
        plan.runs = options.cmdlines;
        plan.parallel = 8;
        plan.deadline = deadline;
        return CheckTargetCommandLines(plan);
    });
    measure(L"endings", [&] {
        EndingsPlan plan;
        plan.rounds = options.rounds;
        plan.parallel = options.parallel;
        plan.deferPairs = std::max(1, options.rounds * 2 / 5);
        plan.deadline = deadline;
        return MeasureEndingsUnderLoad(plan);
    });
    measure(L"churn", [&] {
        ChurnPlan plan;
        plan.runsEach = 5;
        plan.churnMs = 5000;
        plan.deadline = deadline;
        return MeasureWindowChurn(plan);
    });
    measure(L"hung", [&] {
        HungPlan plan;
        plan.runs = 10;
        plan.deadline = deadline;
        return MeasureHungWindows(plan);
    });
    measure(L"environment", [&] {
        EnvironmentPlan plan;
        plan.repeats = 2;
        plan.deadline = deadline;
        return MeasureBadEnvironment(plan);
    });

    PrintTable(sections, GetTickCount() - deadline.startTick);
    for (const SectionResult& section : sections) {
        if (!section.report.AtGoals()) return 1;
    }
    return 0;
}
