// qvbench: measures Quorvane side by side with its peers and prints one table.
// scripts/bench builds it, times the Linux-side snapshot peers and runs it:
//
//   qvbench.exe --workdir=DIR [--runs=N] [--smoke] [--peers=FILE]
//               [--tool=PATH] [--figures=1,2,...]
//
// --workdir   an empty directory for stamps and snapshot files (required)
// --runs      runs per figure; each figure reports medians (default 7)
// --smoke     one run of everything: checks that every benchmark still works;
//             its timings mean nothing
// --peers     lines "NAME MS", one per run of a Linux-side peer (import, xwd)
// --tool      the quorvane.exe to measure (default: the one beside this file)
// --figures   only these figures (1 to 7; 6 and 7 are measured together)
//
// The exit code is 0 when every benchmark ran, 1 when one could not run (a
// program failed to start, exited with an unexpected code, wrote no stamps,
// or outlived its limit). No goal is ever asserted: a missed goal is shown in
// the table, not in the exit code.

#include "allocation_counter.h"
#include "bench_clock.h"
#include "bench_process.h"
#include "bench_table.h"

#include "capture/desktop_snapshot.h"
#include "debugger/process_registry.h"
#include "debugger/process_snapshot.h"
#include "options/program_options.h"
#include "titles/window_check.h"

#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

// What each figure's programs do, as the issue sets them.
const std::vector<std::wstring> kWorkload = {L"threads=200", L"exceptions=2000", L"ods=200", L"children=20",
                                             L"dlls=100"};
constexpr int kScanWindows = 300;
constexpr int kOtherProcesses = 100;
// Threads of a supervisor beside its main one while a plain run's target
// runs: the title monitor, the debugger, one monitor per process of the tree.
constexpr int kSupervisorThreads = 6;

// Limits of single runs: far above any normal run, so that a hang ends as a
// failed run instead of a hung benchmark.
constexpr DWORD kRunLimitMs = 180000;
constexpr DWORD kReadyLimitMs = 120000;
// How long a held program stays up after it is ready, so that the supervisor
// settles (its first title scan, the debug events of the start) before the
// program is let go.
constexpr DWORD kSettleMs = 250;
// The platform raises a zero timer period to its minimum (USER_TIMER_MINIMUM).
constexpr double kMinimumTimerPeriodMs = 10;

constexpr double kMiB = 1024.0 * 1024.0;

struct Config {
    int runs = 7;
    bool smoke = false;
    std::wstring workdir, peers, tool;
    std::set<int> figures;
    bool Wants(int figure) const { return figures.empty() || figures.count(figure) != 0; }
};

struct Paths {
    std::wstring tool, target, mindbg, minimal, minimalWindow, comspec;
};

Config config;
Paths paths;
std::vector<std::string> failures;

std::string Narrow(const std::wstring& text)
{
    if (text.empty()) return {};
    int bytes = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                    nullptr);
    std::string narrow(static_cast<std::size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), narrow.data(), bytes, nullptr,
                        nullptr);
    return narrow;
}

void Fail(const std::string& what)
{
    std::fprintf(stderr, "qvbench: %s\n", what.c_str());
    std::fflush(stderr);
    failures.push_back(what);
}

std::wstring Directory(const std::wstring& path)
{
    return path.substr(0, path.find_last_of(L"\\/") + 1);
}

std::wstring OwnDirectory()
{
    std::vector<wchar_t> path(32768);
    DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    return Directory(std::wstring(path.data(), length));
}

std::wstring WorkFile(const std::wstring& name)
{
    return config.workdir + L"\\" + name;
}

std::wstring JoinWords(const std::vector<std::wstring>& words)
{
    std::wstring text;
    for (const std::wstring& word : words) text += (text.empty() ? L"" : L" ") + QuoteArgument(word);
    return text;
}

// The command that the nested executive hands to the C runtime's system(),
// which runs it as "%COMSPEC% /c COMMAND": the same two interpreters.
std::wstring InterpreterChain(const std::wstring& program, const std::wstring& arguments)
{
    return paths.comspec + L" /c cmd /c \" \"" + program + L"\" " + arguments + L" \"";
}

