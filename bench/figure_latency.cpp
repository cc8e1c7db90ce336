#include "bench_figures.h"

#include "bench_common.h"
#include "paired_runs.h"

// ---- 2: start and end latency ------------------------------------------

TableSection StartAndEnd()
{
    const std::vector<RunVariant> variants = RunPairedFigure("start and end", L"stamps-latency.txt", {},
                                                             {Peer::SameChain, Peer::BareTarget, Peer::FloorAgain});

    TableSection section;
    section.title = "2 Start and end latency (ms)";
    AddMeasureLines(section, "start: launch to the target's first instruction of main", variants, StartMs,
                    RatioGoal::MedianAtMost, 1.1);
    AddMeasureLines(section, "end: the target's exit to the end of the launched process", variants, EndMs,
                    RatioGoal::EveryPairAtMost, 2.0);
    // The same goal held between two runs of the floor itself (the last
    // variant): how far apart two runs of the same programs fall, pair by pair.
    const Series floorEnd = SeriesOf(variants[1], EndMs), floorAgainEnd = SeriesOf(variants.back(), EndMs);
    section.lines.push_back(PairRatioLine("the floor again / the floor, pair by pair", floorAgainEnd, floorEnd,
                                          RatioGoal::None, 0));
    section.lines.push_back(PairRatioLine("the floor / the floor again, pair by pair", floorEnd, floorAgainEnd,
                                          RatioGoal::None, 0));
    // What a program's start costs on this platform once it imports user32.
    // quorvane.exe delay-loads it: the nested executive never maps it, and the
    // supervisor maps it on its title monitor thread while the tree starts.
    Series plainStart, user32Start;
    InterleavedRounds(config.runs, 2, [&](int, std::size_t index) {
        const std::wstring& program = index == 0 ? paths.minimal : paths.minimalWindow;
        std::uint64_t launch = 0, ended = 0;
        if (!RunToEnd("start and end, program start", QuoteArgument(program), 0, launch, ended)) return;
        (index == 0 ? plainStart : user32Start).values.push_back(StampDifferenceMs(ended, launch));
    });
    section.lines.push_back(Subheading("a minimal program's whole run, launch to end, with and without user32"));
    section.lines.push_back(MeasuredLine("minimal program importing user32", user32Start, FormatMs));
    section.lines.push_back(PeerLine("minimal program, kernel32 and the C runtime", plainStart, user32Start, FormatMs));
    // The floor's start with that cost added once, round by round: the start
    // of a design whose supervisor loads user32 before the tree starts.
    const Series floorStart = SeriesOf(variants[1], StartMs);
    Series floorWithUser32;
    for (std::size_t round = 0; round < floorStart.values.size(); ++round) {
        if (round >= plainStart.values.size() || round >= user32Start.values.size()) break;
        floorWithUser32.values.push_back(floorStart.values[round] +
                                         (user32Start.values[round] - plainStart.values[round]));
    }
    section.lines.push_back(PeerLine("start: the floor + user32's share once", floorWithUser32,
                                     SeriesOf(variants[0], StartMs), FormatMs));
    section.lines.push_back(PairRatioLine("start: quorvane / that, pair by pair", SeriesOf(variants[0], StartMs),
                                          floorWithUser32, RatioGoal::None, 0));
    // The end as a time of its own, as before.
    const Series quorvaneEnd = SeriesOf(variants[0], EndMs);
    TableLine end = MeasuredLine("quorvane end, every run", quorvaneEnd, FormatMs);
    end.goal = "<= 50 ms in every run";
    if (!quorvaneEnd.empty()) end.verdict = Verdict(quorvaneEnd.max() <= 50);
    section.lines.push_back(end);
    return section;
}
