#include "bench_figures.h"

#include "bench_common.h"
#include "paired_runs.h"

// ---- 1: supervision overhead -------------------------------------------

namespace {

// What each figure's programs do, as the issue sets them.
const std::vector<std::wstring> kWorkload = {L"threads=200", L"exceptions=2000", L"ods=200", L"children=20",
                                             L"dlls=100"};

}  // namespace

TableSection SupervisionOverhead()
{
    const std::vector<RunVariant> variants = RunPairedFigure(
        "overhead", L"stamps-overhead.txt", kWorkload, {Peer::SameChain, Peer::TargetAlone, Peer::BareTarget});

    TableSection section;
    section.title = "1 Supervision overhead: the event workload under each (ms)";
    AddMeasureLines(section, "the whole run, launch to end", variants, WholeRunMs, RatioGoal::MedianAtMost, 1.05);
    // The same runs from the moment the target starts: what the handling of
    // its debug events costs, without the start of the programs before it.
    AddMeasureLines(section, "the same runs from the target's start to the end", variants, AfterTargetStartMs,
                    RatioGoal::None, 0);
    section.notes.push_back("workload: " + Narrow(JoinWords(kWorkload)) +
                            " (caught exceptions raised as an MSVC C++ throw raises them)");
    section.notes.push_back("the cmd /c chain is the one the nested executive runs: %COMSPEC% /c cmd /d /v:off /s /c ...,");
    section.notes.push_back("its text made by the product's own BuildInterpreterCommand");
    section.notes.push_back("the floor: the minimal debugger starts a minimal nested program, which runs that chain");
    section.notes.push_back("through system(): the same four processes as quorvane's run, and nothing else");
    return section;
}
