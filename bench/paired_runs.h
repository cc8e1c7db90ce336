#pragma once
// Whole runs of programs side by side: each variant is one program or peer,
// run to its end once per round, the variants of a round one right after the
// other (in an order that turns each round), so that run K of every variant
// is one pair, measured under the same load of the machine.

#include "bench_common.h"

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

struct RunRecord {
    bool ok = false;
    std::uint64_t launch = 0, end = 0;
    TargetStamps stamps;
};

struct RunVariant {
    std::string label;
    std::wstring commandLine;
    DWORD exitCode;
    std::vector<RunRecord> runs;
};

// Every variant's program writes its target's stamps to `stampsPath`.
void RunInterleaved(const std::string& figure, std::vector<RunVariant>& variants, const std::wstring& stampsPath);

// The peers a paired figure may run beside quorvane and the floor.
enum class Peer {
    SameChain,    // the minimal debugger over the same cmd /c chain
    TargetAlone,  // the minimal debugger over the target alone
    BareTarget,   // the target with no debugger
    FloorAgain,   // the floor a second time: how far two runs of the same
                  // programs part, pair by pair
};

// The usual paired figure, set up and run: the target gets `targetArguments`
// and a stamps file of the work directory named `stampsName`; the variants
// are quorvane (which ends with 7), the floor, then `peers` in that order.
std::vector<RunVariant> RunPairedFigure(const std::string& figure, const std::wstring& stampsName,
                                        std::vector<std::wstring> targetArguments, std::initializer_list<Peer> peers);

// One value per round; NaN for a round whose run failed.
Series SeriesOf(const RunVariant& variant, const std::function<double(const RunRecord&)>& value);

double WholeRunMs(const RunRecord& run);           // launch to the end of the launched process
double AfterTargetStartMs(const RunRecord& run);   // the target's start to that end
double StartMs(const RunRecord& run);              // launch to the target's first instruction of main
double EndMs(const RunRecord& run);                // the target's exit stamp to the end

// The lines of one measure of a figure: every variant's median and worst
// run, compared with the first variant (quorvane), then quorvane's ratio to
// the second variant, which is the floor, pair by pair, held to `goal`.
void AddMeasureLines(TableSection& section, const std::string& heading, const std::vector<RunVariant>& variants,
                     const std::function<double(const RunRecord&)>& value, RatioGoal goal, double limit,
                     const std::function<std::string(double)>& format = FormatMs);