std::wstring QuorvaneCommand(const std::wstring& arguments, const std::vector<std::wstring>& options = {})
{
    std::vector<std::wstring> all = {L"--program=" + paths.target, L"--args=" + arguments};
    all.insert(all.end(), options.begin(), options.end());
    return JoinCommandLine(paths.tool, all);
}

std::wstring MinimalDebuggerCommand(const std::wstring& debuggeeCommandLine)
{
    return QuoteArgument(paths.mindbg) + L" " + debuggeeCommandLine;
}

// Runs one program to its end; false (with the reason recorded) when it
// could not start, outlived the limit or exited with another code.
bool RunToEnd(const std::string& what, const std::wstring& commandLine, DWORD expectedExitCode,
              std::uint64_t& launchStamp, std::uint64_t& endStamp)
{
    std::wstring error;
    BenchProcess process = BenchProcess::Start(commandLine, error);
    if (!process.started()) {
        Fail(what + ": " + Narrow(error));
        return false;
    }
    launchStamp = process.launchStamp();
    DWORD exitCode = 0;
    if (!process.WaitForEnd(kRunLimitMs, endStamp, exitCode)) {
        Fail(what + ": still running after " + std::to_string(kRunLimitMs / 1000) + " s, ended");
        return false;
    }
    if (exitCode != expectedExitCode) {
        Fail(what + ": exit code " + std::to_string(exitCode) + ", expected " + std::to_string(expectedExitCode));
        return false;
    }
    return true;
}

bool ReadStampsOf(const std::string& what, const std::wstring& path, TargetStamps& stamps)
{
    if (ReadTargetStamps(path, stamps)) return true;
    Fail(what + ": the target wrote no stamps to " + Narrow(path));
    return false;
}

TableLine Subheading(const std::string& text)
{
    return TableLine{text + ":", "", "", "", "", ""};
}

TableLine MeasuredLine(const std::string& label, const Series& series, const std::function<std::string(double)>& format)
{
    TableLine line{label, "not run", "", "", "", ""};
    if (!series.empty()) {
        line.median = format(series.median());
        line.worst = format(series.max());
    }
    return line;
}

// The peer line: how quorvane's median compares with this one's.
TableLine PeerLine(const std::string& label, const Series& series, const Series& quorvane,
                   const std::function<std::string(double)>& format)
{
    TableLine line = MeasuredLine(label, series, format);
    if (!series.empty() && !quorvane.empty() && series.median() > 0) {
        line.comparison = FormatRatio(quorvane.median() / series.median());
    }
    return line;
}

void GoalOnRatio(TableLine& line, const Series& quorvane, const Series& peer, double limit, const std::string& goal)
{
    line.goal = goal;
    if (quorvane.empty() || peer.empty() || peer.median() <= 0) return;
    line.verdict = Verdict(quorvane.median() / peer.median() <= limit);
}

// ---- 1: supervision overhead -------------------------------------------

