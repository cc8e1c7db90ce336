#include "bench_figures.h"

#include "bench_common.h"
#include "paired_runs.h"

// ---- 2: start and end latency ------------------------------------------

TableSection StartAndEnd()
{
    const std::wstring stampsPath = WorkFile(L"stamps-latency.txt");
    const std::wstring args = QuoteArgument(L"stamps=" + stampsPath);
    std::vector<RunVariant> variants = {
        {"quorvane", QuorvaneCommand(args), 7, {}},
        {kFloorLabel, FloorCommand(args), 0, {}},
        {"minimal debugger, same cmd /c chain", MinimalDebuggerCommand(InterpreterChain(paths.target, args)), 0, {}},
        {"bare target, no debugger", QuoteArgument(paths.target) + L" " + args, 0, {}},
    };
    RunInterleaved("start and end", variants, stampsPath);

    TableSection section;
    section.title = "2 Start and end latency (ms)";
    AddMeasureLines(section, "start: launch to the target's first instruction of main", variants, StartMs,
                    RatioGoal::MedianAtMost, 1.1);
    AddMeasureLines(section, "end: the target's exit to the end of the launched process", variants, EndMs,
                    RatioGoal::EveryPairAtMost, 2.0);
    // The end as a time of its own, as before.
    const Series quorvaneEnd = SeriesOf(variants[0], EndMs);
    TableLine end = MeasuredLine("quorvane end, every run", quorvaneEnd, FormatMs);
    end.goal = "<= 50 ms in every run";
    if (!quorvaneEnd.empty()) end.verdict = Verdict(quorvaneEnd.max() <= 50);
    section.lines.push_back(end);
    return section;
}
