/*
 * Runs quorvane against small test targets and turns each run into a number for a table: how long
 * a title match takes to close the window, whether a briefly shown title is caught, and what share
 * of a core the watching costs. The exported functions build the sections; the helpers above them
 * each perform one run and return a double. A run that yields no number returns NaN, which the
 * callers store like any other result. The match helpers take their times from a stamps file
 * written by the target, so it is deleted before the run and read after the process has ended.
 */
#include "bench_figures.h"

#include "bench_common.h"
#include "process_cpu.h"

#include "options/interpreter_command.h"

#include <algorithm>
#include <cmath>
#include <limits>

// ---- 3: match latency, short titles, the title watch's cost -------------

namespace {

// Marks a run without a result. NaN compares unequal to everything, itself included, so it has to
// be tested with std::isnan, as ShortTitles does.
constexpr double kNoValue = std::numeric_limits<double>::quiet_NaN();

// The figure's goals: the scans follow the title, not the timer's tick.
constexpr double kLatencyMedianGoalMs = 100;
constexpr double kLatencyWorstGoalMs = 250;
// How long a short title is shown, and how many runs show one.
constexpr unsigned kShortTitleMs = 300;
constexpr int kShortTitleRuns = 9;
// The idle tree's measured span and the churning tree's churn.
constexpr DWORD kIdleSpanMs = 20000;
constexpr unsigned kChurnMs = 10000;

// Nine runs are the floor: a configured 5 still gives 9, while 20 gives 20. A smoke run makes one
// pass whatever is configured.
int LatencyRuns()
{
    return config.smoke ? 1 : std::max(config.runs, 9);
}

// "" for the default frequency.
std::vector<std::wstring> FrequencyOption(const std::wstring& frequency)
{
    // An empty vector, not an empty string, so that appending the result adds no blank word to the
    // command line.
    if (frequency.empty()) return {};
    return {L"--frequency=" + frequency};
}

std::string FrequencyLabel(const std::wstring& frequency)
{
    return frequency.empty() ? std::string("default frequency (3 s)") : "--frequency=" + Narrow(frequency);
}

// One run of a target whose title changes at `delayMs` after its window is
// shown: the milliseconds from the change to the SC_CLOSE, or NaN when none
// came (the run then ends by the timeout, exit code 4).
double OneMatch(const std::string& what, unsigned delayMs, unsigned shownForMs, const std::wstring& frequency)
{
    // Each run uses the same file name. With the old file gone, stamps left by an earlier run
    // cannot be taken for this one's.
    const std::wstring stampsPath = WorkFile(L"stamps-match.txt");
    DeleteFileW(stampsPath.c_str());
    // The window opens under a title that the regex does not match, so only the later change to
    // qvbench-MATCH can trigger the close.
    std::vector<std::wstring> words = {L"window=qvbench-idle",
                                       L"match-after=" + std::to_wstring(delayMs) + L":qvbench-MATCH",
                                       L"stamps=" + stampsPath};
    // Zero means the matching title stays up; the word is then left out altogether.
    if (shownForMs != 0) words.push_back(L"match-for=" + std::to_wstring(shownForMs));
    std::vector<std::wstring> options = {L"--regex=qvbench-MATCH", L"--closeonmatch=on", L"--timeout=8"};
    for (const std::wstring& option : FrequencyOption(frequency)) options.push_back(option);
    std::wstring error;
    BenchProcess process = BenchProcess::Start(QuorvaneCommand(JoinWords(words), options), error);
    if (!process.started()) {
        Fail(what + ": " + Narrow(error));
        return kNoValue;
    }
    std::uint64_t end = 0;
    DWORD exitCode = 0;
    if (!process.WaitForEnd(kRunLimitMs, end, exitCode)) {
        Fail(what + ": still running after " + std::to_string(kRunLimitMs / 1000) + " s, ended");
        return kNoValue;
    }
    // This test must come before the general exit code check. For a short title a timeout is a
    // result, a missed match, and is not reported as a failure; for a lasting title the same code
    // 4 falls through and is.
    if (exitCode == 4 && shownForMs != 0) return kNoValue;
    TargetStamps stamps;
    if (exitCode != 0) {
        Fail(what + ": exit code " + std::to_string(exitCode) + ", expected 0");
        return kNoValue;
    }
    if (!ReadStampsOf(what, stampsPath, stamps)) return kNoValue;
    // A zero stamp means the event was not recorded. Subtracting it would give a huge, meaningless
    // latency, so both are needed.
    if (stamps.set == 0 || stamps.close == 0) {
        Fail(what + ": the target saw no SC_CLOSE after its title change");
        return kNoValue;
    }
    // Both stamps come from the target itself, so the cost of starting either process is not part
    // of the latency.
    return StampDifferenceMs(stamps.close, stamps.set);
}

void LatencyGoal(TableLine& line, const Series& latencies)
{
    // The goal text is set even when there are no latencies; the verdict is then left as it was.
    // Both limits must hold: a median of 80 ms with a worst run of 260 ms misses the goal.
    line.goal = "median <= " + FormatNumber(kLatencyMedianGoalMs, 0) + " ms, worst <= " +
                FormatNumber(kLatencyWorstGoalMs, 0) + " ms";
    if (!latencies.empty()) {
        line.verdict = Verdict(latencies.median() <= kLatencyMedianGoalMs && latencies.max() <= kLatencyWorstGoalMs);
    }
}

// The supervisor's processor time over `spanMs` of a tree whose one window
// does not change, as a share of one core.
double IdleCpuShare(DWORD spanMs)
{
    const std::string what = "idle tree";
    // The target reports ready through one name and stays alive on the other until Release, so the
    // measured span cannot run past the tree's end by itself.
    HoldPoint hold(UniqueName(L"qvbench-idle"));
    const std::wstring args =
        JoinWords({L"window=qvbench-idle", L"ready=" + hold.readyName(), L"hold=" + hold.holdName()});
    std::wstring error;
    BenchProcess process = BenchProcess::Start(QuorvaneCommand(args, {L"--regex=qvbench-never"}), error);
    if (!process.started()) {
        Fail(what + ": " + Narrow(error));
        return kNoValue;
    }
    double share = kNoValue;
    if (hold.WaitReady(1, kReadyLimitMs)) {
        // Past the start's debug events and the first scans.
        Sleep(1000);
        // Processor time accumulates from the process's start, so the share is the difference of
        // two readings. 100 ms used over a span of 20000 ms gives 0.005, printed as 0.50 %.
        double before = 0, after = 0;
        const LARGE_INTEGER from = QpcNow();
        bool read = ProcessCpuMs(process.processId(), before);
        Sleep(spanMs);
        // Skipped when the first reading failed, as one reading alone gives no difference.
        read = read && ProcessCpuMs(process.processId(), after);
        const double wallMs = QpcMilliseconds(QpcNow(), from);
        if (read) share = (after - before) / wallMs;
        else Fail(what + ": its processor time could not be read");
    } else {
        Fail(what + ": the target was not ready");
    }
    // Released on the failed paths too: a target still holding would keep the supervisor alive
    // until the wait below runs out.
    hold.Release();
    std::uint64_t end = 0;
    DWORD exitCode = 0;
    // Here 7 is the expected code, not 0, since no title matches. A run that ends otherwise loses
    // its share even if both readings succeeded.
    if (!process.WaitForEnd(kRunLimitMs, end, exitCode) || exitCode != 7) {
        Fail(what + ": did not end with 7 once let go");
        return kNoValue;
    }
    return share;
}

// The supervisor's processor time, as a share of one core, over a run whose
// target makes, renames and destroys a window every millisecond for
// `churnMs` and then sets a matching title; `latencyMs` is that match's.
double ChurnCpuShare(unsigned churnMs, double& latencyMs)
{
    const std::string what = "churning tree";
    // Set first, so that each early return leaves the caller with NaN and not a stale latency.
    latencyMs = kNoValue;
    const std::wstring stampsPath = WorkFile(L"stamps-churn.txt");
    DeleteFileW(stampsPath.c_str());
    const std::wstring args = JoinWords({L"window=qvbench-churn-keeper", L"churn=" + std::to_wstring(churnMs),
                                         L"match-after=0:qvbench-MATCH", L"stamps=" + stampsPath});
    std::wstring error;
    BenchProcess process =
        BenchProcess::Start(QuorvaneCommand(args, {L"--regex=qvbench-MATCH", L"--closeonmatch=on"}), error);
    if (!process.started()) {
        Fail(what + ": " + Narrow(error));
        return kNoValue;
    }
    // Another process's times are read while it runs (Wine reads them from
    // the host's /proc, gone once it exits): the last reading counts.
    const LARGE_INTEGER from = QpcNow();
    double cpuMs = kNoValue, wallMs = kNoValue;
    // The wait is both the 50 ms pause between readings and the test for the process's end. The
    // second condition keeps a hung run from polling forever.
    while (WaitForSingleObject(process.handle(), 50) == WAIT_TIMEOUT &&
           QpcMilliseconds(QpcNow(), from) < kRunLimitMs) {
        double reading = 0;
        if (ProcessCpuMs(process.processId(), reading)) {
            // Both values are taken together, so the quotient covers one span: 1200 ms used by
            // 12000 ms gives 0.1. A later failed reading changes neither.
            cpuMs = reading;
            wallMs = QpcMilliseconds(QpcNow(), from);
        }
    }
    std::uint64_t end = 0;
    DWORD exitCode = 0;
    if (!process.WaitForEnd(kRunLimitMs, end, exitCode) || exitCode != 0) {
        Fail(what + ": did not end with 0");
        return kNoValue;
    }
    TargetStamps stamps;
    // Missing stamps cost only the latency; the processor share is still returned.
    if (ReadStampsOf(what, stampsPath, stamps) && stamps.set != 0 && stamps.close != 0) {
        latencyMs = StampDifferenceMs(stamps.close, stamps.set);
    }
    // If no reading succeeded, both are still NaN and so is the quotient.
    return cpuMs / wallMs;
}

// Takes a fraction of one core: 0.0123 becomes "1.23 %".
std::string FormatShare(double share)
{
    return FormatNumber(share * 100.0, 2) + " %";
}

}  // namespace