TableSection SupervisionOverhead()
{
    const std::wstring stampsPath = WorkFile(L"stamps-overhead.txt");
    std::vector<std::wstring> targetArguments = kWorkload;
    targetArguments.push_back(L"stamps=" + stampsPath);
    const std::wstring workload = JoinWords(targetArguments);
    struct Variant {
        std::string label;
        std::wstring commandLine;
        DWORD exitCode;
        Series durations, afterTargetStart;
    };
    std::vector<Variant> variants = {
        {"quorvane", QuorvaneCommand(workload), 7, {}, {}},
        {"minimal debugger, same cmd /c chain", MinimalDebuggerCommand(InterpreterChain(paths.target, workload)), 0,
         {}, {}},
        {"minimal debugger, target alone", MinimalDebuggerCommand(JoinCommandLine(paths.target, targetArguments)),
         0, {}, {}},
        {"bare target, no debugger", JoinCommandLine(paths.target, targetArguments), 0, {}, {}},
    };
    for (int run = 0; run < config.runs; ++run) {
        for (Variant& variant : variants) {
            DeleteFileW(stampsPath.c_str());
            std::uint64_t launch = 0, end = 0;
            TargetStamps stamps;
            const std::string what = "overhead, " + variant.label;
            if (!RunToEnd(what, variant.commandLine, variant.exitCode, launch, end)) continue;
            if (!ReadStampsOf(what, stampsPath, stamps)) continue;
            variant.durations.values.push_back(StampDifferenceMs(end, launch));
            variant.afterTargetStart.values.push_back(StampDifferenceMs(end, stamps.start));
        }
    }
    TableSection section;
    section.title = "1 Supervision overhead: the event workload under each (ms)";
    const Series& quorvane = variants[0].durations;
    section.lines.push_back(Subheading("the whole run, launch to end"));
    section.lines.push_back(MeasuredLine(variants[0].label, quorvane, FormatMs));
    for (std::size_t index = 1; index < variants.size(); ++index) {
        section.lines.push_back(PeerLine(variants[index].label, variants[index].durations, quorvane, FormatMs));
    }
    GoalOnRatio(section.lines[2], quorvane, variants[1].durations, 1.05, "quorvane/this <= 1.05");
    // The same runs from the moment the target starts: what the handling of
    // its debug events costs, without the start of the programs before it.
    const Series& quorvaneEvents = variants[0].afterTargetStart;
    section.lines.push_back(Subheading("the same runs from the target's start to the end"));
    section.lines.push_back(MeasuredLine(variants[0].label, quorvaneEvents, FormatMs));
    for (std::size_t index = 1; index < variants.size(); ++index) {
        section.lines.push_back(
            PeerLine(variants[index].label, variants[index].afterTargetStart, quorvaneEvents, FormatMs));
    }
    section.notes.push_back("workload: " + Narrow(JoinWords(kWorkload)) +
                            " (caught exceptions raised as an MSVC C++ throw raises them)");
    section.notes.push_back("the cmd /c chain is the one the nested executive runs: %COMSPEC% /c cmd /c \" \"target\" args \"");
    return section;
}

// ---- 2: start and end latency ------------------------------------------

TableSection StartAndEnd()
{
    struct Variant {
        std::string label;
        std::function<std::wstring(const std::wstring&)> commandLine;
        DWORD exitCode;
        Series start, end;
    };
    std::vector<Variant> variants = {
        {"quorvane", [](const std::wstring& args) { return QuorvaneCommand(args); }, 7, {}, {}},
        {"minimal debugger, same cmd /c chain",
         [](const std::wstring& args) { return MinimalDebuggerCommand(InterpreterChain(paths.target, args)); }, 0,
         {}, {}},
        {"bare target, no debugger",
         [](const std::wstring& args) { return QuoteArgument(paths.target) + L" " + args; }, 0, {}, {}},
    };
    for (int run = 0; run < config.runs; ++run) {
        for (std::size_t index = 0; index < variants.size(); ++index) {
            Variant& variant = variants[index];
            const std::wstring stampsPath = WorkFile(L"stamps-latency-" + std::to_wstring(index) + L".txt");
            DeleteFileW(stampsPath.c_str());
            const std::wstring args = QuoteArgument(L"stamps=" + stampsPath);
            std::uint64_t launch = 0, end = 0;
            TargetStamps stamps;
            const std::string what = "start and end, " + variant.label;
            if (!RunToEnd(what, variant.commandLine(args), variant.exitCode, launch, end)) continue;
            if (!ReadStampsOf(what, stampsPath, stamps)) continue;
            variant.start.values.push_back(StampDifferenceMs(stamps.start, launch));
            variant.end.values.push_back(StampDifferenceMs(end, stamps.exit));
        }
    }
    TableSection section;
    section.title = "2 Start and end latency (ms)";
    const Series& quorvaneStart = variants[0].start;
    const Series& quorvaneEnd = variants[0].end;
    section.lines.push_back(Subheading("start: launch to the target's first instruction of main"));
    section.lines.push_back(MeasuredLine("quorvane", quorvaneStart, FormatMs));
    section.lines.push_back(PeerLine(variants[1].label, variants[1].start, quorvaneStart, FormatMs));
    GoalOnRatio(section.lines.back(), quorvaneStart, variants[1].start, 1.3, "quorvane/this <= 1.3");
    section.lines.push_back(PeerLine(variants[2].label, variants[2].start, quorvaneStart, FormatMs));
    section.lines.push_back(Subheading("end: the target's exit to the end of the launched process"));
    TableLine end = MeasuredLine("quorvane", quorvaneEnd, FormatMs);
    end.goal = "<= 50 ms in every run";
    if (!quorvaneEnd.empty()) end.verdict = Verdict(quorvaneEnd.max() <= 50);
    section.lines.push_back(end);
    section.lines.push_back(PeerLine(variants[1].label, variants[1].end, quorvaneEnd, FormatMs));
    section.lines.push_back(PeerLine(variants[2].label, variants[2].end, quorvaneEnd, FormatMs));
    return section;
}

