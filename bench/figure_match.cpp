#include "bench_figures.h"

#include "bench_common.h"

#include <algorithm>

// ---- 3: match latency --------------------------------------------------

namespace {

// The platform raises a zero timer period to its minimum (USER_TIMER_MINIMUM).
constexpr double kMinimumTimerPeriodMs = 10;

}  // namespace

TableSection MatchLatency()
{
    TableSection section;
    section.title = "3 Match latency (ms): the target sets a matching title until it receives SC_CLOSE";
    for (unsigned frequency : {0u, 1u}) {
        Series latencies;
        for (int run = 0; run < config.runs; ++run) {
            // Titles change at different phases of the scan timer.
            const unsigned delayMs = frequency == 0 ? 400 + (run * 37) % 100 : 600 + (run * 373) % 1000;
            const std::wstring stampsPath = WorkFile(L"stamps-match.txt");
            DeleteFileW(stampsPath.c_str());
            const std::wstring args = JoinWords({L"window=qvbench-idle",
                                                 L"match-after=" + std::to_wstring(delayMs) + L":qvbench-MATCH",
                                                 L"stamps=" + stampsPath});
            const std::wstring commandLine =
                QuorvaneCommand(args, {L"--regex=qvbench-MATCH", L"--closeonmatch=on",
                                       L"--frequency=" + std::to_wstring(frequency)});
            const std::string what = "match latency, frequency " + std::to_string(frequency);
            std::uint64_t launch = 0, end = 0;
            TargetStamps stamps;
            if (!RunToEnd(what, commandLine, 0, launch, end) || !ReadStampsOf(what, stampsPath, stamps)) continue;
            if (stamps.set == 0 || stamps.close == 0) {
                Fail(what + ": the target saw no SC_CLOSE after its title change");
                continue;
            }
            latencies.values.push_back(StampDifferenceMs(stamps.close, stamps.set));
        }
        const double periodMs = std::max(kMinimumTimerPeriodMs, frequency * 1000.0);
        TableLine line = MeasuredLine("quorvane, --frequency=" + std::to_string(frequency), latencies, FormatMs);
        line.goal = "<= 20 ms + " + FormatNumber(periodMs, 0) + " ms period";
        if (!latencies.empty()) line.verdict = Verdict(latencies.max() <= 20 + periodMs);
        section.lines.push_back(line);
    }
    section.notes.push_back("the period of --frequency=0 is the platform's minimum timer period, 10 ms");
    return section;
}
