#include "bench_figures.h"

#include "bench_common.h"
#include "paired_runs.h"

#include <tlhelp32.h>

#include <cmath>
#include <cstdlib>

// ---- 8: a wide tree ----------------------------------------------------

namespace {

// Beside the four processes of the chain.
constexpr unsigned kLiveChildren = 250;
// The smoke run only checks that the figure works.
constexpr unsigned kSmokeLiveChildren = 20;
// What a wide tree costs the supervisor, against a plain run (no children).
const unsigned kCostChildren[] = {0, 500, 1000};
const unsigned kSmokeCostChildren[] = {0, 20};
constexpr double kMiB = 1024.0 * 1024.0;
// The windows of the target while the end waits on no scan. (At 10,000 the
// target's own creation of its windows, under scans back to back, outlasts
// the run limit on a loaded machine, with this build and the one before.)
constexpr unsigned kWindows = 2000;
constexpr unsigned kSmokeWindows = 100;

// The threads of one process now, from the system's thread list.
DWORD ThreadsOf(DWORD processId)
{
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return 0;
    DWORD count = 0;
    THREADENTRY32 entry = {};
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID == processId) ++count;
    }
    CloseHandle(snapshot);
    return count;
}

// The most threads a running process had, looked at every 100 ms (a thread
// list of a thousand processes is not free) until it ends.
struct ThreadPeak {
    HANDLE process = nullptr;
    DWORD processId = 0;
    DWORD peak = 0;
};

DWORD WINAPI SampleThreads(void* parameter)
{
    ThreadPeak& sample = *static_cast<ThreadPeak*>(parameter);
    do {
        const DWORD threads = ThreadsOf(sample.processId);
        if (threads > sample.peak) sample.peak = threads;
    } while (WaitForSingleObject(sample.process, 100) == WAIT_TIMEOUT);
    return 0;
}

struct CostVariant {
    std::string label;
    std::wstring tool;  // empty for the floor
    Series peaks, threads, ends;
};

// One run of a variant over the target's `work`: its peak working set, its
// peak thread count and the time from the target's exit to its end. The
// tool gets `options` too.
void MeasureCost(CostVariant& variant, const std::wstring& work, const std::vector<std::wstring>& options)
{
    const std::wstring stampsPath = WorkFile(L"stamps-cost.txt");
    DeleteFileW(stampsPath.c_str());
    const std::wstring workload = JoinWords({work, L"stamps=" + stampsPath});
    std::wstring commandLine;
    DWORD expectedCode = 0;
    if (variant.tool.empty()) {
        commandLine = FloorCommand(workload);
    } else {
        std::vector<std::wstring> arguments = {L"--program=" + paths.target, L"--args=" + workload};
        arguments.insert(arguments.end(), options.begin(), options.end());
        commandLine = JoinCommandLine(variant.tool, arguments);
        expectedCode = 7;
    }
    const std::string what = "wide tree cost, " + variant.label + ", " + Narrow(work);
    std::wstring error;
    BenchProcess process = BenchProcess::Start(commandLine, error);
    if (!process.started()) {
        Fail(what + ": " + Narrow(error));
        return;
    }
    PeakWorkingSetSampler memory(process.handle());
    ThreadPeak threads{process.handle(), process.processId(), 0};
    HANDLE threadSampler = CreateThread(nullptr, 0, SampleThreads, &threads, 0, nullptr);
    std::uint64_t end = 0;
    DWORD exitCode = 0;
    const bool ended = process.WaitForEnd(kRunLimitMs, end, exitCode);
    const SIZE_T peak = memory.Finish();
    if (threadSampler != nullptr) {
        WaitForSingleObject(threadSampler, 10000);
        CloseHandle(threadSampler);
    }
    TargetStamps stamps;
    if (!ended) {
        Fail(what + ": still running after its limit");
    } else if (exitCode != expectedCode) {
        Fail(what + ": exit code " + std::to_string(exitCode) + ", expected " + std::to_string(expectedCode));
    } else if (ReadStampsOf(what, stampsPath, stamps)) {
        variant.peaks.values.push_back(static_cast<double>(peak));
        variant.threads.values.push_back(static_cast<double>(threads.peak));
        variant.ends.values.push_back(StampDifferenceMs(end, stamps.exit));
        return;
    }
    const double missing = std::nan("");
    variant.peaks.values.push_back(missing);
    variant.threads.values.push_back(missing);
    variant.ends.values.push_back(missing);
}