TableSection MatchLatency()
{
    TableSection section;
    section.title = "3 Match latency (ms): the target sets a matching title until it receives SC_CLOSE";
    for (const std::wstring& frequency : {std::wstring(), std::wstring(L"1"), std::wstring(L"0")}) {
        Series latencies;
        // The delays are computed from the run number, so they repeat from one bench run to the
        // next: 600, 973, 1346, 719 ms and so on, or 400, 437, 474, 411 ms at frequency 0.
        for (int run = 0; run < LatencyRuns(); ++run) {
            // Titles change at different phases of the scan timer.
            const unsigned delayMs = frequency == L"0" ? 400 + (run * 37) % 100 : 600 + (run * 373) % 1000;
            latencies.values.push_back(
                OneMatch("match latency, " + FrequencyLabel(frequency), delayMs, 0, frequency));
        }
        TableLine line = MeasuredLine("quorvane, " + FrequencyLabel(frequency), latencies, FormatMs);
        LatencyGoal(line, latencies);
        section.lines.push_back(line);
    }
    section.notes.push_back("titles change 600 to 1600 ms after the window shows (400 to 500 ms at --frequency=0)");
    return section;
}

TableSection ShortTitles()
{
    TableSection section;
    section.title = "3 Short titles: a matching title shown for " + std::to_string(kShortTitleMs) +
                    " ms, default frequency";
    // A fixed count, independent of config.runs, unlike the latency figure.
    const int runs = config.smoke ? 1 : kShortTitleRuns;
    Series latencies;
    int matched = 0;
    for (int run = 0; run < runs; ++run) {
        // At the default 3 s, a timer alone would find a title shown for 300 ms in about one run
        // of ten, so matching every run needs more than the tick.
        const double latency = OneMatch("short title", 600 + (run * 373) % 1000, kShortTitleMs, std::wstring());
        // Any NaN counts as unmatched, including a run that failed for another reason.
        if (!std::isnan(latency)) ++matched;
        latencies.values.push_back(latency);
    }
    TableLine line = MeasuredLine("quorvane, matched " + std::to_string(matched) + " of " + std::to_string(runs),
                                  latencies, FormatMs);
    line.goal = "matched in every run";
    // One miss is enough to fail: 8 of 9 does not meet the goal.
    line.verdict = Verdict(matched == runs);
    section.lines.push_back(line);
    section.notes.push_back("the title is set 600 to 1600 ms after the window shows; a run without a match ends "
                            "by its timeout");
    return section;
}

