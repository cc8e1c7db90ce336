/*
 * Measures how long one search for another running instance takes, and how large the peak working
 * set of several programs grows. InstancesAndMemory first brings up a crowd of held processes and
 * times FindOtherInstance against a psapi search while they are there. It then passes every
 * PeakRun through MeasurePeak, round by round, and releases the crowd only after the last round,
 * so both figures are taken with the same crowd present. The samples gather in Series, and the
 * table lines are built from them at the end. A memory run that fails adds no sample, so the
 * comparisons test for empty series first.
 */
#include "bench_figures.h"

#include "bench_common.h"

#include "debugger/process_registry.h"
#include "debugger/process_snapshot.h"

#include <psapi.h>

#include <cmath>

// ---- 6 and 7: other-instance check and memory ---------------------------

namespace {

constexpr int kOtherProcesses = 100;
// Threads of a supervisor beside its main one while a plain run's target
// runs: the title monitor, the debugger, and one watcher for the tree's
// processes (a group holds 63).
constexpr int kSupervisorThreads = 3;
// Peaks are kept in bytes, so the goals are scaled by this before a comparison: 2 * kMiB is
// 2097152 bytes.
constexpr double kMiB = 1024.0 * 1024.0;

// One program whose peak is sampled again and again. The command line is a function, not a string,
// because the ready and hold names come from the HoldPoint that MeasurePeak makes anew for each
// run.
struct PeakRun {
    std::string label;
    std::function<std::wstring(const HoldPoint&)> commandLine;
    // The code a good run must end with; a run that ends with another one gives no sample.
    DWORD exitCode;
    // In bytes, one value for each run that succeeded, so it may hold fewer than config.runs
    // values, or none.
    Series peaks;
};

// Takes one sample: starts the program, waits until it is ready, lets it settle, releases it and
// waits for its end. Only a run that passes every step and ends with the expected code adds to
// run.peaks; otherwise Fail says why and the series stays as it was.
void MeasurePeak(PeakRun& run)
{
    HoldPoint hold(L"memory");
    std::wstring error;
    BenchProcess process = BenchProcess::Start(run.commandLine(hold), error);
    const std::string what = "memory, " + run.label;
    if (!process.started()) {
        Fail(what + ": " + Narrow(error));
        return;
    }
    // Made before the wait for readiness, so that the program's start-up falls within the
    // sampler's life too.
    PeakWorkingSetSampler sampler(process.handle());
    if (!hold.WaitReady(1, kReadyLimitMs)) {
        Fail(what + ": the program never got ready");
        return;
    }
    // In a quorvane run the ready name is among the target's arguments, so readiness tells nothing
    // of the supervisor's own work; the pause gives that time to settle while the target is still
    // held.
    Sleep(kSettleMs);
    hold.Release();
    std::uint64_t end = 0;
    DWORD exitCode = 0;
    const bool ended = process.WaitForEnd(kRunLimitMs, end, exitCode);
    // Finished before the outcome is looked at, so that the sampling also stops when the wait ran
    // out.
    const SIZE_T peak = sampler.Finish();
    if (!ended) {
        Fail(what + ": still running after its release");
    } else if (exitCode != run.exitCode) {
        Fail(what + ": exit code " + std::to_string(exitCode) + ", expected " + std::to_string(run.exitCode));
    } else if (peak == 0) {
        // A started process has a working set above zero, so zero can only mean a failed read and
        // must not pull the median down.
        Fail(what + ": the working set could not be read");
    } else {
        run.peaks.values.push_back(static_cast<double>(peak));
    }
}

// What a plain program would do to find another instance: every process's
// image path through psapi, compared without case.
bool PsapiImageSearch(const std::wstring& wanted, int& processCount)
{
    std::vector<DWORD> ids(4096);
    DWORD bytes = 0;
    if (!EnumProcesses(ids.data(), static_cast<DWORD>(ids.size() * sizeof(DWORD)), &bytes)) return false;
    // EnumProcesses reports bytes, not a count: 416 bytes at 4 bytes per id are 104 processes.
    processCount = static_cast<int>(bytes / sizeof(DWORD));
    bool found = false;
    for (int index = 0; index < processCount; ++index) {
        HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, ids[index]);
        // A process that refuses these rights is passed over; it counts neither as a match nor as
        // a failure of the search.
        if (process == nullptr) continue;
        wchar_t image[MAX_PATH] = {};
        if (GetModuleFileNameExW(process, nullptr, image, MAX_PATH) != 0 && lstrcmpiW(image, wanted.c_str()) == 0) {
            // No break here: the runner is itself in the list, so stopping at the match would time
            // only a part of the walk.
            found = true;
        }
        CloseHandle(process);
    }
    return found;
}

}  // namespace