// ---- 3: match latency --------------------------------------------------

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

// ---- 4: desktop snapshot -----------------------------------------------

std::vector<std::pair<std::string, Series>> ReadPeers()
{
    std::vector<std::pair<std::string, Series>> peers;
    if (config.peers.empty()) return peers;
    FILE* file = _wfopen(config.peers.c_str(), L"r");
    if (file == nullptr) {
        Fail("snapshot peers: cannot read " + Narrow(config.peers));
        return peers;
    }
    char name[64];
    double ms = 0;
    while (std::fscanf(file, "%63s %lf", name, &ms) == 2) {
        auto found = std::find_if(peers.begin(), peers.end(), [&](const auto& peer) { return peer.first == name; });
        if (found == peers.end()) {
            peers.push_back({name, {}});
            found = peers.end() - 1;
        }
        found->second.values.push_back(ms);
    }
    std::fclose(file);
    return peers;
}

TableSection DesktopSnapshot()
{
    HDC screen = GetDC(nullptr);
    const int width = GetSystemMetrics(SM_CXSCREEN), height = GetSystemMetrics(SM_CYSCREEN);
    const int bits = GetDeviceCaps(screen, BITSPIXEL);
    ReleaseDC(nullptr, screen);
    const std::wstring path = WorkFile(L"snapshot-quorvane.bmp");
    // The supervisor has its title monitor's hidden window when it takes a
    // snapshot; the display driver's set-up is behind it then.
    HWND hidden = CreateWindowExW(0, L"#32770", L"qvbench snapshot", 0xEFFFFFFF, 0, 0, 100, 100, nullptr, nullptr,
                                  nullptr, nullptr);
    Series durations;
    const int runs = config.smoke ? 1 : config.runs + 1;  // the first run warms up and is not counted
    for (int run = 0; run < runs; ++run) {
        DeleteFileW(path.c_str());
        LARGE_INTEGER before = QpcNow();
        const bool written = CaptureDesktopToBmp(path);
        LARGE_INTEGER after = QpcNow();
        WIN32_FILE_ATTRIBUTE_DATA data = {};
        if (!written || !GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data) ||
            data.nFileSizeLow < static_cast<DWORD>(width) * height * 3) {
            Fail("snapshot: CaptureDesktopToBmp wrote no whole file");
            continue;
        }
        if (config.smoke || run > 0) durations.values.push_back(QpcMilliseconds(after, before));
    }
    if (hidden != nullptr) DestroyWindow(hidden);
    TableSection section;
    section.title = "4 Desktop snapshot to .BMP, " + std::to_string(width) + " x " + std::to_string(height) +
                    " desktop, " + std::to_string(bits) + " bits per pixel as the platform reports it (ms)";
    section.lines.push_back(MeasuredLine("quorvane CaptureDesktopToBmp, in the process", durations, FormatMs));
    const auto peers = ReadPeers();
    for (const auto& [name, series] : peers) {
        TableLine line;
        if (name == "import") {
            line = PeerLine("ImageMagick import -window root x.bmp", series, durations, FormatMs);
            line.goal = "quorvane/this < 1";
            if (!durations.empty()) line.verdict = Verdict(durations.median() < series.median());
        } else if (name == "xwd") {
            line = PeerLine("xwd -root -out x.xwd", series, durations, FormatMs);
            GoalOnRatio(line, durations, series, 1.5, "quorvane/this <= 1.5");
        } else {
            line = PeerLine(name, series, durations, FormatMs);
        }
        section.lines.push_back(line);
    }
    if (peers.empty()) section.notes.push_back("the Linux-side peers were not measured (run through scripts/bench)");
    section.notes.push_back("the X display is 24 bits deep; peers are whole commands on it, timed by scripts/bench;");
    section.notes.push_back("quorvane takes its snapshot inside the running supervisor, so its figure has no process start");
    return section;
}