TableSection ReadmeCommand()
{
    TableSection section;
    section.title = "3 The README's command: notepad matched and closed, with a snapshot, whole run (ms)";
    const std::wstring frequencies[] = {std::wstring(), std::wstring(L"0")};
    // Indexed like frequencies: 0 is the default, 1 is --frequency=0.
    Series runs[2];
    InterleavedRounds(LatencyRuns(), 2, [&](int, std::size_t variant) {
        std::vector<std::wstring> options = {L"--program=notepad.exe", L"--regex=Notepad", L"--closeonmatch=on",
                                             L"--regexsnapshot=" + WorkFile(L"readme-shot.bmp"), L"--timeout=60"};
        for (const std::wstring& option : FrequencyOption(frequencies[variant])) options.push_back(option);
        std::uint64_t launch = 0, end = 0;
        const std::string what = "the README's command, " + FrequencyLabel(frequencies[variant]);
        // Notepad writes no stamps, so the whole run from launch to end is timed. A failed run
        // still adds a NaN, which keeps entry n of both series in the same round for the pairwise
        // ratio below.
        runs[variant].values.push_back(RunToEnd(what, JoinCommandLine(paths.tool, options), 0, launch, end)
                                           ? StampDifferenceMs(end, launch)
                                           : kNoValue);
    });
    section.lines.push_back(MeasuredLine("quorvane, " + FrequencyLabel(frequencies[0]), runs[0], FormatMs));
    section.lines.push_back(MeasuredLine("quorvane, " + FrequencyLabel(frequencies[1]), runs[1], FormatMs));
    // A pair of 1040 ms and 1000 ms gives 1.04, inside the limit of 1.05.
    section.lines.push_back(PairRatioLine("default frequency against --frequency=0, pair by pair", runs[0], runs[1],
                                          RatioGoal::MedianAtMost, 1.05));
    return section;
}

