/*
 * Measures how fast a target gets through a loop of first-chance exceptions, as a rate where
 * higher is better. RunPairedFigure runs the variants, eventsPerSecond turns the two loop stamps
 * of each run into a rate, and the table compares the rates. Start and end of the programs lie
 * outside the stamps and do not count.
 */
#include "bench_figures.h"

#include "bench_common.h"
#include "paired_runs.h"

// ---- 9: per event ------------------------------------------------------

namespace {

constexpr unsigned kExceptions = 100000;
// The smoke run only checks that the figure works.
constexpr unsigned kSmokeExceptions = 2000;

std::string FormatPerSecond(double perSecond)
{
    // A rate of 48300 per second is shown as 48.3 k/s.
    return FormatNumber(perSecond / 1000.0, 1) + " k/s";
}

}  // namespace

TableSection PerEvent()
{
    const unsigned exceptions = config.smoke ? kSmokeExceptions : kExceptions;
    const std::vector<RunVariant> variants = RunPairedFigure(
        "per event", L"stamps-per-event.txt", {L"exceptions=" + std::to_wstring(exceptions)}, {Peer::BareTarget});

    const auto eventsPerSecond = [exceptions](const RunRecord& run) {
        const double ms = StampDifferenceMs(run.stamps.raiseEnd, run.stamps.raiseBegin);
        // 100000 exceptions in 2000 ms make 50000 per second. A span of zero or less gives 0 in
        // place of a division by zero.
        return ms > 0 ? exceptions * 1000.0 / ms : 0.0;
    };
    TableSection section;
    section.title = "9 Per event: " + std::to_string(exceptions) +
                    " first-chance exceptions in a loop, exceptions per second of the loop";
    AddMeasureLines(section, "the target's loop, exceptions handled per second", variants, eventsPerSecond,
                    RatioGoal::MedianAtLeast, 0.95, FormatPerSecond);
    section.notes.push_back("RaiseException continued by a vectored handler: one EXCEPTION_DEBUG_EVENT each, passed");
    section.notes.push_back("back as not handled (on i686 mingw-w64 a C++ throw raises no debug event)");
    section.notes.push_back("compared: quorvane's rate divided by this line's; >= 1 is as fast or faster");
    return section;
}