// ---- 5: scan cost ------------------------------------------------------

struct WindowSearch {
    DWORD processId;
    std::vector<HWND> windows;
};

BOOL CALLBACK CollectVisibleWindow(HWND window, LPARAM parameter)
{
    auto& search = *reinterpret_cast<WindowSearch*>(parameter);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner == search.processId && IsWindowVisible(window)) search.windows.push_back(window);
    return TRUE;
}

std::vector<HWND> VisibleWindowsOf(DWORD processId)
{
    WindowSearch search{processId, {}};
    EnumWindows(CollectVisibleWindow, reinterpret_cast<LPARAM>(&search));
    return search.windows;
}

bool ParseOptions(ProgramOptions& options, const std::vector<std::wstring>& arguments)
{
    std::vector<std::wstring> copies = arguments;
    std::vector<wchar_t*> argv;
    for (std::wstring& copy : copies) argv.push_back(copy.data());
    argv.push_back(nullptr);
    return ParseCommandLine(options, static_cast<int>(copies.size()), argv.data());
}

void RegisterForBench(const std::vector<DWORD>& processIds)
{
    if (ProcessListMutex == nullptr) ProcessListMutex = CreateMutexW(nullptr, FALSE, nullptr);
    ProcessRegistry.processCount = 0;
    for (DWORD processId : processIds) ProcessRegistry.processIds[ProcessRegistry.processCount++] = processId;
}