std::string FormatCount(double value)
{
    return std::isnan(value) ? "-" : std::to_string(static_cast<long long>(std::llround(value)));
}

std::vector<CostVariant> CostVariants()
{
    std::vector<CostVariant> variants = {{"quorvane", paths.tool, {}, {}, {}}};
    // Another build beside this one, in the same rounds: QV_BENCH_OTHER_TOOL
    // names its quorvane.exe (a Windows path).
    wchar_t other[MAX_PATH] = {};
    if (GetEnvironmentVariableW(L"QV_BENCH_OTHER_TOOL", other, MAX_PATH) > 0) {
        variants.push_back({"quorvane, other build (QV_BENCH_OTHER_TOOL)", other, {}, {}, {}});
    }
    variants.push_back({kFloorLabel, L"", {}, {}, {}});
    return variants;
}

void AddCostLines(TableSection& section, const std::vector<unsigned>& counts)
{
    std::vector<CostVariant> variants = CostVariants();
    double plainPeak = 0;
    for (unsigned children : counts) {
        for (CostVariant& variant : variants) variant.peaks = variant.threads = variant.ends = Series();
        InterleavedRounds(config.runs, variants.size(),
                          [&](int, std::size_t index) {
                              MeasureCost(variants[index], L"live-children=" + std::to_wstring(children), {});
                          });
        section.lines.push_back(Subheading(std::to_string(children) + " live children: peak working set"));
        for (const CostVariant& variant : variants) {
            section.lines.push_back(MeasuredLine(variant.label, variant.peaks, FormatMiB));
        }
        section.lines.push_back(Subheading(std::to_string(children) + " live children: peak threads"));
        for (const CostVariant& variant : variants) {
            section.lines.push_back(MeasuredLine(variant.label, variant.threads, FormatCount));
        }
        section.lines.push_back(Subheading(std::to_string(children) + " live children: the target's exit to the end (ms)"));
        for (const CostVariant& variant : variants) {
            section.lines.push_back(MeasuredLine(variant.label, variant.ends, FormatMs));
        }
        section.lines.push_back(PairRatioLine("quorvane / floor, pair by pair", variants.front().ends,
                                              variants.back().ends, RatioGoal::MedianAtMost, 2));
        // The plain run (no children) is what the wider trees are held to.
        const Series& peaks = variants.front().peaks;
        if (children == 0 && !peaks.empty()) plainPeak = peaks.median();
        if (children != 0 && plainPeak != 0 && !peaks.empty()) {
            Series above;
            above.values.push_back(peaks.median() - plainPeak);
            TableLine line = MeasuredLine("quorvane, median above its plain run", above, FormatMiB);
            line.goal = "<= 16 MiB";
            line.verdict = Verdict(peaks.median() - plainPeak <= 16 * kMiB);
            section.lines.push_back(line);
        }
    }
}

// The end while scans run back to back over many windows of the tree: a scan
// in flight stops at the next window.
void AddWindowsEndLines(TableSection& section, unsigned windows)
{
    std::vector<CostVariant> variants = CostVariants();
    InterleavedRounds(config.runs, variants.size(), [&](int, std::size_t index) {
        MeasureCost(variants[index], L"windows=" + std::to_wstring(windows),
                    {L"--regex=no window has this title", L"--frequency=0"});
    });
    section.lines.push_back(Subheading(std::to_string(windows) +
                                       " windows of the target, --frequency=0: the target's exit to the end (ms)"));
    for (const CostVariant& variant : variants) section.lines.push_back(MeasuredLine(variant.label, variant.ends, FormatMs));
    section.lines.push_back(PairRatioLine("quorvane / floor, pair by pair", variants.front().ends, variants.back().ends,
                                          RatioGoal::MedianAtMost, 2));
}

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
    if (config.smoke) {
        AddCostLines(section, std::vector<unsigned>(std::begin(kSmokeCostChildren), std::end(kSmokeCostChildren)));
    } else {
        AddCostLines(section, std::vector<unsigned>(std::begin(kCostChildren), std::end(kCostChildren)));
    }
    AddWindowsEndLines(section, config.smoke ? kSmokeWindows : kWindows);
    section.notes.push_back("each child reports in and waits until all have: every one is registered and watched at once");
    section.notes.push_back("the cost lines: the launched program's peak working set (Wine: the host's VmHWM) and");
    section.notes.push_back("thread count (sampled every 100 ms), and the target's exit stamp to the launched program's end");
    return section;
}
