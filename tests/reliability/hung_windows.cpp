#include "hung_windows.h"

#include "judged_run.h"

#include <algorithm>

namespace {

// The scan period of these runs, and what two of them allow. The slack covers
// the fixture's own timer thread, this side's polling of its report and the
// scheduling of a loaded two-core machine; a hung window that held the scan
// up for good never lets the match come.
constexpr DWORD kHungScanPeriodMs = 1000;
constexpr DWORD kTitleChangeMs = 2000;
constexpr DWORD kPollSlackMs = 3000;

}  // namespace

SectionReport MeasureHungWindows(const HungPlan& plan)
{
    SectionReport report("hung windows");
    DeclareRunFigures(report);
    const std::wstring directory = MakeTestDirectory(L"hung");
    report.Count("matches not found within two scan periods");
    report.Measure("largest delay from the title change to the close request (ms)");
    for (int index = 0; index < plan.runs; ++index) {
        if (plan.deadline.Passed()) {
            ++report.Count(kFigureNotRun);
            continue;
        }
        const bool hungAbove = index % 2 == 0;  // created last, the hung window is scanned first
        const std::wstring hung = UniqueRunName(L"Hung");
        const std::wstring match = UniqueRunName(L"Comes to match");
        const std::wstring fixtureReport = directory + L"\\" + UniqueRunName(L"hung") + L".txt";
        std::vector<std::wstring> fixture = {L"report=" + fixtureReport};
        if (!hungAbove) fixture.push_back(L"hangwindow=" + hung);
        for (const std::wstring& argument : {L"window=" + UniqueRunName(L"Not yet"),
                                             L"title-after=" + std::to_wstring(kTitleChangeMs) + L":" + match}) {
            fixture.push_back(argument);
        }
        if (hungAbove) fixture.push_back(L"hangwindow=" + hung);

        RunCase scenario;
        scenario.label = hungAbove ? "hung window above the matching one" : "hung window below the matching one";
        // The hung window keeps the target alive after the close request, so
        // the budget runs out during the grace period.
        scenario.expectedCode = 5;
        scenario.timeoutSeconds = 10;
        scenario.options = Join(FixtureOptions(FixturePath(), fixture),
                                {L"--regex=" + Quoted(match), L"--closeonmatch=on",
                                 L"--frequency=" + std::to_wstring(kHungScanPeriodMs / 1000), L"--timeout=10"});
        scenario.report = fixtureReport;
        scenario.reportLine = "close " + WideToUtf8(match);

        WatchedRun run(scenario);
        DWORD startedTick = 0, closedTick = 0;
        const std::string closeLine = "close " + WideToUtf8(match);
        while (!run.Ended() && closedTick == 0) {
            run.Poll();
            const std::vector<std::string> lines = ReadLines(fixtureReport);
            const DWORD now = GetTickCount();
            for (const std::string& line : lines) {
                if (startedTick == 0 && line.rfind("started ", 0) == 0) startedTick = now;
                if (line == closeLine) closedTick = now;
            }
            Sleep(10);
        }
        ProcessResult result = run.Finish();
        PendingTreeCheck check = JudgeRun(scenario, result, report, run.Times());
        FinishTreeCheck(check, report);

        const DWORD allowedMs = 2 * kHungScanPeriodMs + kPollSlackMs;
        if (startedTick == 0 || closedTick == 0) {
            ++report.Count("matches not found within two scan periods");
            report.Problem(scenario.label + ": the match was never found");
            continue;
        }
        const LONG delay = static_cast<LONG>(closedTick - startedTick) - static_cast<LONG>(kTitleChangeMs);
        long long& largest = report.Measure("largest delay from the title change to the close request (ms)");
        largest = std::max<long long>(largest, delay);
        if (delay > static_cast<LONG>(allowedMs)) {
            ++report.Count("matches not found within two scan periods");
            report.Problem(scenario.label + ": the match came " + std::to_string(delay) + " ms after the title change");
        }
    }
    return report;
}