TableSection ScanCost()
{
    TableSection section;
    section.title = "5 Scan cost: one scan over " + std::to_string(kScanWindows) +
                    " visible top-level windows of the tree, per window (us)";
    HoldPoint hold(L"scan");
    std::wstring error;
    BenchProcess target = BenchProcess::Start(
        JoinCommandLine(paths.target, {L"windows=" + std::to_wstring(kScanWindows), L"ready=" + hold.readyName(),
                                       L"hold=" + hold.holdName()}),
        error);
    if (!target.started() || !hold.WaitReady(1, kReadyLimitMs)) {
        Fail("scan: the target with " + std::to_string(kScanWindows) + " windows did not come up " + Narrow(error));
        return section;
    }
    static ProgramOptions options;
    if (!ParseOptions(options, {L"quorvane", L"--program=qvbench", L"--regex=qvbench never matches"})) {
        Fail("scan: the options were refused");
        return section;
    }
    Settings = &options;
    RegisterForBench({target.processId()});
    const std::vector<HWND> windows = VisibleWindowsOf(target.processId());
    if (windows.size() != static_cast<std::size_t>(kScanWindows)) {
        Fail("scan: the target shows " + std::to_string(windows.size()) + " windows, not " +
             std::to_string(kScanWindows));
    }
    const double count = static_cast<double>(std::max<std::size_t>(windows.size(), 1));

    // The titles as the target set them, for the search on its own.
    std::vector<std::wstring> titles;
    for (HWND window : windows) {
        std::wstring title(GetWindowTextLengthW(window) + 1, L'\0');
        title.resize(GetWindowTextW(window, title.data(), static_cast<int>(title.size())));
        titles.push_back(title);
    }
    Series scanUs, allocations, messagesUs, checksUs, searchUs, compileUs;
    const int scans = config.smoke ? 1 : config.runs * 3;
    std::vector<wchar_t> buffer(4096);
    EnumWindows(MatchWindowProc, 0);  // warms up the paths the scans take
    // Each round measures the scan and its parts one right after the other,
    // so that all of them see the same load of the machine.
    for (int scan = 0; scan < scans; ++scan) {
        const long allocationsBefore = AllocationCount();
        LARGE_INTEGER before = QpcNow();
        const BOOL noMatch = EnumWindows(MatchWindowProc, 0);
        LARGE_INTEGER after = QpcNow();
        const long allocationsAfter = AllocationCount();
        if (!noMatch) Fail("scan: a title matched a pattern that matches none");
        scanUs.values.push_back(QpcMilliseconds(after, before) * 1000.0 / count);
        allocations.values.push_back((allocationsAfter - allocationsBefore) / count);

        // The floor: the two title messages the scan must send, nothing else.
        before = QpcNow();
        for (HWND window : windows) {
            DWORD_PTR length = 0, copied = 0;
            SendMessageTimeoutW(window, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, kTitleReadTimeoutMs, &length);
            SendMessageTimeoutW(window, WM_GETTEXT, std::min<DWORD_PTR>(length + 1, buffer.size()),
                                reinterpret_cast<LPARAM>(buffer.data()), SMTO_ABORTIFHUNG, kTitleReadTimeoutMs,
                                &copied);
        }
        after = QpcNow();
        messagesUs.values.push_back(QpcMilliseconds(after, before) * 1000.0 / count);

        // The rest of a candidate's check: its style, its owner, the registry.
        int registered = 0;
        before = QpcNow();
        for (HWND window : windows) {
            DWORD owner = 0;
            if ((GetWindowLongW(window, GWL_STYLE) & WS_VISIBLE) != 0 && GetWindowThreadProcessId(window, &owner) != 0 &&
                IsRegisteredProcess(owner)) {
                ++registered;
            }
        }
        after = QpcNow();
        if (registered != static_cast<int>(windows.size())) Fail("scan: a window of the target was not a candidate");
        checksUs.values.push_back(QpcMilliseconds(after, before) * 1000.0 / count);

        int matches = 0;
        before = QpcNow();
        for (const std::wstring& title : titles) matches += std::regex_search(title, options.compiledRegex) ? 1 : 0;
        after = QpcNow();
        if (matches != 0) Fail("scan: the pattern matched a title");
        searchUs.values.push_back(QpcMilliseconds(after, before) * 1000.0 / count);
    }
    // What a compile of the pattern per title would add to each window.
    for (int compile = 0; compile < scans; ++compile) {
        LARGE_INTEGER before = QpcNow();
        std::wregex pattern(options.regex, std::regex_constants::ECMAScript);
        LARGE_INTEGER after = QpcNow();
        compileUs.values.push_back(QpcMilliseconds(after, before) * 1000.0);
    }
    hold.Release();
    std::uint64_t end = 0;
    DWORD exitCode = 0;
    if (!target.WaitForEnd(kRunLimitMs, end, exitCode)) Fail("scan: the target did not end when released");
    RegisterForBench({});

    section.lines.push_back(MeasuredLine("quorvane scan (MatchWindowProc)", scanUs, FormatUs));
    TableLine messages = PeerLine("the two title messages alone", messagesUs, scanUs, FormatUs);
    GoalOnRatio(messages, scanUs, messagesUs, 1.5, "quorvane/this <= 1.5");
    section.lines.push_back(messages);
    section.lines.push_back(PeerLine("style, owner and registry test alone", checksUs, scanUs, FormatUs));
    section.lines.push_back(PeerLine("the title search alone (regex_search)", searchUs, scanUs, FormatUs));
    section.lines.push_back(PeerLine("one compile of the pattern (not done)", compileUs, scanUs, FormatUs));
    TableLine allocated =
        MeasuredLine("allocations per window in a scan", allocations, [](double value) { return FormatNumber(value, 2); });
    allocated.goal = "<= 1 (the title)";
    if (!allocations.empty()) allocated.verdict = Verdict(allocations.max() <= 1.0);
    section.lines.push_back(allocated);
    section.notes.push_back("a scan also passes by every other top-level window of the desktop; the per-window");
    section.notes.push_back("figures divide the whole scan by the " + std::to_string(kScanWindows) + " windows of the tree");
    return section;
}

