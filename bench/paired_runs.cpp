/*
 * Turns a figure's variants into comparable timings. RunPairedFigure builds the command lines and
 * passes them to RunInterleaved, which fills one record per variant and round; AddMeasureLines
 * later reduces those records to table lines through SeriesOf and a measure function such as
 * WholeRunMs. Two positions carry meaning throughout: the round number indexes a variant's
 * records, and variants 0 and 1 are quorvane and the floor.
 */
#include "paired_runs.h"

#include <limits>

void RunInterleaved(const std::string& figure, std::vector<RunVariant>& variants, const std::wstring& stampsPath)
{
    // All slots exist before the first run, so a round that fails keeps its place with ok still
    // false.
    for (RunVariant& variant : variants) variant.runs.assign(static_cast<std::size_t>(config.runs), RunRecord());
    InterleavedRounds(config.runs, variants.size(), [&](int round, std::size_t index) {
        RunVariant& variant = variants[index];
        RunRecord& record = variant.runs[static_cast<std::size_t>(round)];
        // The variants share one stamps path. Without the delete, a run that wrote no stamps could
        // be credited with those of the run before it.
        DeleteFileW(stampsPath.c_str());
        const std::string what = figure + ", " + variant.label;
        if (!RunToEnd(what, variant.commandLine, variant.exitCode, record.launch, record.end)) return;
        if (!ReadStampsOf(what, stampsPath, record.stamps)) return;
        record.ok = true;
    });
}

std::vector<RunVariant> RunPairedFigure(const std::string& figure, const std::wstring& stampsName,
                                        std::vector<std::wstring> targetArguments, std::initializer_list<Peer> peers)
{
    const std::wstring stampsPath = WorkFile(stampsName);
    // Added before the words are joined, so that peers built from targetArguments itself get the
    // stamps path as well as those built from workload.
    targetArguments.push_back(L"stamps=" + stampsPath);
    const std::wstring workload = JoinWords(targetArguments);
    // AddMeasureLines relies on this order; further peers may only be appended.
    std::vector<RunVariant> variants = {
        {"quorvane", QuorvaneCommand(workload), 7, {}},
        {kFloorLabel, FloorCommand(workload), 0, {}},
    };
    for (Peer peer : peers) {
        switch (peer) {
        case Peer::SameChain:
            variants.push_back({"minimal debugger, same cmd /c chain",
                                MinimalDebuggerCommand(InterpreterChain(paths.target, workload)), 0, {}});
            break;
        case Peer::TargetAlone:
            variants.push_back({"minimal debugger, target alone",
                                MinimalDebuggerCommand(JoinCommandLine(paths.target, targetArguments)), 0, {}});
            break;
        case Peer::BareTarget:
            variants.push_back({"bare target, no debugger", JoinCommandLine(paths.target, targetArguments), 0, {}});
            break;
        case Peer::FloorAgain:
            variants.push_back({"the floor again", FloorCommand(workload), 0, {}});
            break;
        }
    }
    RunInterleaved(figure, variants, stampsPath);
    return variants;
}

Series SeriesOf(const RunVariant& variant, const std::function<double(const RunRecord&)>& value)
{
    Series series;
    for (const RunRecord& run : variant.runs) {
        // NaN holds the failed round's position, so value K of two series still comes from the
        // same round.
        series.values.push_back(run.ok ? value(run) : std::numeric_limits<double>::quiet_NaN());
    }
    return series;
}

double WholeRunMs(const RunRecord& run)
{
    return StampDifferenceMs(run.end, run.launch);
}

double AfterTargetStartMs(const RunRecord& run)
{
    return StampDifferenceMs(run.end, run.stamps.start);
}

double StartMs(const RunRecord& run)
{
    return StampDifferenceMs(run.stamps.start, run.launch);
}

double EndMs(const RunRecord& run)
{
    // Together with StartMs this leaves out only the time between the target's own start and exit
    // stamps.
    return StampDifferenceMs(run.end, run.stamps.exit);
}

void AddMeasureLines(TableSection& section, const std::string& heading, const std::vector<RunVariant>& variants,
                     const std::function<double(const RunRecord&)>& value, RatioGoal goal, double limit,
                     const std::function<std::string(double)>& format)
{
    section.lines.push_back(Subheading(heading));
    // Needs at least two variants: indexes 0 and 1 are read without a check.
    const Series quorvane = SeriesOf(variants[0], value);
    section.lines.push_back(MeasuredLine(variants[0].label, quorvane, format));
    for (std::size_t index = 1; index < variants.size(); ++index) {
        section.lines.push_back(PeerLine(variants[index].label, SeriesOf(variants[index], value), quorvane, format));
    }
    section.lines.push_back(PairRatioLine("quorvane / floor, pair by pair",
                                          quorvane, SeriesOf(variants[1], value), goal, limit));
}
