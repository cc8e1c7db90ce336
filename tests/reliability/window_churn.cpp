/*
 * Runs the fixture in pairs, without and with searchall, while it churns windows, and gathers the
 * outcomes in one report. Each run gets its own window title and fixture report file, and is
 * described by a scenario that RunToEnd carries out against the shared report. Exit code 1 is also
 * counted here as a figure of its own.
 */
#include "window_churn.h"

#include "judged_run.h"

SectionReport MeasureWindowChurn(const ChurnPlan& plan)
{
    SectionReport report("window churn");
    DeclareRunFigures(report);
    // Created before any run, so the figure appears as 0 even when no run ends that way.
    report.Count("fatal endings (exit code 1)");
    const std::wstring directory = MakeTestDirectory(L"churn");
    // The churn in whole seconds plus 30 to spare: 3000 ms gives 33.
    const DWORD timeoutSeconds = plan.churnMs / 1000 + 30;
    for (int index = 0; index < plan.runsEach; ++index) {
        for (bool searchAll : {false, true}) {
            if (plan.deadline.Passed()) {
                // Goes on instead of leaving the loop, so every planned run that was not started
                // is counted.
                ++report.Count(kFigureNotRun);
                continue;
            }
            // After the churn a last window comes whose title matches: the
            // watch must have survived the churn to see it.
            const std::wstring title = UniqueRunName(L"After the churn");
            // The directory is shared by all runs, so the file name must be unique or a run could
            // meet an earlier run's report.
            const std::wstring fixtureReport = directory + L"\\" + UniqueRunName(L"churn") + L".txt";
            RunCase scenario;
            scenario.label = searchAll ? "churn with searchall" : "churn";
            scenario.expectedCode = 0;
            scenario.timeoutSeconds = timeoutSeconds;
            // The same title goes to the fixture as its window and to the tool as its pattern, so
            // the two must stay in step.
            const std::vector<std::wstring> target = {L"churn=" + std::to_wstring(plan.churnMs), L"window=" + title,
                                                      L"report=" + fixtureReport};
            scenario.options = Join(FixtureOptions(FixturePath(), target),
                                    {L"--regex=" + Quoted(title), L"--closeonmatch=on", L"--frequency=0",
                                     L"--searchall=" + std::wstring(searchAll ? L"on" : L"off"),
                                     L"--timeout=" + std::to_wstring(timeoutSeconds)});
            scenario.report = fixtureReport;
            // The line expected in the fixture's report names this run's title, tying the close to
            // the last window and not to one from the churn.
            scenario.reportLine = "close " + WideToUtf8(title);
            ProcessResult result = RunToEnd(scenario, report);
            if (result.exitCode == 1) ++report.Count("fatal endings (exit code 1)");
        }
    }
    return report;
}