// ---- 6 and 7: other-instance check and memory ---------------------------

struct PeakRun {
    std::string label;
    std::function<std::wstring(const HoldPoint&)> commandLine;
    DWORD exitCode;
    Series peaks;
};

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
    PeakWorkingSetSampler sampler(process.handle());
    if (!hold.WaitReady(1, kReadyLimitMs)) {
        Fail(what + ": the program never got ready");
        return;
    }
    Sleep(kSettleMs);
    hold.Release();
    std::uint64_t end = 0;
    DWORD exitCode = 0;
    const bool ended = process.WaitForEnd(kRunLimitMs, end, exitCode);
    const SIZE_T peak = sampler.Finish();
    if (!ended) {
        Fail(what + ": still running after its release");
    } else if (exitCode != run.exitCode) {
        Fail(what + ": exit code " + std::to_string(exitCode) + ", expected " + std::to_string(run.exitCode));
    } else if (peak == 0) {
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
    processCount = static_cast<int>(bytes / sizeof(DWORD));
    bool found = false;
    for (int index = 0; index < processCount; ++index) {
        HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, ids[index]);
        if (process == nullptr) continue;
        wchar_t image[MAX_PATH] = {};
        if (GetModuleFileNameExW(process, nullptr, image, MAX_PATH) != 0 && lstrcmpiW(image, wanted.c_str()) == 0) {
            found = true;
        }
        CloseHandle(process);
    }
    return found;
}

std::vector<TableSection> InstancesAndMemory()
{
    std::vector<TableSection> sections(2);
    TableSection& instances = sections[0];
    TableSection& memory = sections[1];
    instances.title = "6 Other-instance check with " + std::to_string(kOtherProcesses) +
                      " more processes running, and the supervisor's peak working set with --defer";
    memory.title = "7 Memory: the supervisor's peak working set in a plain run, against minimal programs";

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
    if (!crowdHold.WaitReady(kOtherProcesses, kReadyLimitMs)) {
        Fail("instances: the other processes did not all come up");
        return sections;
    }

    // FindOtherInstance inside this process: the registry's first four are
    // three of the crowd and this process as the target, whose image no other
    // process shares, so every call walks the whole snapshot.
    LoadNtQueryInformationProcess();
    RegisterForBench({crowd[0].processId(), crowd[1].processId(), crowd[2].processId(), GetCurrentProcessId()});
    Series findMs, psapiMs;
    int processCount = 0;
    std::wstring ownImage(MAX_PATH, L'\0');
    ownImage.resize(GetModuleFileNameW(nullptr, ownImage.data(), MAX_PATH));
    const int calls = config.smoke ? 1 : config.runs;
    for (int call = 0; call <= calls; ++call) {
        std::wstring other;
        LARGE_INTEGER before = QpcNow();
        const bool found = FindOtherInstance(other, 0);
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

    auto bytesDifference = [](const Series& from, const Series& to) {
        return (from.median() >= to.median() ? "+" : "-") + FormatMiB(std::abs(from.median() - to.median()));
    };
    const Series& deferPeaks = runs[0].peaks;
    const Series& plainPeaks = runs[1].peaks;
    const Series& minimalPeaks = runs[2].peaks;
    instances.lines.push_back(Subheading("the supervisor's peak working set"));
    instances.lines.push_back(MeasuredLine("quorvane --defer=on", deferPeaks, FormatMiB));
    TableLine plainPeer = MeasuredLine("the same run without --defer", plainPeaks, FormatMiB);
    plainPeer.goal = "defer adds <= 2 MiB";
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
        minimalPeer.verdict = Verdict(plainPeaks.median() - minimalPeaks.median() <= 4 * kMiB);
    }
    memory.lines.push_back(minimalPeer);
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
    memory.notes.push_back("title monitor, debugger, one monitor per process of the tree (nested executive, two");
    memory.notes.push_back("interpreters, target). The last two lines carry that platform share.");
    return sections;
}

