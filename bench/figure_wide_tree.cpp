#include "bench_figures.h"

#include "bench_common.h"
#include "paired_runs.h"

// ---- 8: a wide tree ----------------------------------------------------

namespace {

// With the four processes of the chain the registry holds 254 of its 260.
constexpr unsigned kLiveChildren = 250;
// The smoke run only checks that the figure works.
constexpr unsigned kSmokeLiveChildren = 20;

}  // namespace

TableSection WideTree()
{
    const unsigned children = config.smoke ? kSmokeLiveChildren : kLiveChildren;
    const std::vector<RunVariant> variants = RunPairedFigure(
        "wide tree", L"stamps-wide.txt", {L"live-children=" + std::to_wstring(children)}, {Peer::SameChain});

    TableSection section;
    section.title = "8 A wide tree: the target starts " + std::to_string(children) +
                    " children that are all alive at once, then waits for them (ms)";
    AddMeasureLines(section, "the whole run, launch to end", variants, WholeRunMs, RatioGoal::MedianAtMost, 1.05);
    AddMeasureLines(section, "the same runs from the target's start to the end", variants, AfterTargetStartMs,
                    RatioGoal::None, 0);
    section.notes.push_back("each child reports in and waits until all have: every one is registered and watched at once");
    return section;
}