TableSection TitleWatchCost()
{
    TableSection section;
    section.title = "3 Title watch cost: the supervisor's processor time, share of one core";
    const int runs = config.smoke ? 1 : 3;
    Series idle, churn, churnLatency;
    for (int run = 0; run < runs; ++run) {
        idle.values.push_back(IdleCpuShare(config.smoke ? 1000 : kIdleSpanMs));
        double latency = kNoValue;
        // The call fills latency through its reference parameter, so the push of latency has to
        // follow it.
        churn.values.push_back(ChurnCpuShare(config.smoke ? 1000 : kChurnMs, latency));
        churnLatency.values.push_back(latency);
    }
    // The span in the label follows the one measured: 1 s in a smoke run, otherwise 20 s. These
    // lines carry no goal or verdict.
    section.lines.push_back(MeasuredLine("idle tree, " + std::to_string((config.smoke ? 1000 : kIdleSpanMs) / 1000) +
                                             " s of one unchanging window",
                                         idle, FormatShare));
    section.lines.push_back(MeasuredLine("churning tree, a window made, renamed, destroyed every ms (whole run)", churn,
                                         FormatShare));
    section.lines.push_back(MeasuredLine("  its match after the churn (ms)", churnLatency, FormatMs));
    section.notes.push_back("compare the idle line with the same run of the tool before (--tool=PATH)");
    return section;
}