// ---- the run -----------------------------------------------------------

bool ReadArguments(int argc, wchar_t** argv)
{
    for (int index = 1; index < argc; ++index) {
        std::wstring argument = argv[index];
        auto value = [&](const wchar_t* name, std::wstring& target) {
            const std::wstring prefix = std::wstring(L"--") + name + L"=";
            if (argument.compare(0, prefix.size(), prefix) != 0) return false;
            target = argument.substr(prefix.size());
            return true;
        };
        std::wstring text;
        if (argument == L"--smoke") {
            config.smoke = true;
        } else if (value(L"runs", text)) {
            config.runs = _wtoi(text.c_str());
            if (config.runs < 1) return false;
        } else if (value(L"figures", text)) {
            for (wchar_t character : text) {
                if (character >= L'1' && character <= L'7') config.figures.insert(character == L'7' ? 6 : character - L'0');
            }
        } else if (!value(L"workdir", config.workdir) && !value(L"peers", config.peers) &&
                   !value(L"tool", config.tool)) {
            std::fprintf(stderr, "qvbench: unknown argument: %s\n", Narrow(argument).c_str());
            return false;
        }
    }
    if (config.smoke) config.runs = 1;
    if (config.workdir.empty()) {
        std::fprintf(stderr, "qvbench: --workdir=DIR is required\n");
        return false;
    }
    return true;
}

std::string PlatformName()
{
    using WineVersion = const char*(__cdecl*)();
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    auto wineVersion = reinterpret_cast<WineVersion>(reinterpret_cast<void*>(GetProcAddress(ntdll, "wine_get_version")));
    if (wineVersion != nullptr) return std::string("Wine ") + wineVersion();
    OSVERSIONINFOW version = {};
    version.dwOSVersionInfoSize = sizeof version;
    GetVersionExW(&version);
    return "Windows " + std::to_string(version.dwMajorVersion) + "." + std::to_string(version.dwMinorVersion);
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    if (!ReadArguments(argc, argv)) return 2;
    const std::wstring bin = OwnDirectory();
    paths.tool = config.tool.empty() ? bin + L"quorvane.exe" : config.tool;
    paths.target = bin + L"qvbench_target.exe";
    paths.mindbg = bin + L"qvbench_mindbg.exe";
    paths.minimal = bin + L"qvbench_minimal.exe";
    paths.minimalWindow = bin + L"qvbench_minimal_window.exe";
    wchar_t comspec[MAX_PATH] = {};
    if (GetEnvironmentVariableW(L"COMSPEC", comspec, MAX_PATH) == 0) lstrcpyW(comspec, L"cmd");
    paths.comspec = comspec;

    const DWORD started = GetTickCount();
    std::vector<TableSection> sections;
    if (config.Wants(1)) sections.push_back(SupervisionOverhead());
    if (config.Wants(2)) sections.push_back(StartAndEnd());
    if (config.Wants(3)) sections.push_back(MatchLatency());
    if (config.Wants(4)) sections.push_back(DesktopSnapshot());
    if (config.Wants(5)) sections.push_back(ScanCost());
    if (config.Wants(6)) {
        for (TableSection& section : InstancesAndMemory()) sections.push_back(section);
    }

    std::string heading = "Quorvane benchmarks on " + PlatformName() + ": " +
                          (config.smoke ? std::string("smoke run, one iteration of everything (timings mean nothing)")
                                        : std::to_string(config.runs) + " runs per figure, medians");
    std::vector<std::string> footnotes = {
        "compared: quorvane's median divided by this line's median, or the difference of the medians",
        "clock: GetSystemTimeAsFileTime across processes (Wine: 100 ns; Windows XP: 10-15.6 ms ticks),",
        "       QueryPerformanceCounter inside one process",
        "benchmarked in " + FormatNumber((GetTickCount() - started) / 1000.0, 1) + " s",
    };
    for (const std::string& failure : failures) footnotes.push_back("FAILED: " + failure);
    PrintTable(heading, sections, footnotes);
    return failures.empty() ? 0 : 1;
}