std::vector<TableSection> InstancesAndMemory()
{
    // Created at its full size because the two references below point into it; adding a section
    // later could move the elements and leave them dangling. An early return still hands back both
    // titles, without lines.
    std::vector<TableSection> sections(2);
    TableSection& instances = sections[0];
    TableSection& memory = sections[1];
    instances.title = "6 Other-instance check with " + std::to_string(kOtherProcesses) +
                      " more processes running, and the supervisor's peak working set with --defer";
    memory.title = "7 Memory: the supervisor's peak working set in a plain run, against minimal programs";

    // The whole crowd shares this one hold point and its two names, so a single Release lets all
    // of them go.
    HoldPoint crowdHold(L"crowd");
    std::vector<BenchProcess> crowd;
    for (int index = 0; index < kOtherProcesses; ++index) {
        std::wstring error;
        crowd.push_back(BenchProcess::Start(
            JoinCommandLine(paths.minimal, {L"ready=" + crowdHold.readyName(), L"hold=" + crowdHold.holdName()}),
            error));
        if (!crowd.back().started()) {
            Fail("instances: " + Narrow(error));
            return sections;
        }
    }
    // Timing waits for the whole crowd, or the number of processes to walk would still grow from
    // call to call.
    if (!crowdHold.WaitReady(kOtherProcesses, kReadyLimitMs)) {
        Fail("instances: the other processes did not all come up");
        return sections;
    }

    // FindOtherInstance inside this process: the registry's first four are
    // three of the crowd and this process as the target, whose image no other
    // process shares, so every call walks the whole snapshot.
    LoadNtQueryInformationProcess();
    // Takes the first three of the crowd by index, so kOtherProcesses must be at least 3.
    RegisterForBench({crowd[0].processId(), crowd[1].processId(), crowd[2].processId(), GetCurrentProcessId()});
    Series findMs, psapiMs;
    // Overwritten by each psapi search, so the note at the end gives the last one's count.
    int processCount = 0;
    std::wstring ownImage(MAX_PATH, L'\0');
    // The returned length leaves out the terminator, so the resize cuts the buffer down to the
    // path itself.
    ownImage.resize(GetModuleFileNameW(nullptr, ownImage.data(), MAX_PATH));
    const int calls = config.smoke ? 1 : config.runs;
    // One round more than calls: with config.runs at 10, eleven rounds run and the first is
    // dropped, which leaves 10 samples. A smoke run makes two rounds and keeps both.
    for (int call = 0; call <= calls; ++call) {
        std::wstring other;
        LARGE_INTEGER before = QpcNow();
        const bool found = FindOtherInstance(other, 0);
        // One reading ends the first interval and begins the second, so the two searches run back
        // to back.
        LARGE_INTEGER middle = QpcNow();
        const bool foundByPsapi = PsapiImageSearch(ownImage, processCount);
        LARGE_INTEGER after = QpcNow();
        if (found) Fail("instances: FindOtherInstance found another instance of the runner: " + Narrow(other));
        if (!foundByPsapi) Fail("instances: the psapi search did not find the runner itself");
        if (call == 0 && !config.smoke) continue;  // the first call warms up
        findMs.values.push_back(QpcMilliseconds(middle, before));
        psapiMs.values.push_back(QpcMilliseconds(after, middle));
    }
    RegisterForBench({});

    // The order matters: entries 0, 1 and 2 are read by position below, and each from 3 on gets a
    // memory line of its own. A new program belongs at the end.
    std::vector<PeakRun> runs = {
        {"quorvane --defer=on",
         [](const HoldPoint& hold) {
             return QuorvaneCommand(JoinWords({L"ready=" + hold.readyName(), L"hold=" + hold.holdName()}),
                                    {L"--defer=on"});
         },
         7, {}},
        {"quorvane, plain run",
         [](const HoldPoint& hold) {
             return QuorvaneCommand(JoinWords({L"ready=" + hold.readyName(), L"hold=" + hold.holdName()}));
         },
         7, {}},
        {"minimal Win32 console program",
         [](const HoldPoint& hold) {
             return JoinCommandLine(paths.minimal, {L"ready=" + hold.readyName(), L"hold=" + hold.holdName()});
         },
         0, {}},
        {"minimal program + hidden window",
         [](const HoldPoint& hold) {
             return JoinCommandLine(paths.minimalWindow,
                                    {L"window", L"ready=" + hold.readyName(), L"hold=" + hold.holdName()});
         },
         0, {}},
        {"minimal program + hidden window + 6 threads",
         [](const HoldPoint& hold) {
             return JoinCommandLine(paths.minimalWindow, {L"window", L"threads=" + std::to_wstring(kSupervisorThreads),
                                                          L"ready=" + hold.readyName(), L"hold=" + hold.holdName()});
         },
         0, {}},
    };
    // Rounds outside, programs inside: a slow change in the machine's load then spreads over all
    // the series and does not fall on one program.
    for (int run = 0; run < config.runs; ++run) {
        for (PeakRun& peakRun : runs) MeasurePeak(peakRun);
    }
    crowdHold.Release();
    for (BenchProcess& process : crowd) {
        std::uint64_t end = 0;
        DWORD exitCode = 0;
        if (!process.WaitForEnd(30000, end, exitCode)) Fail("instances: a crowd process did not end");
    }

    instances.lines.push_back(Subheading("one search of the processes (ms)"));
    instances.lines.push_back(MeasuredLine("quorvane FindOtherInstance", findMs, FormatMs));
    instances.lines.push_back(PeerLine("psapi image path of every process", psapiMs, findMs, FormatMs));
    instances.notes.push_back(std::to_string(processCount) + " processes in the snapshot, this platform's own included");

    // The median of from less that of to, with the sign put in front of the absolute value: 9 MiB
    // against 7.5 MiB gives a plus and 1.5 MiB, the reverse a minus. Callers first make sure that
    // both series hold values.
    auto bytesDifference = [](const Series& from, const Series& to) {
        std::string text(from.median() >= to.median() ? "+" : "-");
        return text.append(FormatMiB(std::abs(from.median() - to.median())));
    };
    const Series& deferPeaks = runs[0].peaks;
    const Series& plainPeaks = runs[1].peaks;
    const Series& minimalPeaks = runs[2].peaks;
    instances.lines.push_back(Subheading("the supervisor's peak working set"));
    instances.lines.push_back(MeasuredLine("quorvane --defer=on", deferPeaks, FormatMiB));
    TableLine plainPeer = MeasuredLine("the same run without --defer", plainPeaks, FormatMiB);
    plainPeer.goal = "defer adds <= 2 MiB";
    // With either series empty, the line and its goal are still shown, but without comparison or
    // verdict.
    if (!deferPeaks.empty() && !plainPeaks.empty()) {
        plainPeer.comparison = bytesDifference(deferPeaks, plainPeaks);
        plainPeer.verdict = Verdict(deferPeaks.median() - plainPeaks.median() <= 2 * kMiB);
    }
    instances.lines.push_back(plainPeer);

    memory.lines.push_back(MeasuredLine("quorvane, plain run", plainPeaks, FormatMiB));
    TableLine minimalPeer = MeasuredLine("minimal Win32 console program", minimalPeaks, FormatMiB);
    minimalPeer.goal = "quorvane adds <= 4 MiB";
    if (!plainPeaks.empty() && !minimalPeaks.empty()) {
        minimalPeer.comparison = bytesDifference(plainPeaks, minimalPeaks);
        // Medians of 12 MiB and 9 MiB differ by 3 MiB and meet the goal; a plain run below the
        // minimal program meets it too.
        minimalPeer.verdict = Verdict(plainPeaks.median() - minimalPeaks.median() <= 4 * kMiB);
    }
    memory.lines.push_back(minimalPeer);
    // These programs get a difference but no goal; they only show what a window and threads cost
    // on this platform.
    for (std::size_t index = 3; index < runs.size(); ++index) {
        TableLine line = MeasuredLine(runs[index].label, runs[index].peaks, FormatMiB);
        if (!plainPeaks.empty() && !runs[index].peaks.empty()) {
            line.comparison = bytesDifference(plainPeaks, runs[index].peaks);
        }
        memory.lines.push_back(line);
    }
    memory.notes.push_back("Wine reports another process's working set from the host: PeakWorkingSetSize is the");
    memory.notes.push_back("Linux process's resident high-water mark (VmHWM), Wine's own libraries and mappings");
    memory.notes.push_back("included; Windows counts the process's own working set. Only differences compare.");
    memory.notes.push_back("Under Wine a window loads user32, the X11 driver, Xlib and fonts, and every thread keeps");
    memory.notes.push_back("about 1 MiB resident (its Wine-side stack); the supervisor has " +
                           std::to_string(kSupervisorThreads) + " threads besides its main one in this run:");
    memory.notes.push_back("title monitor, debugger, one watcher for the tree's processes (up to 63 in a group).");
    memory.notes.push_back("The last two lines carry that platform share.");
    return sections;
}
